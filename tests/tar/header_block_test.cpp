// The header block byte for byte, its checksum, block counts and the two
// parts of a member name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_diskette.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;

namespace {

// The status whose header is known byte for byte: size 1234 is octal 2322, and the time 567993600
// is octal 4166562400. Other tests change single fields of it, so a new value here changes the
// expected bytes and every sum derived from 2960.
DosStat worked_example_status() {
  DosStat st;
  st.kind = DosStat::REGULAR;
  // The header must show only 666: the bits of 0100000 would need more than the six digits of the
  // mode field.
  st.mode = 0100666;  // the type bits are not the header's business
  st.uid = 0;
  st.gid = 0;
  st.size = 1234;
  st.mtime = 567993600;  // 1 January 1988 00:00:00
  return st;
}

// Takes n bytes whatever they are, so the NUL that ends a number field is compared too instead of
// cutting the text short.
std::string block_text(const uint8_t* b, std::size_t from, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b) + from, n);
}

// The engine is built on a reference to the diskette, so disk has to stay declared before engine:
// members are made in this order and destroyed in reverse.
struct HeaderFixture : ::testing::Test {
  FakeDiskette disk;
  TarEngine engine{disk};
  // The first block of the engine's record buffer. A header put in block 0 can be examined there
  // without opening a device.
  uint8_t* block0() { return engine.tar_record; }
};

}  // namespace

// The expected block starts as zeros and only the fields in use are filled in, so comparing all
// 512 bytes also shows that everything behind the name and after byte 156 stays zero.
TEST_F(HeaderFixture, WorkedExampleIsByteForByte) {
  engine.tar_put_header("WAVE/test1", worked_example_status(), 0, 0, 0, 0);
  uint8_t expected[512] = {};
  std::memcpy(expected, "WAVE/test1", 10);
  std::memcpy(expected + 100, "   666 \0", 8);
  std::memcpy(expected + 108, "     0 \0", 8);
  std::memcpy(expected + 116, "     0 \0", 8);
  std::memcpy(expected + 124, "       2322 ", 12);
  std::memcpy(expected + 136, " 4166562400 ", 12);
  // 2960 in octal: 5 * 512 + 6 * 64 + 2 * 8. The sum counts this field as eight blanks, so it
  // doesn't depend on what is stored here.
  std::memcpy(expected + 148, "  5620 \0", 8);
  expected[156] = '0';
  EXPECT_EQ(std::memcmp(block0(), expected, 512), 0)
      << "header fields: " << block_text(block0(), 100, 60);
  EXPECT_EQ(tar_header_sum(block0()), 2960);
  EXPECT_EQ(engine.tar_check_header(block0()), 1);
  EXPECT_EQ(engine.tar_errno, TAR_NO_ERROR);
}

TEST_F(HeaderFixture, AnyChangedByteOutsideTheChecksumFailsTheCheck) {
  engine.tar_put_header("WAVE/test1", worked_example_status(), 0, 0, 0, 0);
  uint8_t good[512];
  std::memcpy(good, block0(), 512);
  // The offsets take in both sides of the checksum field, 147 and 156, and the volume marks at 257
  // to 259. Bytes 148 to 155 are left out because the sum doesn't count their contents.
  for (int offset : {0, 9, 10, 99, 100, 107, 124, 135, 136, 147, 156, 157, 257, 258, 259, 300, 511}) {
    SCOPED_TRACE(offset);
    std::memcpy(block0(), good, 512);
    // Flipping the lowest bit moves the byte's value by exactly one, so the sum is sure to differ
    // from the stored one.
    block0()[offset] ^= 0x01;
    // Cleared on each pass, so that the code and message read below come from this check and not
    // from the one before.
    engine.tar_clear_error();
    EXPECT_EQ(engine.tar_check_header(block0()), 0);
    EXPECT_EQ(engine.tar_errno, TAR_E_CHECKSUM);
    EXPECT_STREQ(engine.tar_errmsg, "File header checksum error");
  }
}

