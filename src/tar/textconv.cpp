#include "tar/textconv.h"

#include <cerrno>
#include <memory>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"

namespace marlock {

namespace {

constexpr std::size_t STREAM_BUFFER = 10240;
constexpr const char* TEMP_NAME = "daltmp.tmp";
// Where text_to_pc keeps the original while the converted copy takes its
// name; a file of this name is never removed, since it may hold that original.
constexpr const char* ASIDE_NAME = "daltmp.bak";

// Whether the file at path is the source, whose stream holds an exclusive
// lock: a second lock on the same file cannot be had. A file that cannot be
// told apart (locked by someone else) counts as the source.
bool is_locked_source(const char* path) {
  auto probe = DosFile::open(path, "rb");
  return probe != nullptr && !probe->lock_exclusive();
}

// Creates the temporary copy at path. A leftover of an earlier run is
// removed first, but never when it is the very file being converted; the
// new file is made without following a link or reusing a file.
std::unique_ptr<DosFile> create_temporary(const char* path, const char* mode, DosFile& source) {
  auto out = DosFile::create_new(path, mode);
  if (out == nullptr && errno == EEXIST && source.lock_exclusive() && !is_locked_source(path) &&
      dos_remove(path) == 0)
    out = DosFile::create_new(path, mode);
  if (out != nullptr) out->set_buffer(STREAM_BUFFER);
  return out;
}

// Copies everything the source stream delivers (its mode applies the PC
// text rules) into the destination; true when neither stream failed.
bool copy_stream(DosFile& in, DosFile& out) {
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[STREAM_BUFFER]);
  for (;;) {
    std::size_t got = in.read(chunk.get(), STREAM_BUFFER);
    if (got > 0 && out.write(chunk.get(), got) != got) return false;
    if (got < STREAM_BUFFER) break;
  }
  return !in.error() && !out.error();
}

// Copies and closes both streams; the destination's close flushes its
// buffer, so a full disk shows there.
bool copy_and_close(std::unique_ptr<DosFile> in, std::unique_ptr<DosFile> out) {
  bool ok = copy_stream(*in, *out);
  in->close();
  if (out->close() != 0) ok = false;
  return ok;
}

std::unique_ptr<DosFile> open_source(const char* path, const char* mode, DosStat& st) {
  auto in = DosFile::open(path, mode);
  if (in == nullptr) return nullptr;
  if (!in->stat(st) || st.kind != DosStat::REGULAR) return nullptr;
  in->set_buffer(STREAM_BUFFER);
  return in;
}

// The directory part of path, with its final '/', or "" for a bare name.
std::string directory_of(const char* path) {
  std::string p(path);
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Puts the converted copy at path: the original goes aside first, because a
// rename never replaces a file; any failure puts the original back.
bool replace_with_copy(const char* path, const std::string& temp, const std::string& aside) {
  if (dos_rename(path, aside.c_str()) != 0) return false;
  if (dos_rename(temp.c_str(), path) != 0) {
    dos_rename(aside.c_str(), path);
    return false;
  }
  dos_remove(aside.c_str());
  return true;
}

}  // namespace

int text_from_pc(const char* source, const char* destination) {
  DosStat st;
  auto in = open_source(source, "rt", st);
  if (in == nullptr) return 0;
  auto out = create_temporary(destination, "wb", *in);
  if (out == nullptr) return 0;
  if (copy_and_close(std::move(in), std::move(out))) return 1;
  dos_remove(destination);
  return 0;
}

int text_copy_to_pc(const char* source, const char* destination) {
  DosStat st;
  auto in = open_source(source, "rb", st);
  if (in == nullptr) return 0;
  auto out = DosFile::open(destination, "wt");
  if (out == nullptr) return 0;
  out->set_buffer(STREAM_BUFFER);
  return copy_and_close(std::move(in), std::move(out)) ? 1 : 0;
}

int text_to_pc(const char* path) {
  // The copy is made beside the file, so that the renames that put it in
  // place never cross file systems.
  std::string dir = directory_of(path);
  std::string temp = dir + TEMP_NAME;
  std::string aside = dir + ASIDE_NAME;
  DosStat st;
  auto in = open_source(path, "rb", st);
  if (in == nullptr) return 0;
  auto out = create_temporary(temp.c_str(), "wt", *in);
  if (out == nullptr) return 0;
  if (copy_and_close(std::move(in), std::move(out)) && replace_with_copy(path, temp, aside)) return 1;
  dos_remove(temp.c_str());
  return 0;
}

}  // namespace marlock
