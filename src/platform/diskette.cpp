/*
 * Carries out a run of sectors as successive single-sector requests, folding their results into
 * one AX value.
 */
#include "platform/diskette.h"

#include <cstddef>

namespace marlock {

namespace {
constexpr int SECTOR_BYTES = 512;
}

uint16_t DisketteService::request_run(int service, int drive, int cylinder, int head, int sector, int count,
                                      uint8_t* buffer) {
  for (int i = 0; i < count; ++i) {
    uint8_t* at = buffer != nullptr ? buffer + static_cast<std::ptrdiff_t>(i) * SECTOR_BYTES : nullptr;
    uint16_t ax = request(service, drive, cylinder, head, sector + i, at);
    // The failing request's own count gives way to the sectors moved before it: status 0x04 on the
    // third returns 0x0402.
    if ((ax >> 8) != DISK_OK) return static_cast<uint16_t>((ax & 0xFF00) | i);
  }
  return static_cast<uint16_t>(DISK_OK << 8 | (count > 0 ? count : 0));
}

}  // namespace marlock
