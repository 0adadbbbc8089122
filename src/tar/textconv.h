// Text conversion between the PC form (CR LF, ^Z ends the text) and the
// analyser form (LF). None of these touch the engine's error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlock {

class DosFile;

// PC text file source -> analyser form in destination: 1 or 0.
int text_from_pc(const char* source, const char* destination);
// Converts path from the analyser form to the PC form in place: 1, or 0 with
// path unchanged and no temporary file left. The converted file is new, with
// the time of its making.
int text_to_pc(const char* path);
// As text_to_pc; the converted file's access and modification times are both
// mtime.
int text_to_pc_dated(const char* path, int64_t mtime);
// As text_to_pc; the converted file's access and modification times are both
// the modification time the file had before.
int text_to_pc_keeping_time(const char* path);

// The analyser form of the PC text in source, a binary stream at its start
// holding size bytes (0: read to its end), written to destination, whose
// buffered bytes are then handed to the system: 1, or 0 when either stream
// failed.
int text_from_pc_stream(DosFile& source, int64_t size, DosFile& destination);
// The same for PC text held in memory, n bytes: 1, or 0 when the destination
// failed.
int text_from_pc_bytes(const unsigned char* bytes, std::size_t n, DosFile& destination);
// Creates the temporary copy of source's text, for writing and reading back,
// without a name: for a copy only this run reads. What stands at path goes
// when it is a leftover of an earlier run (never when it is source itself);
// anything else refuses the copy. Null when it cannot be made.
std::unique_ptr<DosFile> text_scratch(const char* path, DosFile& source);

// The text test's limits: a line of text ends within this many characters,
// and this many good lines settle the answer.
constexpr int TEXT_LINE_MAX = 132;
constexpr int TEXT_TEST_LINES = 100;
// The text test decides within this many bytes: as many lines of the
// longest length, each with a CR LF end.
constexpr std::size_t TEXT_TEST_BYTES = TEXT_TEST_LINES * (TEXT_LINE_MAX + 2);

// Where the text test takes a file's bytes from: up to n bytes into buffer,
// 0 at the end (or after a failed read).
class text_test_source {
 public:
  virtual ~text_test_source() = default;
  virtual std::size_t read(unsigned char* buffer, std::size_t n) = 0;
};

// The text test over bytes of size length (0: no promise, read to the end):
// 1 when the first lines, up to 100, each end within 132 characters and at
// least one does; form 0 lines end in CR LF (a CR with anything else counts
// 2), form 1 in LF. A last line without its end is not counted, but one that
// runs past the limit still makes the bytes no text.
int looks_like_text(text_test_source& source, int64_t size, int form);
// The same test over bytes held in memory.
int looks_like_text(const unsigned char* bytes, std::size_t n, int form);

// The analyser form of the PC text in source, a binary stream at its start
// holding size bytes (0: read to its end), converted block by block as
// text_from_pc_stream converts it, and handed out as asked for.
class pc_text_reader {
 public:
  pc_text_reader(DosFile& source, int64_t size);
  ~pc_text_reader();
  pc_text_reader(const pc_text_reader&) = delete;
  pc_text_reader& operator=(const pc_text_reader&) = delete;
  // Up to n bytes of the analyser form; fewer only at its end.
  std::size_t read(unsigned char* out, std::size_t n);
  // The source failed on the way.
  bool failed() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};
// The length of that analyser form, or -1 when the source failed.
int64_t text_analyser_size(DosFile& source, int64_t size);
// The analyser form of PC text held in memory, as text_from_pc_bytes
// writes it. out is replaced.
void text_analyser_form(const unsigned char* bytes, std::size_t n, std::vector<uint8_t>& out);
// The PC text form of analyser text: every LF becomes CR LF, nothing else
// changes. out is replaced.
void text_pc_form(const unsigned char* bytes, std::size_t n, std::vector<uint8_t>& out);
// Whether converting the file at path in place would find the names it
// works with taken: a file "daltmp.bak" or "daltmp.tmp" beside it.
bool text_conversion_names_taken(const char* path);

}  // namespace marlock
