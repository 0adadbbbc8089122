#include "frontend/dialogue.h"
