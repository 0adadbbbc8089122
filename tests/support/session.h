// An in-process dialogue: a Context whose console reads a given input and
// writes into a temporary file, for testing routines one at a time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "frontend/context.h"
#include "platform/media_diskette.h"
#include "tar/tar.h"

namespace marlock::test {

class Session {
 public:
  // locale is the LC_ALL under which the console decides how box characters go out.
  explicit Session(const std::string& input, bool batch = false, const char* locale = "C")
      : locale_(set_locale(locale)), in_(std::tmpfile()), out_(std::tmpfile()), disk_("/nonexistent-home"),
        engine_(disk_), con_(open_in(input), out_), ctx(con_, engine_) {
    ctx.settings.batch_mode = batch ? 1 : 0;
    std::snprintf(ctx.settings.colour_name, sizeof ctx.settings.colour_name, "default");
  }
  ~Session() {
    std::fclose(in_);
    std::fclose(out_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Everything written so far.
  std::string output() {
    con_.flush();
    std::string text;
    std::rewind(out_);
    for (int c; (c = std::fgetc(out_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
  // What is left of the input, unread.
  std::string rest_of_input() {
    std::string text;
    for (int c; (c = std::fgetc(in_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  static const char* set_locale(const char* locale) {
    ::setenv("LC_ALL", locale, 1);
    return locale;
  }
  FILE* open_in(const std::string& input) {
    if (in_ == nullptr || out_ == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    return in_;
  }
  const char* locale_;
  FILE* in_;
  FILE* out_;
  MediaDiskette disk_;
  TarEngine engine_;
  Console con_;

 public:
  Context ctx;
};

}  // namespace marlock::test
