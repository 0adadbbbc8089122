#include "tar/header_memory.h"

#include <cstring>

namespace marlock {

void header_memory::set_on(bool on) {
  on_ = on;
  forget();
}

void header_memory::forget() {
  keep_first(0);
  recording_ = false;
  listed_ = -1;
}

bool header_memory::trusted(const archive_identity& now, bool held) const {
  return recording_ && same_file(now.status, recorded_.status) && (recorded_.sure || held);
}

// A status found unchanged stays proof, as sure as it was.
bool header_memory::resume(const archive_identity* now, bool held, bool keep_next) {
  walk_ = -1;
  bool same = now != nullptr && trusted(*now, held);
  if (now == nullptr || (!same && !worth_recording(*now, keep_next))) {
    forget();
    return false;
  }
  if (!same) {
    keep_first(0);
    listed_ = -1;
  }
  bool proven = same && recorded_.sure;
  recorded_ = *now;
  recorded_.sure = now->sure || proven;
  recording_ = true;
  return same;
}

bool header_memory::after_writes(const archive_identity* now, bool appended, int32_t appended_blocks) {
  bool known = now != nullptr;
  if (!known || !appended) {
    keep_first(0);
    listed_ = -1;
  } else if (listed_ >= 0) {
    listed_ += appended_blocks;
  }
  recording_ = known;
  if (known) {
    recorded_ = *now;
    recorded_.sure = true;
  }
  return known && appended;
}

void header_memory::note_listed(int64_t blocks) {
  if (usable()) listed_ = blocks;
}

bool header_memory::listed(int64_t& blocks) const {
  if (!usable() || listed_ < 0) return false;
  blocks = listed_;
  return true;
}

void header_memory::note(const uint8_t* block, int64_t read_start, int index) {
  if (walk_ < 0) return;
  std::size_t n = static_cast<std::size_t>(walk_);
  ++walk_;
  next_ = n + 1;
  if (n < headers_.size() && headers_[n].read_start == read_start && headers_[n].index == index &&
      std::memcmp(headers_[n].name, block, sizeof headers_[n].name) == 0)
    return;
  keep_first(n);
  header h;
  std::memcpy(h.name, block, sizeof h.name);
  h.read_start = read_start;
  h.index = index;
  const void* end = std::memchr(h.name, '\0', sizeof h.name);
  std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - h.name) : sizeof h.name;
  h.first_of_name = first_of_.emplace(std::string(h.name, length), n).second;
  headers_.push_back(h);
}

std::size_t header_memory::start_for(const char* name) const {
  std::size_t i = headers_.size() - 1;
  if (std::strlen(name) < sizeof header::name) {
    // Members are mostly looked up in the archive's order: the header after
    // the last one passed is tried before the names' table.
    if (next_ < headers_.size() && headers_[next_].first_of_name &&
        std::strncmp(headers_[next_].name, name, sizeof header::name) == 0)
      return next_;
    key_.assign(name);
    auto found = first_of_.find(key_);
    if (found != first_of_.end()) i = found->second;
  }
  return i;
}

void header_memory::keep_first(std::size_t n) {
  if (n >= headers_.size()) return;
  listed_ = -1;
  headers_.resize(n);
  if (n == 0) {
    first_of_.clear();
    return;
  }
  for (auto it = first_of_.begin(); it != first_of_.end();) {
    if (it->second >= n) it = first_of_.erase(it);
    else ++it;
  }
}

}  // namespace marlock
