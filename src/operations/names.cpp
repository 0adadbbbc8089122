#include "operations/names.h"
