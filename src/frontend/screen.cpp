#include "frontend/screen.h"
