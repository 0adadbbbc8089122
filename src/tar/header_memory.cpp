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
}

bool header_memory::trusted(const archive_identity& now, bool held) const {
  return recording_ && same_file(now.status, recorded_.status) && (recorded_.sure || held);
}

bool header_memory::resume(const archive_identity* now, bool held, bool keep_next) {
  walk_ = -1;
  if (now == nullptr || !worth_recording(*now, keep_next)) {
    forget();
    return false;
  }
  bool same = trusted(*now, held);
  if (!same) keep_first(0);
  recorded_ = *now;
  recording_ = true;
  return same;
}

bool header_memory::after_writes(const archive_identity* now, bool keep_next, bool appended) {
  bool known = now != nullptr && worth_recording(*now, keep_next);
  if (!known || !appended) keep_first(0);
  recording_ = known;
  if (known) recorded_ = *now;
  return known && appended;
}

void header_memory::note(const uint8_t* block, int64_t read_start, int index) {
  if (walk_ < 0) return;
  std::size_t n = static_cast<std::size_t>(walk_);
  ++walk_;
  if (n < headers_.size() && headers_[n].read_start == read_start && headers_[n].index == index &&
      std::memcmp(headers_[n].name, block, sizeof headers_[n].name) == 0)
    return;
  keep_first(n);
  header h;
  std::memcpy(h.name, block, sizeof h.name);
  h.read_start = read_start;
  h.index = index;
  headers_.push_back(h);
  const void* end = std::memchr(h.name, '\0', sizeof h.name);
  std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - h.name) : sizeof h.name;
  first_of_.emplace(std::string(h.name, length), n);
}

std::size_t header_memory::start_for(const char* name) const {
  std::size_t i = headers_.size() - 1;
  if (std::strlen(name) < sizeof header::name) {
    auto found = first_of_.find(name);
    if (found != first_of_.end()) i = found->second;
  }
  return i;
}

void header_memory::keep_first(std::size_t n) {
  if (n >= headers_.size()) return;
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
