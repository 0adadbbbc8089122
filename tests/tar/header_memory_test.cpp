// The names' table of the header memory: where a walk looking for a name may
// start, over thousands of headers (the table grows many times), names met
// twice, and the headers cut back after a walk found the archive changed;
// and the end that appends left, with the names it knows, and when it goes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tar/header_memory.h"

namespace marlock::test {
namespace {

std::string name_of(std::size_t k) { return "STATE_DATA/f" + std::to_string(k) + ".dat"; }

// Headers 0 .. count - 1, one a block; header k has the name of k % distinct.
void note_headers(header_memory& m, std::size_t from, std::size_t count, std::size_t distinct) {
  m.walk_from(from);
  for (std::size_t k = from; k < count; ++k) {
    uint8_t block[512] = {};
    std::string name = name_of(k % distinct);
    std::memcpy(block, name.data(), name.size());
    m.note(block, static_cast<int64_t>(k) * 512, 0);
  }
}

TEST(HeaderMemoryNames, AWalkStartsAtTheFirstHeaderOfANameElseAtTheLast) {
  header_memory m;
  note_headers(m, 0, 3000, 2000);
  ASSERT_EQ(m.headers().size(), 3000u);
  for (std::size_t j = 0; j < 2000; ++j) {
    std::string name = name_of(j);
    ASSERT_EQ(m.start_for(name.c_str()), j) << name;
    ASSERT_TRUE(m.headers()[j].first_of_name) << j;
    if (j < 1000) {
      ASSERT_FALSE(m.headers()[2000 + j].first_of_name) << j;
    }
  }
  for (const char* absent : {"STATE_DATA/f2000.dat", "STATE_DATA/f1.da", "STATE_DATA/f1.datx", ""})
    EXPECT_EQ(m.start_for(absent), 2999u) << absent;

  // Cut back to 1500: the names from there on are gone, those before stay,
  // and a name met again later is the first of its name once more.
  m.keep_first(1500);
  ASSERT_EQ(m.headers().size(), 1500u);
  EXPECT_EQ(m.start_for(name_of(1499).c_str()), 1499u);
  EXPECT_EQ(m.start_for(name_of(7).c_str()), 7u);
  EXPECT_EQ(m.start_for(name_of(1700).c_str()), 1499u);
  note_headers(m, 1500, 1800, 1700);
  EXPECT_EQ(m.start_for(name_of(1600).c_str()), 1600u);
  EXPECT_TRUE(m.headers()[1600].first_of_name);
  EXPECT_EQ(m.start_for(name_of(50).c_str()), 50u);
  EXPECT_FALSE(m.headers()[1750].first_of_name);

  m.keep_first(0);
  EXPECT_TRUE(m.headers().empty());
  note_headers(m, 0, 2, 2);
  EXPECT_EQ(m.start_for(name_of(1).c_str()), 1u);
  EXPECT_EQ(m.start_for(name_of(1600).c_str()), 1u);
}

// A name field of all 100 bytes has no NUL: it is a name of its own, not
// the same as its first 99 bytes.
TEST(HeaderMemoryNames, AFullNameFieldIsANameOfItsOwn) {
  header_memory m;
  m.walk_from(0);
  uint8_t full[512] = {};
  std::memset(full, 'a', 100);
  m.note(full, 0, 0);
  uint8_t shorter[512] = {};
  std::memset(shorter, 'a', 99);
  m.note(shorter, 512, 0);
  EXPECT_TRUE(m.headers()[0].first_of_name);
  EXPECT_TRUE(m.headers()[1].first_of_name);
  EXPECT_EQ(m.start_for(std::string(99, 'a').c_str()), 1u);
}

// The status of a fileset as a call left it: sure, as a fileset's is.
archive_identity fileset_status(int64_t size) {
  archive_identity id;
  id.status.kind = DosStat::REGULAR;
  id.status.device = 1;
  id.status.inode = 2;
  id.status.size = size;
  id.status.mtime_ns = size * 1000;
  id.status.ctime_ns = size * 1000;
  id.sure = true;
  return id;
}

// Three headers remembered by a walk and two members appended after them:
// the end and every name are known, until anything says the archive may be
// other than the appends left it.
TEST(HeaderMemoryEnd, KnowsTheNamesUntilTheArchiveMayHaveChangedOtherwise) {
  auto prepared = [](header_memory& m) {
    archive_identity opened = fileset_status(4096);
    m.resume(&opened, false, false);
    note_headers(m, 0, 3, 3);
    m.note_appended(5 * 512, "T/one");
    m.note_appended(8 * 512, "T/two");
  };
  header_memory m;
  prepared(m);
  EXPECT_EQ(m.end_at(), 8 * 512);
  for (const std::string& name : {name_of(0), name_of(2), std::string("T/one"), std::string("T/two")})
    EXPECT_TRUE(m.names_member(name.c_str())) << name;
  for (const char* absent : {"T/on", "T/twos", "STATE_DATA/f3.dat", ""}) EXPECT_FALSE(m.names_member(absent)) << absent;

  archive_identity appended = fileset_status(8192);
  archive_identity other = fileset_status(9000);
  struct Next {
    const char* what;
    std::function<void(header_memory&)> step;
    bool kept;
  };
  const Next nexts[] = {
      {"the call's writes were one member put at the end",
       [&](header_memory& x) { x.after_writes(&appended, true, 3); }, true},
      {"the next open finds the status the writes left",
       [&](header_memory& x) {
         x.after_writes(&appended, true, 3);
         x.resume(&appended, false, false);
       },
       true},
      {"a walk adds the appended headers", [](header_memory& x) { note_headers(x, 3, 5, 5); }, true},
      {"the writes were other than one member at the end",
       [&](header_memory& x) { x.after_writes(&appended, false, 0); }, false},
      {"the status after the writes is not known", [](header_memory& x) { x.after_writes(nullptr, true, 3); }, false},
      {"the next open finds another status", [&](header_memory& x) { x.resume(&other, false, false); }, false},
      {"a walk found a header not as remembered", [](header_memory& x) { x.keep_first(1); }, false},
      {"forgotten", [](header_memory& x) { x.forget(); }, false},
      {"turned off", [](header_memory& x) { x.set_on(false); }, false},
  };
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.what);
    header_memory x;
    prepared(x);
    next.step(x);
    EXPECT_EQ(x.end_at(), next.kept ? 8 * 512 : -1);
    // The names go with the end: an append noted now knows only its own.
    if (!next.kept) x.note_appended(12 * 512, "T/three");
    if (!next.kept && x.end_at() >= 0) {
      EXPECT_FALSE(x.names_member("T/one"));
      EXPECT_TRUE(x.names_member("T/three"));
    }
  }

  // Nothing is noted for an archive the memory does not record.
  header_memory unopened;
  unopened.note_appended(512, "T/one");
  EXPECT_EQ(unopened.end_at(), -1);
}

}  // namespace
}  // namespace marlock::test
