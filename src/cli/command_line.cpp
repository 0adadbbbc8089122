/*
 * Turns the arguments after the command word into a command_line; options and operands may be
 * mixed in any order. parse_command_line walks the arguments and passes options to take_long or
 * take_short, which advance its index when a value sits in the next argument. The allowed bits
 * decide which options the command accepts. Each failure prints its own message and ends the
 * parse, and the medium options are checked against each other at the end.
 */
#include "cli/command_line.h"

#include <cstring>

#include "platform/report.h"

namespace marlock {

namespace {

// An option that is a word of its own: --json, --name NAME, ...
struct long_option {
  const char* spelling;
  unsigned bit;
  bool command_line::*flag;      // set by the option alone
  std::string command_line::*value;  // takes a value instead
};

// Each row has either a flag or a value and leaves the other null. take_long relies on this: it
// writes through value whenever flag is null.
const long_option LONG_OPTIONS[] = {
    {"--json", OPT_JSON, &command_line::json, nullptr},
    {"--all", OPT_ALL, &command_line::all, nullptr},
    {"--lf", OPT_LF, &command_line::lf, nullptr},
    {"--yes", OPT_YES, &command_line::yes, nullptr},
    {"--name", OPT_NAME, nullptr, &command_line::name},
    {"--type", OPT_TYPE, nullptr, &command_line::type},
};

// The value of an option: what follows it in the same argument, or the next
// argument. False when there is none.
bool take_value(int argc, char** argv, int& i, const char* attached, std::string& value) {
  if (*attached != '\0') {
    value = attached;
    return true;
  }
  // The next argument is taken whatever it begins with, so a value may start with "-". Moving i on
  // keeps the main loop from reading it again as an option or operand.
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

bool take_long(int argc, char** argv, int& i, unsigned allowed, command_line& out) {
  const char* arg = argv[i];
  if (std::strcmp(arg, "--help") == 0) {
    out.help = true;
    return true;
  }
  for (const long_option& o : LONG_OPTIONS) {
    std::size_t n = std::strlen(o.spelling);
    // The spelling must end the argument or, for an option with a value, be followed by "=":
    // "--name=X" matches, while "--names" and "--json=1" do not.
    if (std::strncmp(arg, o.spelling, n) != 0 || (arg[n] != '\0' && (o.value == nullptr || arg[n] != '='))) continue;
    // An option this command does not take ends in the same message as an unknown one.
    if ((allowed & o.bit) == 0) break;
    if (o.flag != nullptr) {
      out.*o.flag = true;
      return true;
    }
    if (take_value(argc, argv, i, arg[n] == '=' ? arg + n + 1 : "", out.*o.value)) return true;
    say_error("option %s needs a value", o.spelling);
    return false;
  }
  say_error("unknown option %s", arg);
  return false;
}

bool take_short(int argc, char** argv, int& i, unsigned allowed, command_line& out) {
  const char* arg = argv[i];
  char letter = arg[1];
  std::string value;
  bool known = letter == 'H' || (letter == 'C' && (allowed & OPT_DIR)) ||
               ((letter == 'd' || letter == 'f') && (allowed & OPT_MEDIUM));
  if (!known) {
    say_error("unknown option %s", arg);
    return false;
  }
  // Both "-dB" and "-d B" work. An empty value is refused here, whereas a long option accepts an
  // empty next argument.
  if (!take_value(argc, argv, i, arg + 2, value) || value.empty()) {
    say_error("option -%c needs a value", letter);
    return false;
  }
  switch (letter) {
    case 'H': out.home = value; break;
    case 'C': out.dir = value; break;
    // Images add up in the order given, which becomes the volume order; for the other letters the
    // last one wins.
    case 'f': out.images.push_back(value); break;
    default: out.drive = value; break;
  }
  return true;
}

// The medium options agree: one drive letter or images, several images only
// where a command reads or writes a file over several volumes.
bool medium_ok(unsigned allowed, const command_line& out) {
  if (!out.drive.empty() && !out.images.empty()) {
    say_error("give either -d or -f, not both");
    return false;
  }
  if (out.images.size() > 1 && (allowed & OPT_VOLUMES) == 0) {
    say_error("-f may be given only once here");
    return false;
  }
  // Without -d, 'A' stands in so that the letter test passes. choose_medium relies on this test
  // when it turns the letter into a number.
  char c = out.drive.empty() ? 'A' : out.drive[0];
  if (out.drive.size() > 1 || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
    say_error("-d takes a drive letter, not \"%s\"", out.drive.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool parse_command_line(int argc, char** argv, unsigned allowed, command_line& out) {
  bool options_end = false;
  // The program name and the command word come before index 2.
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    bool ok = true;
    // A lone "-" is an operand, and so is everything after "--", which lets a member name begin
    // with "-".
    if (options_end || arg[0] != '-' || arg[1] == '\0') out.operands.push_back(arg);
    else if (std::strcmp(arg, "--") == 0) options_end = true;
    else if (arg[1] == '-') ok = take_long(argc, argv, i, allowed, out);
    else ok = take_short(argc, argv, i, allowed, out);
    if (!ok) return false;
  }
  // A request for help succeeds even when the medium options contradict each other.
  return out.help || medium_ok(allowed, out);
}

}  // namespace marlock
