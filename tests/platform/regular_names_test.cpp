// The regular files of a folder found by one listing of it: every regular
// file's name under the folder's path as it was given, nothing else (a
// folder, a named pipe, a link even to a regular file, a device, a name in
// another folder or below one), and nothing at all once the folder holds
// more entries than the lister will read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "platform/dos_files.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

TEST(DosRegularNames, ListsTheRegularFilesOfTheFolderNamed) {
  TempDir t;
  std::string f = t / "f";
  ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
  write_file(f + "/a", "1");
  write_file(f + "/B.DAT", "");
  write_file(f + "/.hidden", "2");
  ASSERT_EQ(::mkdir((f + "/sub").c_str(), 0755), 0);
  write_file(f + "/sub/inner", "3");
  ASSERT_EQ(::mkfifo((f + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("a", (f + "/link").c_str()), 0);
  bool device = ::geteuid() == 0 && ::mknod((f + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // ".", "..", a, B.DAT, .hidden, sub, pipe, link and perhaps null
  const std::size_t entries = device ? 9 : 8;

  DosRegularNames names;
  ASSERT_TRUE(names.list(f.c_str(), entries));
  struct Case {
    std::string path;
    bool listed;
  };
  const Case cases[] = {
      {f + "/a", true},         {f + "/B.DAT", true},     {f + "/.hidden", true},    {f + "/b.dat", false},
      {f + "/sub", false},      {f + "/sub/inner", false}, {f + "/pipe", false},     {f + "/link", false},
      {f + "/null", false},     {f + "/none", false},      {f + "/", false},         {f + "//a", false},
      {f + "/a/", false},       {f, false},                {f + "a", false},         {t / "a", false},
      {"f/a", false},           {f + "/./a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names.listed(c.path.c_str()), c.listed) << c.path;

  // The folder as named: a relative path and one with a slash at its end.
  char start[4096];
  ASSERT_NE(::getcwd(start, sizeof start), nullptr);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  ASSERT_TRUE(names.list("f", entries));
  EXPECT_TRUE(names.listed("f/a"));
  EXPECT_FALSE(names.listed((f + "/a").c_str()));
  ASSERT_TRUE(names.list("f/", entries));
  EXPECT_TRUE(names.listed("f//a"));

  // One entry more than the most to read: nothing is known, also of what an
  // earlier listing held.
  EXPECT_FALSE(names.list("f", entries - 1));
  EXPECT_FALSE(names.listed("f/a"));
  ASSERT_TRUE(names.list("f", entries));
  names.clear();
  EXPECT_FALSE(names.listed("f/a"));
  EXPECT_FALSE(names.list("missing", 100));
  EXPECT_FALSE(names.list("f/a", 100));
  EXPECT_FALSE(names.listed("f/a"));
  ASSERT_EQ(::chdir(start), 0);
}

}  // namespace
