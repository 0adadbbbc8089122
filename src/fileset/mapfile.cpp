#include "fileset/mapfile.h"
