// What the walks of an archive from its start found, kept between engine
// calls: PACK, UNPACK and READ of all files look a member up once per
// member, and go on from the last header known instead of from the start.
// And where the end mark stands after an append, with the names appended:
// the next append of a PACK goes there without a walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tar/archive_device.h"

namespace marlock {

class header_memory {
 public:
  // A header a walk from the start found: its name field, where the record
  // that held it was read, and its block in that record.
  struct header {
    char name[100];
    int64_t read_start;
    int index;
    uint8_t name_length;  // the name's bytes up to its first NUL, at most 100
    bool first_of_name;   // no header before it has its name
  };

  // Off forgets everything and remembers nothing more.
  void set_on(bool on);
  bool on() const { return on_; }
  // Whether the open archive is the one the headers belong to, so that a walk
  // may use and extend them (the engine adds: nothing written in this call).
  bool usable() const { return on_ && recording_; }

  // At an open. now is the archive's identity, or null when it has none;
  // held says it stayed open and locked since the last call ended; keep_next
  // says it may stay so until the next call. True when the headers belong to
  // it; recording() then, or afterwards, says whether this call adds to them.
  bool resume(const archive_identity* now, bool held, bool keep_next);
  // After a call's writes were handed on. appended says the writes were one
  // whole member of appended_blocks blocks put at the end, which moved no
  // header. True when the headers still hold. The status after the engine's
  // own writes is proof of the archive's identity as it is: the next open
  // trusts it when it finds that status again, without waiting for the file
  // system's clock to tick.
  bool after_writes(const archive_identity* now, bool appended, int32_t appended_blocks);
  bool recording() const { return recording_; }
  void forget();

  // ---- the space the members take ----
  // A list of the open archive from its start to its end found members of
  // blocks blocks in all (headers included). Kept while the headers are
  // trusted, and brought up to date by an append.
  void note_listed(int64_t blocks);
  // The blocks the members take, when known for the open archive.
  bool listed(int64_t& blocks) const;

  // ---- a walk ----
  // A walk from the archive's start begins, or goes on after header n.
  void walk_from(std::size_t n) {
    walk_ = static_cast<long>(n);
    next_ = n;
  }
  // The walk does not come from the start: nothing of it is remembered.
  void walk_elsewhere() { walk_ = -1; }
  // The walk's next header, found at block index of the record read at
  // read_start.
  void note(const uint8_t* block, int64_t read_start, int index);
  const std::vector<header>& headers() const { return headers_; }
  // Where a walk looking for name may start: the first header of that name,
  // else the last one known. There is one at least.
  std::size_t start_for(const char* name) const;
  // Keeps the first n headers and forgets the rest.
  void keep_first(std::size_t n);

  // ---- the end the appends left ----
  // A member named name was put at the end by a call that knew the name of
  // every member before it (its walk passed them all, or the end was known
  // here already); the archive's end mark now begins at byte end_at.
  // Members appended so need not be among the headers: a later walk adds them.
  void note_appended(int64_t end_at, const char* name);
  // Where the end mark begins, or -1 when that is not known. Forgotten with
  // the headers, and whenever the archive may have changed otherwise.
  int64_t end_at() const { return end_at_; }
  // While end_at() is known: whether a member is named name (shorter than the
  // name field), by the headers and the names appended since.
  bool names_member(const char* name) const;

 private:
  // The one rule: the headers belong to the archive now open when it is the
  // file, unchanged, that the last call left, and that status would have
  // shown any change since: it was sure, or the archive stayed locked.
  bool trusted(const archive_identity& now, bool held) const;
  // A status the next open can rely on: sure, or kept locked until then.
  static bool worth_recording(const archive_identity& now, bool keep_next) { return now.sure || keep_next; }

  bool on_ = true;
  bool recording_ = false;      // recorded_ is the open archive's status
  archive_identity recorded_;   // as the last open or write left the archive
  long walk_ = -1;              // headers the walk from the start has passed; -1 for none
  std::size_t next_ = 0;        // the header after the last one a walk passed: the next one looked up, mostly
  int64_t listed_ = -1;         // the members' blocks, -1 when not known
  std::vector<header> headers_; // in archive order, from the first
  // Places of names: a table of open addressing, twice as large at least as
  // the names it holds, whose slots keep the name's hash beside the place
  // (plus one; 0 is a free slot), so that a name not there is mostly told by
  // one slot or two, without reading the name itself.
  class name_table {
   public:
    // The place whose name same(place) says is the one looked for, or -1.
    template <class Same>
    long find(uint32_t hash, Same same) const {
      if (slots_.empty()) return -1;
      std::size_t mask = slots_.size() - 1;
      for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        const slot& at = slots_[s];
        if (at.place == 0) return -1;
        if (at.hash == hash && same(at.place - 1)) return static_cast<long>(at.place - 1);
      }
    }
    // A name not there yet.
    void add(uint32_t hash, std::size_t place);
    void clear() {
      slots_.clear();
      count_ = 0;
    }

   private:
    struct slot {
      uint32_t hash;
      uint32_t place;
    };
    std::vector<slot> slots_;
    std::size_t count_ = 0;
  };
  static uint32_t name_hash(const char* name, std::size_t length);
  // The first place in headers_ of the name, or -1.
  long find_name(const char* name, std::size_t length, uint32_t hash) const;
  // Puts place n there for the name of headers_[n], unless the name is there.
  bool add_name(std::size_t n);
  // Each name's first place in headers_, so that a lookup passes no earlier
  // header.
  name_table names_;

  void forget_end();
  void forget_archive();
  // The place in appended_at_ of the name (length bytes, hash), or -1.
  long find_appended(const char* name, std::size_t length, uint32_t hash) const;
  int64_t end_at_ = -1;
  // The names appended since the end was known, one after another (each
  // ended by a NUL), where each begins, and their table.
  std::string appended_names_;
  std::vector<uint32_t> appended_at_;
  name_table appended_;
};

}  // namespace marlock
