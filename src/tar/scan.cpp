// Walking the archive: member by member in records of 20 blocks (listing,
// finding), pair by pair (where a new member goes), and the space accounting
// that a write needs before it starts.
#include <cstring>

#include "tar/tar.h"

namespace marlock {

namespace {

bool name_matches(const char* field, const char* name) {
  return std::strncmp(field, name, sizeof tar_header::name) == 0 && std::strlen(name) < sizeof tar_header::name;
}

}  // namespace

// The next header lies in the record already read.
int TarEngine::next_header_in_record(int current, int32_t m) {
  int candidate = current + m;
  // Blocks the last read did not reach hold nothing of this archive.
  if (candidate >= record_blocks_ || tar_is_zero_block(tar_record + candidate * BLOCK_SIZE)) return -1;
  return candidate;
}

// The next header lies behind this record: skip the data between, then read
// the record that starts at the even block at or before it.
int TarEngine::next_header_beyond_record(int current, int32_t m) {
  int64_t skip = static_cast<int64_t>(current) + m - RECORD_BLOCKS;
  int k = 0;
  if (skip % 2 != 0) {
    skip -= 1;
    k = 1;
  }
  if (skip > 0) tar_seek(skip * BLOCK_SIZE, 1);
  std::size_t got = tar_fill_record(1, 0, nullptr);
  if (got < 2 * BLOCK_SIZE) return -1;
  if (tar_is_zero_block(tar_record + k * BLOCK_SIZE)) return -1;
  return k;
}

int TarEngine::tar_next_header(int current) {
  int candidate;
  if (current < 0) {
    std::size_t got = tar_fill_record(1, 0, nullptr);
    if (got < 2 * BLOCK_SIZE) {
      fail(tar_msg::PREMATURE_EOM);
      return -1;
    }
    if (tar_is_zero_block(tar_record)) return -1;
    if (tar_device.read_start == 0) memory_.walk_from(0);
    else memory_.walk_elsewhere();
    candidate = 0;
  } else {
    const tar_header* h = header_at(tar_record, current);
    int32_t m = tar_size_blocks(tar_header_size(h));
    if (m < 0 || h->multi == 1) return -1;  // a multi-volume piece ends its diskette
    if (current + m < RECORD_BLOCKS) {
      candidate = next_header_in_record(current, m);
    } else if (device_->bounded() && m > tar_device.size - 2) {
      return -1;  // no member of a diskette can be that large
    } else {
      candidate = next_header_beyond_record(current, m);
    }
    if (candidate < 0) return -1;
  }
  if (!tar_check_header(tar_record + candidate * BLOCK_SIZE)) return -1;
  remember_header(candidate);
  return candidate;
}

int TarEngine::tar_find(const char* name) {
  for (int h = resume_walk(name); h >= 0; h = tar_next_header(h)) {
    if (name_matches(header_at(tar_record, h)->name, name)) return h;
  }
  return -1;
}

// One step of the pair walk: 1 when block k of the pair is the end, 0 to go on
// (the device then stands at the next pair to read), -1 on an error.
int TarEngine::find_end_step(const uint8_t* pair, int& k) {
  const tar_header* h = header_at(pair, k);
  if (h->multi == 1) {
    fail(tar_msg::NO_EOA_ON_MULTI_VOLUME);
    return -1;
  }
  if (tar_is_zero_block(pair + k * BLOCK_SIZE)) return 1;
  if (!tar_check_header(pair + k * BLOCK_SIZE)) return -1;
  int32_t m = tar_size_blocks(tar_header_size(h));
  if (m < 0) return -1;
  // From the end of the pair just read to the next header; an odd distance
  // lands on the second block of a pair.
  int64_t c = static_cast<int64_t>(m) + k - 2;
  k = 0;
  if (c % 2 != 0) {
    c -= 1;
    k = 1;
  }
  tar_seek(c * BLOCK_SIZE, 1);
  return 0;
}

int TarEngine::tar_find_end() {
  uint8_t pair[2 * BLOCK_SIZE];
  int k = 0;
  tar_seek(resume_pair(k), 0);
  int step = 0;
  while (step == 0 && tar_errno == 0) {
    if (tar_read_blocks(pair, sizeof pair) < sizeof pair) {
      fail(tar_msg::PREMATURE_EOM);
      break;
    }
    step = find_end_step(pair, k);
  }
  if (step == 1) {
    tar_seek(-2 * BLOCK_SIZE, 1);
    return k;
  }
  tar_seek(0, 0);
  return -1;
}

void TarEngine::tar_header_to_entry(int current, dir_entry& entry) {
  const tar_header* h = header_at(tar_record, current);
  char name[sizeof h->name + 1];
  std::memcpy(name, h->name, sizeof h->name);
  name[sizeof h->name] = '\0';
  member_type_name(name, entry.type, sizeof entry.type);
  member_file_name(name, entry.name, sizeof entry.name);
  entry.size = tar_header_size(h);
  entry.mtime = 0;
  tar_parse_octal(h->mtime, sizeof h->mtime, entry.mtime);
  bool piece = h->multi == 1;
  entry.volume = piece ? static_cast<int8_t>(h->volume) : 1;
  entry.volumes = piece ? static_cast<int8_t>(h->volumes) : 1;
}

int TarEngine::tar_list(dir_table& table, int drive, const char* tarfile) {
  tar_clear_error();
  table.clear();
  if (tar_open(drive, tarfile) == 0) {
    for (int h = tar_next_header(-1); h >= 0; h = tar_next_header(h)) {
      table.emplace_back();
      tar_header_to_entry(h, table.back());
    }
    if (tar_errno == 0) remember_listed(table);
    tar_close();
  }
  return tar_errno != 0 ? -1 : 0;
}

// The space a complete list found the members to take, as tar_free_blocks
// adds it up; a size that the sum would refuse is not remembered.
void TarEngine::remember_listed(const dir_table& table) {
  int64_t sum = 0;
  for (const dir_entry& e : table) {
    if (e.size < 0 || e.size > TAR_OCTAL11_MAX) return;
    sum += 1 + e.size / BLOCK_SIZE + (e.size % BLOCK_SIZE != 0 ? 1 : 0);
  }
  memory_.note_listed(sum);
}

// True with the members' blocks when the memory knows them and its last
// header still stands where it was; false leaves the work to a list.
bool TarEngine::listed_blocks(int drive, const char* tarfile, int64_t& blocks) {
  if (!memory_.listed(blocks)) return false;
  if (tar_open(drive, tarfile) != 0) {
    tar_clear_error();
    return false;
  }
  bool known = tar_remembered_blocks(blocks);
  tar_close();
  if (!known) tar_clear_error();
  return known;
}

bool TarEngine::tar_remembered_blocks(int64_t& blocks) {
  bool known = memory_.listed(blocks) && !memory_.headers().empty();
  if (known) {
    for (int h = resume_walk(""); h >= 0; h = tar_next_header(h)) {
    }
    known = tar_errno == 0 && memory_.listed(blocks);
  }
  if (!known) tar_clear_error();
  return known;
}

int32_t TarEngine::tar_capacity(int drive, const char* tarfile) {
  tar_clear_error();
  if (tar_open(drive, tarfile) != 0) return -1;
  int32_t size = tar_device.size;
  tar_close();
  return size;
}

// The members' space comes from the memory of the last list while the
// archive is provably the one it was; the walk then goes on from the last
// header remembered to the end, so that the record buffer and the position
// end as after a walk of the whole archive.
int32_t TarEngine::tar_free_blocks(int drive, const char* tarfile) {
  tar_clear_error();
  int32_t capacity = tar_capacity(drive, tarfile);
  if (capacity < 0) return -1;
  int64_t sum = 0;
  if (!listed_blocks(drive, tarfile, sum)) {
    dir_table own;
    if (tar_list(own, drive, tarfile) < 0) return -1;
    for (const dir_entry& e : own) {
      int32_t blocks = tar_size_blocks(e.size);
      if (blocks < 0) return -1;
      sum += blocks;
    }
  }
  int64_t free = capacity - (sum + 2);
  return free < 0 ? 0 : static_cast<int32_t>(free);
}

int TarEngine::tar_fits(int64_t size, int drive, const char* tarfile) {
  tar_clear_error();
  // Each step's error report is the one the caller sees: stop at the first.
  int32_t free = tar_free_blocks(drive, tarfile);
  if (free < 0) return -1;
  int32_t capacity = tar_capacity(drive, tarfile);
  if (capacity < 0) return -1;
  int32_t need = tar_size_blocks(size);
  if (need < 0) return -1;
  // A file that fills an empty device leaves no room for the end mark and is
  // written as volume 1 of 1.
  if (free == capacity - 2 && (need == capacity || need == capacity - 1)) return 1;
  return need <= free ? 1 : 0;
}

int32_t TarEngine::tar_volumes_needed(int64_t size, int drive, const char* tarfile) {
  tar_clear_error();
  int32_t capacity = tar_capacity(drive, tarfile);
  if (capacity < 0) return -1;
  int32_t blocks = tar_size_blocks(size);
  if (blocks < 0) return -1;
  int64_t data = blocks - 1;
  if (data == 0) return 1;
  return static_cast<int32_t>((data + capacity - 2) / (capacity - 1));
}

}  // namespace marlock
