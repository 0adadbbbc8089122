// libFuzzer target: the archive engine on arbitrary media. The first input
// byte chooses the medium (a 360 KB or 1.2 MB in-memory diskette, or a
// PC-file archive), the text conversion and a write-protected diskette; the
// rest is the medium's content.
// The engine scans, lists, extracts, appends and deletes on it; anything but
// a clean return (a crash, a hang, a sanitizer report), or a delete that
// reports success and lists other than one member fewer, is a finding.
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tar/fake_diskette.h"
#include "tar/tar.h"

using namespace marlock;

namespace {

std::string scratch;  // the current directory of every run

int remove_entry(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) ::remove(path);
  return 0;
}

// Directory members, converted copies and outputs of one run go away before
// the next.
void clear_scratch() { ::nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void write_bytes(const char* path, const uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// Every member name, as the scan finds them (at most limit).
std::vector<std::string> member_names(TarEngine& engine, const char* tarfile, std::size_t limit) {
  std::vector<std::string> names;
  if (engine.tar_open(0, tarfile) != 0) return names;
  for (int h = engine.tar_next_header(-1); h >= 0 && names.size() < limit; h = engine.tar_next_header(h)) {
    const char* field = reinterpret_cast<const char*>(engine.tar_record + h * BLOCK_SIZE);
    names.emplace_back(field, strnlen(field, 100));
  }
  engine.tar_close();
  return names;
}

void extract_all(TarEngine& engine, const std::vector<std::string>& names, const char* tarfile, tar_text_choice convert) {
  for (const std::string& name : names) {
    int r = engine.tar_extract(name.c_str(), "out.bin", 0, convert, tarfile);
    // A multi-volume start: offer the same medium as the next volumes.
    for (int v = 0; r == 0 && v < 3; ++v) r = engine.tar_read_next_volume();
  }
}

// What a listing says of each member, to compare listings before and after;
// false when the scan fails.
bool listing(TarEngine& engine, const char* tarfile, std::vector<std::string>& out) {
  dir_table table;
  out.clear();
  if (engine.tar_list(table, 0, tarfile) != 0) return false;
  for (const dir_entry& e : table) {
    out.push_back(std::string(e.type) + "/" + e.name + " " + std::to_string(e.size) + " " + std::to_string(e.mtime) +
                  " " + std::to_string(e.volume) + "/" + std::to_string(e.volumes));
  }
  return true;
}

// A delete that reports success has removed exactly one member, the first of
// its name, and every other member lists as before.
void delete_and_check(TarEngine& engine, const char* tarfile, const std::string& victim) {
  std::vector<std::string> names = member_names(engine, tarfile, 100000);
  std::vector<std::string> before, after;
  bool listed = listing(engine, tarfile, before);
  if (engine.tar_delete(victim.c_str(), 0, tarfile) != 0 || !listed) return;
  std::size_t first = static_cast<std::size_t>(std::find(names.begin(), names.end(), victim) - names.begin());
  if (first >= names.size() || names.size() != before.size()) return;
  before.erase(before.begin() + static_cast<std::ptrdiff_t>(first));
  if (!listing(engine, tarfile, after) || after != before) std::abort();
}

void exercise(TarEngine& engine, const char* tarfile, tar_text_choice convert) {
  dir_table table;
  engine.tar_list(table, 0, tarfile);
  engine.tar_free_blocks(0, tarfile);
  engine.tar_fits(5000, 0, tarfile);
  engine.tar_volumes_needed(400000, 0, tarfile);
  std::vector<std::string> names = member_names(engine, tarfile, 8);
  extract_all(engine, names, tarfile, convert);
  if (!names.empty()) delete_and_check(engine, tarfile, names[names.size() / 2]);
  if (names.size() > 1) delete_and_check(engine, tarfile, names.front());
  engine.tar_append("small.txt", "T/new", 0, convert, tarfile);
  names = member_names(engine, tarfile, 8);
  extract_all(engine, names, tarfile, convert);
  engine.tar_delete("T/new", 0, tarfile);
  engine.tar_list(table, 0, tarfile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system keeps the engine's syncs cheap.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string templ = std::string(base) + "/marlock-fuzz-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr || ::chdir(buf.data()) != 0) std::abort();
  scratch = buf.data();
  std::atexit([] {
    clear_scratch();
    ::rmdir(scratch.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  clear_scratch();
  write_bytes("small.txt", reinterpret_cast<const uint8_t*>("one\r\ntwo\r\n"), 10);
  tar_text_choice convert = (mode & 4) != 0 ? TAR_TEXT_CONVERT : TAR_TEXT_AS_IS;
  int kind = mode & 3;
  int sectors = kind == 1 ? 2400 : 720;
  marlock::test::FakeDiskette disk(sectors);
  std::size_t n = std::min(size, disk.bytes().size());
  std::memcpy(disk.bytes().data(), data, n);
  disk.write_protected = (mode & 8) != 0;
  TarEngine engine(disk);
  if (kind >= 2) {
    // A PC-file archive; the diskette stays for multi-volume reads.
    write_bytes("archive.tar", data, size);
    exercise(engine, "archive.tar", convert);
  } else {
    exercise(engine, nullptr, convert);
  }
  return 0;
}
