/*
 * Puts an archive through tar or python3 by way of run_shell and returns what they make of it, as
 * text or as a map of extracted files. A failing tar or python3 command is recorded by EXPECT_EQ,
 * which does not stop the test, so the caller still gets a result.
 */
#include "support/peers.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace marlock::test {

std::string gnu_tar_names(const std::string& archive) {
  std::string out;
  EXPECT_EQ(run_shell("tar -tf '" + archive + "'", &out), 0);
  return out;
}

std::string gnu_tar_member(const std::string& archive, const std::string& member) {
  std::string out;
  EXPECT_EQ(run_shell("tar -xOf '" + archive + "' '" + member + "'", &out), 0);
  return out;
}

std::string tarfile_members(const std::string& archive) {
  std::string out;
  std::string cmd = "python3 -c 'import sys,tarfile\n"
                    "with tarfile.open(sys.argv[1]) as t:\n"
                    "  for m in t.getmembers():\n"
                    "    print(m.name, m.size, m.mtime, t.extractfile(m).read().hex())' '" +
                    archive + "'";
  EXPECT_EQ(run_shell(cmd, &out), 0) << cmd;
  return out;
}

std::string tarfile_view(const std::string& archive) {
  std::string out;
  int status = run_shell(
      "python3 -c 'import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], encoding=\"latin-1\") as t:\n"
      "    for m in t:\n"
      "        print(m.name, m.size, int(m.mtime))\n' '" +
          archive + "'",
      &out);
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::string tarfile_member(const std::string& archive, const std::string& member) {
  std::string out;
  // Writes through sys.stdout.buffer because print would turn the bytes into text and add a line
  // end.
  int status = run_shell(
      "python3 -c 'import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], encoding=\"latin-1\") as t:\n"
      "    sys.stdout.buffer.write(t.extractfile(sys.argv[2]).read())\n' '" +
          archive + "' '" + member + "'",
      &out);
  EXPECT_EQ(status, 0);
  return out;
}

std::map<std::string, std::string> peer_members(const std::string& archive, bool gnu_tar, const std::string& scratch) {
  // Files left from an earlier call would otherwise be found below and counted as members.
  run_shell("rm -rf '" + scratch + "' && mkdir '" + scratch + "'");
  std::string cmd = gnu_tar ? "tar -xf '" + archive + "' -C '" + scratch + "'"
                            : "python3 -c \"import tarfile; tarfile.open('" + archive + "').extractall('" + scratch + "')\"";
  std::string names;
  EXPECT_EQ(run_shell(cmd + " && cd '" + scratch + "' && find . -type f | sort", &names), 0) << cmd;
  std::map<std::string, std::string> found;
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t nl = names.find('\n', at);
    // For "./a/b\n" at the start, at is 0 and nl is 5, so three characters from 2 give "a/b".
    std::string rel = names.substr(at + 2, nl - at - 2);  // without "./"
    found[rel] = read_file(scratch + "/" + rel);
    at = nl + 1;
  }
  return found;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The unsigned char keeps both indexes within 0 to 15: 0xC9 gives 12 and 9, so "c9".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string random_bytes(std::mt19937& gen, std::size_t n) {
  std::string s(n, '\0');
  // Each byte uses up one draw, so a second call with the same gen continues the sequence.
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  // A fresh generator per call makes equal n and seed give equal bytes.
  std::mt19937 gen(seed);
  return random_bytes(gen, n);
}

}  // namespace marlock::test
