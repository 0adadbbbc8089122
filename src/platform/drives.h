// Where a drive letter's medium is: a disk-image file or a block device.
#pragma once

#include <cstdint>
#include <string>

namespace marlock {

struct DriveMedium {
  std::string path;           // image file or block device
  int64_t format_size = 0;    // bytes FORMAT gives a new image: a medium that has a drives word
};

// Drive number 0 is A. Looks at MARLOCK_DRIVE_<LETTER>, then the `drives`
// file in home_dir, then A = /dev/fd0 and B = /dev/fd1. False when the
// number names no drive.
bool resolve_drive(int drive, const char* home_dir, DriveMedium& out);

// Points the drive at path for this process and the programs it starts (as
// MARLOCK_DRIVE_<LETTER> does): false when the number names no letter.
bool map_drive(int drive, const char* path);

}  // namespace marlock
