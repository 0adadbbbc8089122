#include "tar/tar.h"
