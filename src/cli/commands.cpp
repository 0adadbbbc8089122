/*
 * Runs the program's commands and turns each outcome into an exit status. Commands that take
 * member operands first scan the diskette into a dir_table, resolve the operands to indexes in it,
 * and only then pass stored names to the operations that read or delete. Listing prints the
 * scanned table, while the types command works from ctx.ft_table alone. Missing options and
 * contradictory ones are refused before the diskette is touched. Type names are compared through
 * one folded key, but shown through a separate display form that keeps their case.
 */
#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileset/fileset.h"
#include "filetypes/filetypes.h"
#include "names/names.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "platform/report.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int DONE = 0;
constexpr int FAILED = 1;
constexpr int USAGE = 2;
// Must stay upper case: type_by_name compares it with a key that type_key has already folded.
constexpr const char* NO_TYPE_WORD = "NONE";

int status_of(bool ok) { return ok ? DONE : FAILED; }

// A name compared as the user may write it: upper case, blanks for
// underscores.
std::string type_key(const char* name) {
  std::string key;
  for (const char* p = name; *p != '\0'; ++p) {
    // std::toupper is undefined for negative values other than EOF, so a char above 0x7F has to
    // pass through unsigned char first. "my_type" and "My Type" both become "MY TYPE".
    key += *p == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return key;
}

std::string display_name(const char* stored) {
  std::string name = stored;
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// The text of a string in JSON, quotes included; bytes beyond ASCII are
// taken as Latin-1 characters, so any name gives valid JSON.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" (days to a date by the
// proleptic Gregorian calendar, counted in 400-year eras).
std::string iso_utc(int64_t t) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: t = -1
  // gives day -1 and 86399 seconds, which is 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March, the leap day is the
  // last day of its year and shifts no other month.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The year within the era, 0 to 399, once the leap days are taken out. For 2000-02-29, days is
  // 11016 and z 730484, so era is 4 and doe 146096; yoe is then 145999 / 365 = 399, doy 365, mp 11
  // and day 29.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five of them in a row from March or August span 153 days.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year: 399
  // + 1600 + 1 = 2000 in the example above.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return text;
}

std::string stored_name(const dir_entry& entry) {
  char member[128];
  entry_member_name(entry, member, sizeof member);
  return member;
}

// Reports a failure itself, so callers only have to return FAILED.
bool scan(Context& ctx, dir_table& table) {
  if (ctx.engine.tar_list(table, ctx.settings.disk_drive_number, nullptr) == 0) return true;
  report_engine_failure(ctx);
  return false;
}

// The entry a MEMBER operand names: its stored name, or its file name alone
// when exactly one member has it. False after saying why not.
bool find_member(const dir_table& table, const std::string& wanted, std::size_t& index) {
  std::vector<std::size_t> by_name;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name[0] == '\0') continue;
    // A full stored name wins at once, even when earlier entries already matched by file name
    // alone.
    if (stored_name(table[i]) == wanted) {
      index = i;
      return true;
    }
    // An operand with a slash can match a stored name only. Candidates are collected rather than
    // taken, because a second match makes the operand ambiguous.
    if (wanted.find('/') == std::string::npos && wanted == table[i].name) by_name.push_back(i);
  }
  if (by_name.size() == 1) {
    index = by_name[0];
    return true;
  }
  if (by_name.empty()) {
    say_error("%s: no such member on the diskette", wanted.c_str());
    return false;
  }
  std::string candidates;
  for (std::size_t i : by_name) candidates += (candidates.empty() ? "" : ", ") + stored_name(table[i]);
  say_error("%s names several members: %s", wanted.c_str(), candidates.c_str());
  return false;
}

// Every MEMBER operand's entry, found before any work is done.
bool find_members(const dir_table& table, const std::vector<std::string>& names, std::vector<std::size_t>& found) {
  bool all = true;
  for (const std::string& name : names) {
    std::size_t index = 0;
    // The loop goes on after a miss, so each bad operand gets its own message. Indexes keep the
    // order of the operands, and a repeated operand is kept twice.
    if (find_member(table, name, index)) found.push_back(index);
    else all = false;
  }
  return all;
}

void list_line(const dir_entry& entry, const std::string& label) {
  char date[32];
  date_text(entry.mtime, date, sizeof date);
  std::printf("%-14s %-14s %11lld  %s", label.c_str(), entry.name, static_cast<long long>(entry.size), date);
  if (entry.volumes > 1) std::printf("  volume %d of %d", entry.volume, entry.volumes);
  std::printf("\n");
}

// Prints one object to a line with no enclosing array, so the output can be read line by line.
void list_json(const dir_entry& entry) {
  // A member without a type gets the bare JSON null, not a quoted string.
  std::string type = entry.type[0] != '\0' ? json_string(display_name(entry.type)) : "null";
  std::printf("{\"name\":%s,\"type\":%s,\"size\":%lld,\"mtime\":\"%s\"", json_string(stored_name(entry)).c_str(),
              type.c_str(), static_cast<long long>(entry.size), iso_utc(entry.mtime).c_str());
  if (entry.volumes > 1) std::printf(",\"volume\":%d,\"volumes\":%d", entry.volume, entry.volumes);
  std::printf("}\n");
}

}  // namespace

// The table is searched before the NONE word is considered, and the first entry with an equal key
// wins.
int type_by_name(const Context& ctx, const char* name) {
  std::string key = type_key(name);
  for (int i = 0; i < ctx.ft_table.count; ++i) {
    if (type_key(ctx.ft_table.entries[i].name) == key) return i;
  }
  return key == NO_TYPE_WORD ? -1 : -2;
}

