// The header block: building it, checking its checksum, the blocks a member
// occupies, and the two parts of a member name.
#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos_files.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr std::size_t CHKSUM_OFFSET = offsetof(tar_header, chksum);
constexpr std::size_t CHKSUM_WIDTH = sizeof(tar_header::chksum);
// The largest owner or group number that "%6o " holds.
constexpr unsigned OCTAL6_MAX = 0777777;

// "%6o " (with its NUL) and "%11lo " (no room for a NUL: the byte after it is
// the next field's). Values were checked to fit, so nothing is cut here.
// A negative value is "-" and "%*llo " one digit narrower. Written out by
// hand: every header of a PACK takes five of them.
void put_octal(char* field, std::size_t width, int digits, int64_t value) {
  if (value >= 0 && (static_cast<uint64_t>(value) >> (3 * digits)) == 0 &&
      static_cast<std::size_t>(digits) < width) {
    // The common case, right to left into the field: the blank, the digits,
    // blanks in front of them.
    field[digits] = ' ';
    uint64_t v = static_cast<uint64_t>(value);
    int k = digits - 1;
    do {
      field[k--] = static_cast<char>('0' + (v & 7));
      v >>= 3;
    } while (v != 0);
    while (k >= 0) field[k--] = ' ';
    return;
  }
  bool negative = value < 0;
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  char reversed[24];
  int k = 0;
  do {
    reversed[k++] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  } while (v != 0);
  char text[32];
  std::size_t n = 0;
  if (negative) text[n++] = '-';
  for (int pad = negative ? digits - 1 : digits; pad > k; --pad) text[n++] = ' ';
  while (k > 0) text[n++] = reversed[--k];
  text[n++] = ' ';
  std::memcpy(field, text, std::min(n, width));
}
void put_octal6(char* field, int64_t value) { put_octal(field, 8, 6, value); }
void put_octal11(char* field, int64_t value) { put_octal(field, 12, 11, value); }

}  // namespace

int32_t tar_header_sum(const uint8_t* header) {
  // Every byte first, then the checksum field's own bytes traded for blanks.
  // Each byte is flipped in its top bit (a signed byte b becomes b + 128),
  // so that the sum of unsigned bytes less 128 for each is the signed sum.
  uint32_t flipped = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the sum of absolute differences from zero adds
  // each half of them into a 64-bit lane.
  const __m128i top_bits = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  for (std::size_t i = 0; i < BLOCK_SIZE; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(header + i));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(_mm_xor_si128(bytes, top_bits), zero));
  }
  flipped = static_cast<uint32_t>(_mm_cvtsi128_si32(lanes)) +
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
#else
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) flipped += static_cast<uint8_t>(header[i] ^ 0x80);
#endif
  int32_t sum = static_cast<int32_t>(flipped) - 128 * static_cast<int32_t>(BLOCK_SIZE);
  for (std::size_t i = CHKSUM_OFFSET; i < CHKSUM_OFFSET + CHKSUM_WIDTH; ++i) sum -= static_cast<int8_t>(header[i]);
  return sum + static_cast<int32_t>(CHKSUM_WIDTH) * ' ';
}

const uint8_t TAR_END_MARK[2 * BLOCK_SIZE] = {};

// Zero when its first byte is and every byte equals the one before it.
int tar_is_zero_block(const uint8_t* block) {
  return block[0] == 0 && std::memcmp(block, block + 1, BLOCK_SIZE - 1) == 0 ? 1 : 0;
}

bool tar_parse_octal(const char* field, std::size_t width, int64_t& value) {
  std::size_t i = 0;
  while (i < width && dos_isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < width && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  std::size_t first_digit = i;
  int64_t v = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + (field[i] - '0');
  if (i == first_digit) return false;
  value = negative ? -v : v;
  return true;
}

int64_t tar_header_size(const tar_header* h) {
  int64_t size = 0;
  tar_parse_octal(h->size, sizeof h->size, size);
  return static_cast<int32_t>(static_cast<uint32_t>(size));
}

int TarEngine::tar_check_header(const uint8_t* header) {
  int64_t stored = 0;
  bool have = tar_parse_octal(reinterpret_cast<const char*>(header) + CHKSUM_OFFSET, CHKSUM_WIDTH, stored);
  if (have && stored == tar_header_sum(header)) return 1;
  fail(tar_msg::HEADER_CHECKSUM);
  return 0;
}

int32_t TarEngine::tar_size_blocks(int64_t size) {
  if (size < 0 || size > TAR_OCTAL11_MAX) {
    fail(tar_msg::INVALID_SIZE);
    return -1;
  }
  return static_cast<int32_t>(1 + size / BLOCK_SIZE + (size % BLOCK_SIZE != 0 ? 1 : 0));
}

int TarEngine::tar_check_new_member(const char* pc_path, const char* member_name, const DosStat& status) {
  if (std::strlen(member_name) > TAR_NAME_MAX) {
    fail(tar_msg::NAME_TOO_LONG, member_name);
    return 0;
  }
  if (status.size < 0 || status.size > TAR_OCTAL11_MAX) {
    fail(tar_msg::SOURCE_BAD_SIZE, pc_path);
    return 0;
  }
  if (status.mtime < 0 || status.mtime > TAR_OCTAL11_MAX) {
    fail(tar_msg::SOURCE_BAD_TIME, pc_path);
    return 0;
  }
  return 1;
}

void TarEngine::tar_put_header(const char* name, const DosStat& status, int block, int multi, int volume,
                               int volumes) {
  if (block == 1) {
    tar_read_blocks(tar_record, 2 * BLOCK_SIZE);
    tar_seek(-2 * BLOCK_SIZE, 1);
  }
  auto* h = reinterpret_cast<tar_header*>(tar_record + block * BLOCK_SIZE);
  std::memset(h, 0, BLOCK_SIZE);
  std::strncpy(h->name, name, TAR_NAME_MAX);
  put_octal6(h->mode, status.mode & 07777);
  // An owner number wider than the field is stored as 0 rather than cut.
  put_octal6(h->uid, status.uid <= OCTAL6_MAX ? status.uid : 0);
  put_octal6(h->gid, status.gid <= OCTAL6_MAX ? status.gid : 0);
  put_octal11(h->size, status.size);
  put_octal11(h->mtime, status.mtime);
  h->typeflag = '0';
  h->multi = static_cast<uint8_t>(multi);
  h->volume = static_cast<uint8_t>(multi == 1 ? volume : 0);
  h->volumes = static_cast<uint8_t>(multi == 1 ? volumes : 0);
  // A sum below 0 (a name of many bytes above 127) keeps its sign, so the
  // engine still reads its own header back.
  put_octal6(h->chksum, tar_header_sum(tar_record + block * BLOCK_SIZE));
}

void tar_put_header_size(uint8_t* header, int64_t size) {
  auto* h = reinterpret_cast<tar_header*>(header);
  put_octal11(h->size, size);
  put_octal6(h->chksum, tar_header_sum(header));
}

void member_type_name(const char* name, char* out, std::size_t out_size) {
  std::size_t n = std::strcspn(name, "/\\");
  if (name[n] == '\0') n = 0;
  if (out_size == 0) return;
  if (n >= out_size) n = out_size - 1;
  std::memcpy(out, name, n);
  out[n] = '\0';
}

void member_file_name(const char* name, char* out, std::size_t out_size) {
  const char* start = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  if (out_size == 0) return;
  std::size_t n = std::strlen(start);
  if (n >= out_size) n = out_size - 1;
  std::memcpy(out, start, n);
  out[n] = '\0';
}

}  // namespace marlock
