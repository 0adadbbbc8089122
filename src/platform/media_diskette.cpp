#include "platform/media_diskette.h"

namespace marlock {

MediaDiskette::MediaDiskette(std::string home_dir) : home_dir_(std::move(home_dir)) {}
MediaDiskette::~MediaDiskette() = default;
uint16_t MediaDiskette::request(int, int, int, int, int, uint8_t*) { return DISK_NOT_READY << 8; }
void MediaDiskette::release() {}

}  // namespace marlock
