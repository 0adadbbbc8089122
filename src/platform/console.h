// The console: standard input and output as the dialogue sees them, the key
// prompt, and the two screen services (clear and home, palette remap).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <string>

#include "platform/progress.h"

namespace marlock {

class Console : public ProgressView {
 public:
  // in and out are the dialogue's streams (stdin and stdout in the program).
  Console(FILE* in, FILE* out);
  ~Console() override;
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
  // whole, keys typed before the prompt dropped; otherwise one byte of input
  // (end of input returns at once).
  void read_key();

  // On (for an interactive run with a terminal on both sides): every line of
  // input is edited with the line editor (arrows, Home/End, Delete, the
  // history of earlier answers); else read_char reads the stream as is.
  void set_line_editing(bool on);
  // The next answers are PC paths: Tab completes file and directory names.
  void set_path_prompt(bool on);
  // One line on standard error when the terminal is smaller than 80 by 25.
  void warn_if_small();

  // A progress text is on the screen and its work begins: on a terminal,
  // work that lasts longer than half a second shows its percent figure
  // after the text, erased before anything else is written.
  void begin_work();
  void progress(int64_t done, int64_t total) override;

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
  bool edit_line();
  void end_work();
  void note_line(const char* text, std::size_t n);

  FILE* in_;
  FILE* out_;
  bool utf8();

  int utf8_ = -1;  // the locale's character set is UTF-8; -1 until asked
  bool out_tty_;
  bool editing_ = false;
  bool editor_ready_ = false;
  std::string pending_;  // the edited line not yet read, with its line end
  std::size_t pending_at_ = 0;
  bool working_ = false;
  std::chrono::steady_clock::time_point work_start_{};
  std::chrono::steady_clock::time_point shown_at_{};
  std::size_t figure_length_ = 0;  // characters of the figure on the screen
};

}  // namespace marlock
