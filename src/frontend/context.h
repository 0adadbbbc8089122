// The front end's process-wide objects, gathered in one context so that each
// run (and each test) starts from fresh state.
#pragma once

#include <cstdint>
#include <functional>

#include "frontend/ft_table.h"
#include "platform/console.h"

namespace marlock {

class TarEngine;
struct Context;

// What a one-shot command puts in the place of the dialogue while an
// operation's work runs: the messages the dialogue would show, and the next
// diskette of a file that spans several.
class CommandFace {
 public:
  virtual ~CommandFace() = default;
  // One message, without the dialogue's indent or line end.
  virtual void message(const char* text) = 0;
  // The diskette for volume `volume` is wanted in the drive: true when it
  // is there now, false to give up (the face has said why).
  virtual bool next_volume(Context& ctx, int volume) = 0;
};

struct Settings {
  char home_dir[100] = {};        // holds ftinit; default "/marlock"
  char colour_name[10] = {};      // -C value; default "default"
  char disk_drive[2] = {};        // drive letter for messages, "?" or empty
  int16_t disk_drive_number = -1; // 0 = A ... 25 = Z, -1 not a letter
  int16_t batch_mode = 0;         // -B
  char ftinit_path[112] = {};
  char ftinit_tmp_path[112] = {};
  char ftinit_bak_path[112] = {};
};

struct Context {
  Context(Console& console, TarEngine& tar_engine) : con(console), engine(tar_engine) {}
  Console& con;
  TarEngine& engine;
  Settings settings;
  // Called before every wait for the user; the program has the engine let go
  // of the archive it kept open here.
  std::function<void()> before_wait;
  ft_table_t ft_table;
  ft_display_t ft_display = {};
  // Null for the dialogue.
  CommandFace* command = nullptr;
  // An operation of this run reported a failure (batch exit status 1).
  bool failed = false;
};

}  // namespace marlock
