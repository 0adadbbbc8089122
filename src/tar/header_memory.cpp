/*
 * Remembers the headers that walks from an archive's start have passed, so that a later lookup can
 * begin further in. At an open, resume decides whether that memory still holds, and after_writes
 * renews the recorded identity once the engine has written. Between them, note checks each header
 * against its remembered place and extends or cuts the list, and start_for picks where a walk
 * begins. The two name tables hold places in headers_ and appended_at_, so each must change
 * together with its vector.
 */
#include "tar/header_memory.h"

#include <cstring>

#include "platform/fnv_hash.h"

namespace marlock {

void header_memory::set_on(bool on) {
  on_ = on;
  forget();
}

void header_memory::forget() {
  forget_archive();
  recording_ = false;
}

// Everything learnt of the archive, whatever keep_first left.
void header_memory::forget_archive() {
  keep_first(0);
  // keep_first returns early when headers_ is already empty, so the end and the block count are
  // cleared here too.
  forget_end();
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
  if (!same) forget_archive();
  // Taken before recorded_ is overwritten. A match that rests on held alone proves nothing, so
  // sure then depends on the new status.
  bool proven = same && recorded_.sure;
  recorded_ = *now;
  recorded_.sure = now->sure || proven;
  recording_ = true;
  return same;
}

bool header_memory::after_writes(const archive_identity* now, bool appended, int32_t appended_blocks) {
  bool known = now != nullptr;
  if (!known || !appended) {
    forget_archive();
  } else if (listed_ >= 0) {
    // With 40 blocks listed, appending a member of 4 gives 44; an unknown count (-1) stays
    // unknown.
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
  // After walk_from(5) the first header noted takes place 5 and leaves walk_ and next_ at 6.
  next_ = n + 1;
  if (n < headers_.size() && headers_[n].read_start == read_start && headers_[n].index == index &&
      std::memcmp(headers_[n].name, block, sizeof headers_[n].name) == 0)
    return;
  // At the end of the list this drops nothing; at a mismatch, header n and all after it go.
  keep_first(n);
  header h;
  std::memcpy(h.name, block, sizeof h.name);
  h.read_start = read_start;
  h.index = index;
  const void* end = std::memchr(h.name, '\0', sizeof h.name);
  h.name_length = static_cast<uint8_t>(end != nullptr ? static_cast<const char*>(end) - h.name : sizeof h.name);
  headers_.push_back(h);
  // add_name reads headers_[n], so the header is pushed first, and a walk must not begin beyond
  // headers_.size().
  headers_.back().first_of_name = add_name(n);
}

std::size_t header_memory::start_for(const char* name) const {
  std::size_t i = headers_.size() - 1;
  if (std::strlen(name) < sizeof header::name) {
    // Members are mostly looked up in the archive's order: the header after
    // the last one passed is tried before the names' table.
    if (next_ < headers_.size() && headers_[next_].first_of_name &&
        std::strncmp(headers_[next_].name, name, sizeof header::name) == 0)
      return next_;
    std::size_t length = std::strlen(name);
    long found = find_name(name, length, name_hash(name, length));
    if (found >= 0) i = static_cast<std::size_t>(found);
  }
  return i;
}

void header_memory::keep_first(std::size_t n) {
  // A walk that merely extends the list leaves here, which keeps listed_ and the end known.
  if (n >= headers_.size()) return;
  listed_ = -1;
  // Headers not as remembered: neither is the end.
  forget_end();
  headers_.resize(n);
  // The table is made again from the headers kept (a walk found the archive
  // other than remembered: rare).
  names_.clear();
  // The flags stay right, since no header before a kept one was dropped.
  for (std::size_t k = 0; k < n; ++k)
    if (headers_[k].first_of_name) add_name(k);
}

// ---- the end the appends left ----

void header_memory::note_appended(int64_t end_at, const char* name) {
  if (!usable()) return;
  end_at_ = end_at;
  // The name is new: its call found it among no members before it.
  std::size_t length = std::strlen(name);
  // The table gets the place that the next push_back fills, and the offset is taken before the
  // name is appended.
  appended_.add(name_hash(name, length), appended_at_.size());
  appended_at_.push_back(static_cast<uint32_t>(appended_names_.size()));
  appended_names_.append(name, length + 1);
}

bool header_memory::names_member(const char* name) const {
  std::size_t length = std::strlen(name);
  if (length >= sizeof header::name) return false;
  uint32_t hash = name_hash(name, length);
  return find_name(name, length, hash) >= 0 || find_appended(name, length, hash) >= 0;
}

long header_memory::find_appended(const char* name, std::size_t length, uint32_t hash) const {
  return appended_.find(hash, [&](std::size_t place) {
    // The extra byte compares the NUL, so "ab" does not match a stored "abc".
    return std::memcmp(appended_names_.data() + appended_at_[place], name, length + 1) == 0;
  });
}

void header_memory::forget_end() {
  end_at_ = -1;
  appended_names_.clear();
  appended_at_.clear();
  appended_.clear();
}

// ---- the names' table ----

uint32_t header_memory::name_hash(const char* name, std::size_t length) {
  return static_cast<uint32_t>(fnv1a(name, length));
}

long header_memory::find_name(const char* name, std::size_t length, uint32_t hash) const {
  return names_.find(hash, [&](std::size_t place) {
    const header& h = headers_[place];
    return h.name_length == length && std::memcmp(h.name, name, length) == 0;
  });
}

// note stores the result as first_of_name; a repeated name gets no slot, so lookups lead to its
// first header.
bool header_memory::add_name(std::size_t n) {
  const header& h = headers_[n];
  uint32_t hash = name_hash(h.name, h.name_length);
  if (find_name(h.name, h.name_length, hash) >= 0) return false;
  names_.add(hash, n);
  return true;
}

void header_memory::name_table::add(uint32_t hash, std::size_t place) {
  // The 33rd name grows 64 slots to 128. Sizes stay powers of two for the mask, and the free slots
  // are what end a probe.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<slot> old(slots_.empty() ? 64 : 2 * slots_.size(), slot{0, 0});
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    for (const slot& at : old) {
      if (at.place == 0) continue;
      // The kept hash gives the new slot without reading the name again.
      std::size_t s = at.hash & mask;
      while (slots_[s].place != 0) s = (s + 1) & mask;
      slots_[s] = at;
    }
  }
  std::size_t mask = slots_.size() - 1;
  std::size_t s = hash & mask;
  while (slots_[s].place != 0) s = (s + 1) & mask;
  slots_[s] = slot{hash, static_cast<uint32_t>(place + 1)};
  ++count_;
}

}  // namespace marlock