TEST_F(HeaderFixture, ChecksumFieldVariantsThatStillMatch) {
  engine.tar_put_header("WAVE/test1", worked_example_status(), 0, 0, 0, 0);
  struct Case {
    const char* name;
    // Exactly eight bytes with no room for a terminator; they replace the whole checksum field.
    const char field[8];
    int ok;
  };
  // The field is read as an octal number and compared by value, so padding and leading zeros don't
  // matter. "2960" fails because the digit 9 ends the number after the 2, and a field without
  // digits gives no number to match.
  const Case cases[] = {
      {"as written", {' ', ' ', '5', '6', '2', '0', ' ', 0}, 1},
      {"NULs after the digits", {' ', ' ', '5', '6', '2', '0', 0, 0}, 1},
      {"leading zeros, NUL, blank", {'0', '0', '0', '5', '6', '2', '0', 0}, 1},
      {"another number", {' ', ' ', '5', '6', '2', '1', ' ', 0}, 0},
      {"no digits", {' ', ' ', ' ', ' ', ' ', ' ', ' ', 0}, 0},
      {"all NUL", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"decimal 2960", {' ', ' ', '2', '9', '6', '0', ' ', 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(block0() + 148, c.field, 8);
    engine.tar_clear_error();
    EXPECT_EQ(engine.tar_check_header(block0()), c.ok);
    EXPECT_EQ(engine.tar_errno, c.ok ? TAR_NO_ERROR : TAR_E_CHECKSUM);
  }
}

TEST_F(HeaderFixture, ChecksumCountsBytesAsSigned) {
  engine.tar_put_header("WAVE/t\xe9st1", worked_example_status(), 0, 0, 0, 0);
  // 0xE9 counts -23 where 'e' counted 101.
  EXPECT_EQ(tar_header_sum(block0()), 2960 - 101 - 23);
  EXPECT_EQ(engine.tar_check_header(block0()), 1);
  // A tool that sums unsigned bytes stores 2960 - 101 + 233.
  char unsigned_sum[8];
  // 3092, which is 256 more than the signed sum 2836: each byte from 0x80 up makes the two ways of
  // adding differ by 256. Seven characters and the NUL fill the field's eight bytes.
  std::snprintf(unsigned_sum, sizeof unsigned_sum, "%6o ", 2960 - 101 + 233);
  std::memcpy(block0() + 148, unsigned_sum, 8);
  EXPECT_EQ(engine.tar_check_header(block0()), 0);
  EXPECT_EQ(engine.tar_errno, TAR_E_CHECKSUM);
}

// Each 0x80 counts as -128, so 99 of them add -12672 and pull the sum below zero. A negative
// 32-bit number printed in octal takes eleven digits, which would run from byte 148 over the type
// byte at 156.
TEST_F(HeaderFixture, NameOfManyHighBytesKeepsAReadableChecksum) {
  std::string name(99, '\x80');
  engine.tar_put_header(name.c_str(), worked_example_status(), 0, 0, 0, 0);
  EXPECT_LT(tar_header_sum(block0()), 0);
  EXPECT_EQ(engine.tar_check_header(block0()), 1);
  EXPECT_EQ(block0()[156], '0');  // the checksum stayed inside its field
}

TEST_F(HeaderFixture, MultiVolumeMarksAreBinaryBytes) {
  struct Case {
    int multi, volume, volumes;
    uint8_t b257, b258, b259;
  };
  // In the second row the volume numbers are given but the multi-volume flag is 0: the marks must
  // stay zero, and the entry then reads back as volume 1 of 1.
  const Case cases[] = {{1, 2, 3, 1, 2, 3}, {0, 2, 3, 0, 0, 0}, {1, 1, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    // Block 5 instead of block 0, so the header must land at byte 2560 of the record, and the
    // entry is read from the same block number.
    engine.tar_put_header("WAVE/x", worked_example_status(), 5, c.multi, c.volume, c.volumes);
    const uint8_t* h = engine.tar_record + 5 * 512;
    EXPECT_EQ(h[257], c.b257);
    EXPECT_EQ(h[258], c.b258);
    EXPECT_EQ(h[259], c.b259);
    EXPECT_EQ(engine.tar_check_header(h), 1);
    dir_entry e;
    engine.tar_header_to_entry(5, e);
    EXPECT_EQ(e.volume, c.multi ? c.volume : 1);
    EXPECT_EQ(e.volumes, c.multi ? c.volumes : 1);
  }
}

TEST_F(HeaderFixture, OwnerNumbersBeyondTheFieldAreStoredAsZero) {
  DosStat st = worked_example_status();
  // Octal 1000000 is the first number with seven digits, one too many for the field; the group
  // below it, 777777, is the largest that fits.
  st.uid = 01000000;
  st.gid = 0777777;
  engine.tar_put_header("WAVE/x", st, 0, 0, 0, 0);
  EXPECT_EQ(block_text(block0(), 108, 8), std::string("     0 \0", 8));
  EXPECT_EQ(block_text(block0(), 116, 8), std::string("777777 \0", 8));
  EXPECT_EQ(engine.tar_check_header(block0()), 1);
}

// Every number field is what printf writes for it: "%6o " with its NUL,
// "%11lo " without one, for values of every length the fields take.
TEST_F(HeaderFixture, NumberFieldsAsPrintfWritesThem) {
  // Ten values of at most six octal digits, since a larger owner number would be stored as 0 and
  // not as printf writes it.
  const int64_t values[] = {0, 1, 7, 8, 0100, 0777, 01000, 012345, 0654321, 0777777};
  const int64_t wide[] = {0, 5, 0777777, 01000000, 01234567012, 07777777777, 010000000000, TAR_OCTAL11_MAX};
  for (std::size_t k = 0; k < sizeof values / sizeof values[0]; ++k) {
    DosStat st = worked_example_status();
    st.mode = static_cast<unsigned>(values[k] & 07777);
    st.uid = static_cast<unsigned>(values[k]);
    // The shifted indexes give the fields of one header different values, so two fields swapped by
    // mistake would show. Over the ten passes each wide value serves both as a size and as a time.
    st.gid = static_cast<unsigned>(values[(k + 3) % 10]);
    st.size = wide[k % 8];
    st.mtime = wide[(k + 5) % 8];
    engine.tar_put_header("WAVE/x", st, 0, 0, 0, 0);
    // Three fields of 8 bytes, two of 12, and one byte for the last NUL. The fields must be
    // written in ascending order: the NUL after the size falls on the first byte of the time,
    // which then overwrites it.
    char expected[8 * 3 + 12 * 2 + 1];
    std::snprintf(expected, 9, "%6o ", st.mode);
    std::snprintf(expected + 8, 9, "%6o ", st.uid);
    std::snprintf(expected + 16, 9, "%6o ", st.gid);
    std::snprintf(expected + 24, 13, "%11llo ", static_cast<unsigned long long>(st.size));
    std::snprintf(expected + 36, 13, "%11llo ", static_cast<unsigned long long>(st.mtime));
    EXPECT_EQ(block_text(block0(), 100, 48), std::string(expected, 48)) << k;
  }
}

// The checksum adds every byte as a signed number, the checksum field's as
// eight blanks: for blocks of random bytes and of one byte repeated.
TEST(HeaderSum, AddsEveryByteAsSigned) {
  // A fixed seed, so a failing block comes up again on the next run.
  std::mt19937 rnd(9);
  std::vector<std::vector<uint8_t>> blocks;
  for (int fill : {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x20}) blocks.emplace_back(512, static_cast<uint8_t>(fill));
  for (int k = 0; k < 200; ++k) {
    std::vector<uint8_t> b(512);
    for (uint8_t& byte : b) byte = static_cast<uint8_t>(rnd());
    blocks.push_back(b);
  }
  for (const auto& b : blocks) {
    // For the block filled with 0x80 this gives 256 - 504 * 128 = -64256, so the sum must be held
    // in more than 16 bits.
    int32_t expected = 8 * ' ';
    for (std::size_t i = 0; i < 512; ++i)
      if (i < 148 || i >= 156) expected += static_cast<int8_t>(b[i]);
    EXPECT_EQ(tar_header_sum(b.data()), expected) << static_cast<int>(b[0]);
  }
}

TEST_F(HeaderFixture, LargestSizeAndTimeFitTheirFields) {
  DosStat st = worked_example_status();
  st.size = TAR_OCTAL11_MAX;
  st.mtime = TAR_OCTAL11_MAX;
  engine.tar_put_header("WAVE/x", st, 0, 0, 0, 0);
  // Eleven digits and a blank fill each field completely, so there is no leading blank and no NUL
  // between size and time.
  EXPECT_EQ(block_text(block0(), 124, 24), "77777777777 77777777777 ");
  dir_entry e;
  engine.tar_header_to_entry(0, e);
  // The size reads back as 32 bits: its low 32 bits are all ones.
  EXPECT_EQ(e.size, -1);
  EXPECT_EQ(e.mtime, TAR_OCTAL11_MAX);
}

TEST_F(HeaderFixture, SizeFieldIsReadAsA32BitSignedNumber) {
  struct Case {
    const char* field;  // the 12 bytes of the size field
    int64_t size;
  };
  // Only the low 32 bits count, read as signed: octal 20000000000 is 2^31 and turns into -2^31,
  // while 40000000000 is 2^32 and leaves 0. The last row has its digit in the twelfth byte, with
  // nothing behind it to end the number.
  const Case cases[] = {{"       1750 ", 1000},        {"17777777777 ", 2147483647},
                        {"20000000000 ", -2147483648LL}, {"37777777777 ", -1},
                        {"40000000000 ", 0},           {"77777777777 ", -1},
                        {"         -1 ", -1},          {"           0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    tar_header h{};
    std::memcpy(h.size, c.field, sizeof h.size);
    EXPECT_EQ(tar_header_size(&h), c.size);
  }
}

// A header put in block 1 shares its pair of blocks with the end of the previous member, so block
// 0 must be fetched from the device before the pair can be written as a whole.
TEST_F(HeaderFixture, HeaderInBlockOneKeepsThePairsFirstBlock) {
  // The pair at the device position: block 0 ends the previous member.
  std::memset(disk.sector_data(4), 0xAB, 512);
  ASSERT_EQ(engine.tar_open(0, nullptr), 0);
  engine.tar_seek(4 * 512, 0);
  // Filler unlike the sector's 0xAB, so the bytes found in block 0 afterwards can only have come
  // from the diskette.
  std::memset(engine.tar_record, 0x11, 1024);
  engine.tar_put_header("WAVE/x", worked_example_status(), 1, 0, 0, 0);
  // A seek by 0 from the current place reports the position: reading block 0 must leave it at the
  // start of the pair.
  EXPECT_EQ(engine.tar_seek(0, 1), 4 * 512);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(engine.tar_record[i], 0xAB) << i;
  EXPECT_EQ(engine.tar_check_header(engine.tar_record + 512), 1);
  engine.tar_close();
}

TEST_F(HeaderFixture, SizeBlocks) {
  struct Case {
    int64_t size;
    int32_t blocks;
  };
  // One header block plus the data rounded up to whole blocks: 513 bytes take 1 + 2 = 3. The rows
  // with 32766 and 40000 blocks lie on both sides of the 16-bit limit.
  const Case cases[] = {{0, 1},          {1, 2},
                        {512, 2},        {513, 3},
                        {10240, 21},     {32766LL * 512, 32767},
                        {40000LL * 512 + 1, 40002},
                        {TAR_OCTAL11_MAX, static_cast<int32_t>(1 + TAR_OCTAL11_MAX / 512 + 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    engine.tar_clear_error();
    EXPECT_EQ(engine.tar_size_blocks(c.size), c.blocks);
    EXPECT_EQ(engine.tar_errno, TAR_NO_ERROR);
  }
  // -512 is a whole number of blocks and is still refused: the sign decides, not the remainder.
  for (int64_t bad : {int64_t{-1}, int64_t{-512}, TAR_OCTAL11_MAX + 1}) {
    SCOPED_TRACE(bad);
    engine.tar_clear_error();
    EXPECT_EQ(engine.tar_size_blocks(bad), -1);
    EXPECT_EQ(engine.tar_errno, TAR_E_BAD_SIZE);
    EXPECT_STREQ(engine.tar_errmsg, "File has invalid size");
  }
}

TEST_F(HeaderFixture, NewMemberChecks) {
  struct Case {
    const char* what;
    std::string name;
    int64_t size, mtime;
    tar_code code;
    const char* message;
  };
  // Each failing row breaks a single rule, so the table doesn't fix which error wins when several
  // apply.
  const Case cases[] = {
      {"fits", std::string(99, 'n'), TAR_OCTAL11_MAX, TAR_OCTAL11_MAX, TAR_NO_ERROR, ""},
      {"name of 100", std::string(100, 'n'), 1, 1, TAR_E_NAME_TOO_LONG, nullptr},
      {"negative size", "WAVE/a", -1, 1, TAR_E_BAD_SIZE, "in.dat has invalid size"},
      {"size beyond field", "WAVE/a", TAR_OCTAL11_MAX + 1, 1, TAR_E_BAD_SIZE, "in.dat has invalid size"},
      {"time before 1970", "WAVE/a", 1, -1, TAR_E_BAD_TIME, "in.dat has invalid time"},
      {"time beyond field", "WAVE/a", 1, TAR_OCTAL11_MAX + 1, TAR_E_BAD_TIME, "in.dat has invalid time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DosStat st = worked_example_status();
    st.size = c.size;
    st.mtime = c.mtime;
    engine.tar_clear_error();
    EXPECT_EQ(engine.tar_check_new_member("in.dat", c.name.c_str(), st), c.code == TAR_NO_ERROR ? 1 : 0);
    EXPECT_EQ(engine.tar_errno, c.code);
    // A null message stands for the one built from the member name, cut to 73 characters. With a
    // name of 100 only 73 n's remain and the words after it are lost; the size and time messages
    // name the source file instead.
    std::string message = c.message ? c.message : (c.name + ": name too long").substr(0, 73);
    EXPECT_EQ(std::string(engine.tar_errmsg), message);
  }
}

TEST(ZeroBlock, OnlyAllZeroBytes) {
  uint8_t b[512] = {};
  EXPECT_EQ(tar_is_zero_block(b), 1);
  for (int i : {0, 1, 255, 510, 511}) {
    SCOPED_TRACE(i);
    // Only the top bit is set, which makes the byte negative when taken as signed; it is put back
    // to 0 below so that each pass tests one position alone.
    b[i] = 0x80;
    EXPECT_EQ(tar_is_zero_block(b), 0);
    b[i] = 0;
  }
}

TEST(ParseOctal, AsPercentLoReadsIt) {
  struct Case {
    std::string field;
    bool ok;
    int64_t value;
  };
  // Leading blanks and tabs are skipped, a sign is accepted, and the first character that is no
  // octal digit ends the number: "128" gives 012, which is 10. Twelve sevens need 36 bits.
  const Case cases[] = {
      {"       2322 ", true, 02322},  {"00000002322", true, 02322}, {"2322\0xxxxxxx", true, 02322},
      {"\t 17 9", true, 017},         {"128", true, 012},          {"-7 ", true, -7},
      {"           ", false, 0},      {"abc", false, 0},            {std::string(12, '7'), true, 0777777777777LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A start value that no row expects, so a success that stores nothing is noticed. After a
    // failure v is not looked at.
    int64_t v = 12345;
    EXPECT_EQ(tar_parse_octal(c.field.data(), c.field.size(), v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  // The width bounds the number even when the digits run on.
  int64_t v = 0;
  EXPECT_TRUE(tar_parse_octal("123456", 3, v));
  EXPECT_EQ(v, 0123);
}

TEST(MemberNames, TypeAndFilePart) {
  struct Case {
    const char* name;
    const char* type;
    const char* file;
  };
  const Case cases[] = {
      {"WAVE/test1", "WAVE", "test1"}, {"test1", "", "test1"}, {"a/b/c", "a", "c"},
      {"WAVE/", "WAVE", ""},           {"/x", "", "x"},        {"SETUP\\cfg", "SETUP", "cfg"},
      {"a\\b/c", "a", "c"},            {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char type[15], file[15];
    member_type_name(c.name, type, sizeof type);
    member_file_name(c.name, file, sizeof file);
    EXPECT_STREQ(type, c.type);
    EXPECT_STREQ(file, c.file);
  }
  // Room for 14 characters and the terminator: a longer file part is cut to fit and still ends in
  // a NUL.
  char small[15];
  member_file_name("TYPE/a_name_longer_than_14", small, sizeof small);
  EXPECT_STREQ(small, "a_name_longer_");
}
