#include "frontend/drive.h"
