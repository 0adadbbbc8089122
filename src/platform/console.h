// The console: standard input and output as the dialogue sees them, the key
// prompt, and the two screen services (clear and home, palette remap).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace marlock {

class Console {
 public:
  // in and out are the dialogue's streams (stdin and stdout in the program).
  Console(FILE* in, FILE* out);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(const char* text, std::size_t n);
  // Writes text whose box characters and 0xAF are code page 437 bytes: as the
  // same characters in UTF-8 under a UTF-8 locale, as single bytes otherwise.
  void write_cp437(const char* text);
  void flush();
  // True once a write to the output has failed (a full disk, a closed
  // descriptor): the log is incomplete.
  bool output_failed() const;

  // Next character of the input as a text stream (a CR before a LF is
  // dropped), or EOF. Standard output is flushed first.
  int read_char();

  // One key: on a terminal, raw and without echo, an escape sequence taken
  // whole; otherwise one byte of input (end of input returns at once).
  void read_key();

  bool out_is_terminal() const;
  bool in_is_terminal() const;
  // Clears the screen and homes the cursor (terminal only).
  void clear_screen();
  // Remaps palette entry (0 or 7) to a 0x00BBGGRR value of 0..63 intensities
  // and draws text in colours 7 on 0 (terminal only).
  void set_palette(int entry, long value);
  // Resets text attributes after a palette restore (terminal only).
  void reset_attributes();

 private:
  FILE* in_;
  FILE* out_;
  bool utf8_;
};

}  // namespace marlock
