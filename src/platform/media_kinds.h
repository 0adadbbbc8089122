// The diskette media this system knows: one row each. The diskette service
// takes a medium's layout from here, FORMAT the sizes of a new image, the
// `drives` reader the words that name them, and the archive engine the kinds
// it keeps archives on and their capacity.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace marlock {

// The engine's archive devices: the diskette kinds it keeps archives on, a
// PC file standing in for a diskette, and none open.
enum DeviceKind : int16_t { DEV_360K = 0, DEV_1200K = 1, DEV_FILE = 2, DEV_CLOSED = 3 };

constexpr int MEDIA_SECTOR_BYTES = 512;

struct media_kind {
  const char* drives_word;  // its size in a `drives` line ("360K"), or null when it has none
  int64_t bytes;
  int cylinders;
  int heads;
  int sectors_per_track;
  DeviceKind archive_kind;  // the engine's kind for it; DEV_CLOSED when it keeps no archive there
  bool format_default;      // the size FORMAT gives a new image when its drive says none

  constexpr int32_t sectors() const { return static_cast<int32_t>(cylinders * heads * sectors_per_track); }
};

inline constexpr media_kind MEDIA_KINDS[] = {
    {"360K", 368640, 40, 2, 9, DEV_360K, false},
    {nullptr, 737280, 80, 2, 9, DEV_CLOSED, false},
    {"1.2M", 1228800, 80, 2, 15, DEV_1200K, true},
    {nullptr, 1474560, 80, 2, 18, DEV_CLOSED, false},
};

// The most sectors any medium has on a track.
constexpr int media_max_sectors_per_track() {
  int most = 0;
  for (const media_kind& m : MEDIA_KINDS) most = m.sectors_per_track > most ? m.sectors_per_track : most;
  return most;
}

// The medium of exactly that many bytes, or null.
inline const media_kind* media_kind_of_bytes(int64_t bytes) {
  for (const media_kind& m : MEDIA_KINDS)
    if (m.bytes == bytes) return &m;
  return nullptr;
}

// The medium a `drives` word names, its letters in either case, or null.
inline const media_kind* media_kind_of_word(const std::string& word) {
  for (const media_kind& m : MEDIA_KINDS) {
    if (m.drives_word == nullptr) continue;
    std::string w = m.drives_word;
    bool same = w.size() == word.size();
    for (std::size_t i = 0; same && i < w.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(w[i])) == std::tolower(static_cast<unsigned char>(word[i]));
    if (same) return &m;
  }
  return nullptr;
}

// The medium of one of the engine's diskette kinds, or null for any other
// kind.
inline const media_kind* media_kind_of_device(int kind) {
  for (const media_kind& m : MEDIA_KINDS)
    if (m.archive_kind != DEV_CLOSED && m.archive_kind == kind) return &m;
  return nullptr;
}

inline const media_kind& media_format_default() {
  for (const media_kind& m : MEDIA_KINDS)
    if (m.format_default) return m;
  return MEDIA_KINDS[0];
}

}  // namespace marlock
