// After members are deleted from a 1.2 MB image, python's tarfile and GNU tar
// see the remaining members with the names, sizes, times and bytes they were
// written with.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/media_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::make_image;
using marlock::test::random_bytes;
using marlock::test::read_file;
using marlock::test::run_shell;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// What was written for one member. The test keeps these in archive order, so the list also serves
// as the expected content of the archive after each deletion.
struct Member {
  std::string name;
  std::size_t size;
  int64_t mtime;
  std::string bytes;
};

}  // namespace

TEST(PeerAfterDelete, RemainingMembersKeepNamesSizesTimesAndBytes) {
  TempDir dir;
  std::string image = dir / "zol12.img";
  make_image(image, 1228800, 0xF6);
  write_file(dir / "drives", "A zol12.img 1.2M\n");
  marlock::test::ScopedEnv no_drive_a("MARLOCK_DRIVE_A", nullptr);  // the home's drives file names the image
  MediaDiskette media(dir.path());
  TarEngine engine(media);
  ASSERT_EQ(engine.tar_init(0, nullptr), 0) << engine.tar_errmsg;
  ASSERT_EQ(engine.tar_capacity(0, nullptr), 2400);

  std::mt19937 gen(77);
  std::vector<Member> members;
  // The sizes sit around block edges: 0 gives a header with no data, 511 and 512 take one data
  // block, 513 takes two, and 19 * 512 makes 20 blocks with its header. All twelve together take
  // 393 of the 2400 blocks.
  const std::size_t sizes[] = {0, 511, 512, 513, 9 * 512, 19 * 512, 40000, 1, 123456, 700, 18 * 512, 3333};
  for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    Member m{"TYPE" + std::to_string(i % 3) + "/file" + std::to_string(i), sizes[i],
             600000000 + 86400 * static_cast<int64_t>(i), ""};
    m.bytes = random_bytes(gen, m.size);
    std::string pc = dir / "src.bin";
    write_file(pc, m.bytes);
    // The time must be set after the write, which would replace it. The times are a day apart, so
    // a header paired with the wrong member shows.
    ASSERT_EQ(dos_set_times(pc.c_str(), m.mtime, m.mtime), 0);
    ASSERT_EQ(engine.tar_append(pc.c_str(), m.name.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
    members.push_back(m);
  }
  // First, one in the middle, the last, then two neighbours.
  for (std::size_t victim : {0u, 4u, 9u, 2u, 2u}) {
    ASSERT_EQ(engine.tar_delete(members[victim].name.c_str(), 0, nullptr), 0) << engine.tar_errmsg;
    // The indexes refer to the shrinking list, so it must be erased in step with the archive. The
    // five values remove file0, file5, file11, file3 and file4, which leaves seven.
    members.erase(members.begin() + static_cast<long>(victim));
  }

  std::string listing;
  // The line break after the import is needed because Python accepts no for statement after a
  // semicolon.
  ASSERT_EQ(run_shell("python3 -c \"import tarfile\nfor m in tarfile.open('" + image +
                          "'): print(m.name, m.size, m.mtime, m.isreg())\"",
                      &listing),
            0);
  std::string expected;
  for (const auto& m : members)
    expected += m.name + " " + std::to_string(m.size) + " " + std::to_string(m.mtime) + " True\n";
  EXPECT_EQ(listing, expected);

  std::string out = dir / "gnu";
  ASSERT_EQ(run_shell("mkdir '" + out + "' && tar -xf '" + image + "' -C '" + out + "'"), 0);
  for (const auto& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(read_file(out + "/" + m.name), m.bytes);
    DosStat st;
    ASSERT_TRUE(dos_stat((out + "/" + m.name).c_str(), st));
    // GNU tar restores modification times by default, so this checks the header's time once more
    // through a second reader.
    EXPECT_EQ(st.mtime, m.mtime);
  }
}