std::string known_type_names(const Context& ctx) {
  std::vector<std::string> names;
  for (int i = 0; i < ctx.ft_table.count; ++i) names.push_back(display_name(ctx.ft_table.entries[i].name));
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

int list_command(Context& ctx, const command_line& line) {
  dir_table table;
  if (!scan(ctx, table)) return FAILED;
  // listing_order decides the sequence and the label; the JSON form leaves the label out and gives
  // the stored name instead.
  for (const listed_member& m : listing_order(table)) {
    if (line.json) list_json(table[m.index]);
    else list_line(table[m.index], m.label);
  }
  return DONE;
}

int read_command(Context& ctx, const command_line& line) {
  // The two sides are equal when both --all and operands are given, or neither is.
  if (line.all == !line.operands.empty()) {
    say_error("read takes either members or --all");
    return USAGE;
  }
  if (!line.dir.empty() && !exists_as(line.dir, DosStat::DIRECTORY)) {
    say_error("%s is not a directory", line.dir.c_str());
    return FAILED;
  }
  if (line.all) return status_of(read_all_members(ctx, line.dir.c_str(), line.lf));
  dir_table table;
  std::vector<std::size_t> found;
  // All operands are resolved before the first read, so a misspelt one stops the command with no
  // member read.
  if (!scan(ctx, table) || !find_members(table, line.operands, found)) return FAILED;
  for (std::size_t index : found) {
    const dir_entry& entry = table[index];
    // Named alone, a member gets its diskette file name, as READ gives it.
    std::string pc_path = line.dir.empty() ? entry.name : line.dir + "/" + entry.name;
    // --lf passes default flags for every member; otherwise the flags are chosen from the entry.
    read_flags flags = line.lf ? read_flags{} : member_read_flags(ctx, entry);
    if (!read_member(ctx, stored_name(entry).c_str(), pc_path.c_str(), flags)) return FAILED;
  }
  return DONE;
}

int write_command(Context& ctx, const command_line& line) {
  if (line.type.empty()) {
    say_error("write needs --type TYPE (one of: %s; or %s)", known_type_names(ctx).c_str(), NO_TYPE_WORD);
    return USAGE;
  }
  int type_index = type_by_name(ctx, line.type.c_str());
  // Only -2 is refused; -1 goes on to write_pc_file as "no type".
  if (type_index == -2) {
    say_error("unknown type \"%s\"; the known types are: %s (or %s)", line.type.c_str(), known_type_names(ctx).c_str(),
        NO_TYPE_WORD);
    return USAGE;
  }
  // The caller must have ensured that there is an operand, as the count is not checked here.
  const std::string& pc_name = line.operands[0];
  std::string disk_name = line.name;
  if (disk_name.empty()) {
    char base[100];
    base_name(pc_name.c_str(), base, sizeof base);
    disk_name = base;
  }
  return status_of(write_pc_file(ctx, pc_name.c_str(), disk_name.c_str(), type_index));
}

int delete_command(Context& ctx, const command_line& line) {
  dir_table table;
  std::vector<std::size_t> found;
  if (!scan(ctx, table) || !find_members(table, line.operands, found)) return FAILED;
  // Names are copied out before the first deletion, so the loop no longer depends on indexes into
  // the earlier scan.
  std::vector<std::string> members;
  for (std::size_t index : found) members.push_back(stored_name(table[index]));
  for (const std::string& member : members) {
    // The first failure ends the command, and later members are not tried.
    if (!delete_member(ctx, member.c_str())) return FAILED;
  }
  return DONE;
}

int init_command(Context& ctx, const command_line& line) {
  if (!line.yes) {
    say_error("init erases everything on the diskette; give --yes to go ahead");
    return USAGE;
  }
  return status_of(initialize_diskette(ctx));
}

int format_command(Context& ctx, const command_line& line) {
  if (!line.yes) {
    say_error("format erases everything on the diskette; give --yes to go ahead");
    return USAGE;
  }
  return status_of(format_diskette(ctx));
}

int pack_command(Context& ctx, const command_line& line) {
  const char* fileset = line.operands[1].c_str();
  // The name is checked first, so a refused one never reaches pack_directory; it gives FAILED, not
  // USAGE.
  return status_of(fileset_name_ok(ctx, fileset) && pack_directory(ctx, line.operands[0].c_str(), fileset));
}

int unpack_command(Context& ctx, const command_line& line) {
  return status_of(unpack_to_directory(ctx, line.operands[0].c_str(), line.operands[1].c_str()));
}

int types_command(Context& ctx, const command_line& line) {
  // Indexes are sorted instead of entries because type_converts_text needs the position in the
  // table. The stable sort keeps table order for names that display alike, such as "A_B" and "A
  // B".
  std::vector<int> order;
  for (int i = 0; i < ctx.ft_table.count; ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&ctx](int a, int b) {
    return display_name(ctx.ft_table.entries[a].name) < display_name(ctx.ft_table.entries[b].name);
  });
  for (int i : order) {
    const ft_entry& e = ctx.ft_table.entries[i];
    const char* format = type_converts_text(ctx, i) == TAR_TEXT_CONVERT ? "text" : "binary";
    if (line.json) {
      // "name" is the display form, while "prefix" is the name exactly as the table stores it,
      // underscores included.
      std::printf("{\"name\":%s,\"format\":\"%s\",\"prefix\":%s,\"fileset\":%s}\n",
                  json_string(display_name(e.name)).c_str(), format, json_string(e.name).c_str(),
                  (e.kind_flags & FT_FILESET) != 0 ? "true" : "false");
    } else {
      std::printf("%-14s %-6s %s\n", display_name(e.name).c_str(), format, e.name);
    }
  }
  return DONE;
}

}  // namespace marlock
