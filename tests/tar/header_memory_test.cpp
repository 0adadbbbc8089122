// The names' table of the header memory: where a walk looking for a name may
// start, over thousands of headers (the table grows many times), names met
// twice, and the headers cut back after a walk found the archive changed.
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
}  // namespace marlock::test
