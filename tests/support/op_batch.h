// Batch runs of the real program on disk images: a home with an ftinit of
// its own, a drive A image and a working directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/batch_home.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace optest {

using marlock::test::file_exists;
using marlock::test::make_image;
using marlock::test::read_file;
using marlock::test::RunResult;
using marlock::test::TempDir;
using marlock::test::write_file;

using marlock::test::IMAGE_1200K;
using marlock::test::IMAGE_360K;

// Three types: two binary and one text type, one of them shown with a blank.
inline const char* const FTINIT =
    "# types for the diskette operation tests\n"
    "WAVE         REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT\n"
    "NOTES        REGULAR ASCII  IMPORT EXPORT UPDATE NOEVENT\n"
    "LOGIC_DATA   REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT\n";

using marlock::test::menu_screen;
using marlock::test::screen_header;
using marlock::test::screen_title;
using marlock::test::SEPARATOR;
using marlock::test::whole_run;

// The headings each diskette operation's screen starts with.
inline const std::string WRITE_HEADING = "\n     Operation: WRITE a PC file to the ZOL 3300 Diskette in drive A\n\n";
inline const std::string READ_HEADING = "\n     Operation: READ a file from the ZOL 3300 Diskette in drive A\n\n";
inline const std::string DELETE_HEADING = "\n     Operation: DELETE a file from the ZOL 3300 Diskette in drive A\n\n";
inline const std::string INIT_HEADING = "\n     Operation: INIT the formatted ZOL 3300 Diskette in drive A\n\n";
inline const std::string LIST_HEADING = "\n     Operation: LIST the contents of the ZOL 3300 Diskette in drive A\n\n";

// A whole batch run of one READ whose screen after the heading is `screen`.
inline std::string read_log(const std::string& screen) {
  return whole_run({{"3", READ_HEADING + screen + "\n     "}});
}

// The numbered type list of FTINIT (sorted: LOGIC DATA, NOTES, WAVE) with
// the number prompt and the echoed answer.
inline std::string type_list(const std::string& answer) {
  return "     File Types:\n" + marlock::test::type_list_line(" 1) LOGIC DATA", " 3) WAVE") +
         marlock::test::type_list_line(" 2) NOTES") + "\n     ZOL 3300 File Type Number: " + answer + "\n";
}

// ---- archive images ----

struct Member {
  std::string name;
  std::string data;
  int64_t mtime = 567993600;  // 1 January 1988 00:00:00
};

// A V7 archive of 20-block records made by GNU tar, padded with zeros to
// image_size bytes.
inline void gnu_tar_image(const std::string& image, const std::vector<Member>& members, long image_size,
                          const std::string& scratch) {
  std::string stage = scratch + "/stage";
  ASSERT_EQ(marlock::test::run_shell("rm -rf '" + stage + "' && mkdir -p '" + stage + "'"), 0);
  std::string list = scratch + "/names";
  std::string names;
  for (const Member& m : members) {
    std::string path = stage + "/" + m.name;
    std::size_t slash = path.rfind('/');
    ASSERT_EQ(marlock::test::run_shell("mkdir -p '" + path.substr(0, slash) + "'"), 0);
    write_file(path, m.data);
    ASSERT_EQ(marlock::test::run_shell("touch -d @" + std::to_string(m.mtime) + " '" + path + "'"), 0);
    names += m.name + "\n";
  }
  write_file(list, names);
  std::string cmd = "tar --format=v7 -b20 --owner=0 --group=0 --numeric-owner -cf '" + image + "' -C '" + stage +
                    "' --no-recursion -T '" + list + "'";
  ASSERT_EQ(marlock::test::run_shell(cmd), 0);
  ASSERT_EQ(::truncate(image.c_str(), image_size), 0);
}

// One header block as this system writes it (signed-byte checksum).
inline std::string v7_header(const std::string& name, int64_t size, int64_t mtime, int multi = 0, int volume = 0,
                             int volumes = 0) {
  std::string h(512, '\0');
  std::memcpy(&h[0], name.data(), name.size());
  char field[16];
  std::snprintf(field, sizeof field, "%6o ", 0644u);
  std::memcpy(&h[100], field, 8);
  std::snprintf(field, sizeof field, "%6o ", 0u);
  std::memcpy(&h[108], field, 8);
  std::memcpy(&h[116], field, 8);
  std::snprintf(field, sizeof field, "%11llo ", static_cast<unsigned long long>(size));
  std::memcpy(&h[124], field, 12);
  std::snprintf(field, sizeof field, "%11llo ", static_cast<unsigned long long>(mtime));
  std::memcpy(&h[136], field, 12);
  h[156] = '0';
  h[257] = static_cast<char>(multi);
  h[258] = static_cast<char>(multi ? volume : 0);
  h[259] = static_cast<char>(multi ? volumes : 0);
  long sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32 : static_cast<signed char>(h[i]);
  std::snprintf(field, sizeof field, "%6lo ", sum);
  std::memcpy(&h[148], field, 8);
  return h;
}

// ---- a run ----

// A home with FTINIT, a working directory and a blank drive A image.
class Rig : public marlock::test::BatchHome {
 public:
  explicit Rig(long image_size = IMAGE_360K) : BatchHome(FTINIT, image_size) {}
  RunResult run(const std::string& input) const { return BatchHome::run(input); }
  void tar_image(const std::vector<Member>& members, long image_size = IMAGE_360K) const {
    gnu_tar_image(image, members, image_size, dir.path());
  }
};

}  // namespace optest
