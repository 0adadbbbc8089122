// Analyser names to PC names, and the rule that keeps PC names distinct.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "names/names.h"
#include "names/pc_names.h"

using namespace marlock;

namespace {

// Checks how analyser names become short PC names and how clashing names are told apart by "@" and
// a number. map_to_pc_name looks at one name alone, make_distinct_pc_name compares a PC name with
// those already given out, and table_pc_names gives the combined result for a whole dir_table.
// Order matters in the last two: the first to ask for a free name keeps it, and later ones are
// marked.
std::string pc_name_of(const char* zol) {
  // Eight characters, a dot, three more and the terminator. The filling ensures that the
  // terminator found on return was written by map_to_pc_name.
  char pc[13];
  std::memset(pc, 'Z', sizeof pc);
  map_to_pc_name(zol, pc);
  return pc;
}

dir_entry entry(const char* type, const char* name) {
  dir_entry e;
  std::snprintf(e.type, sizeof e.type, "%s", type);
  std::snprintf(e.name, sizeof e.name, "%s", name);
  return e;
}

// A PC name of this system: base of 1 to 8 valid characters, an optional
// extension of 1 to 3.
bool is_short_pc_name(const std::string& name) {
  for (char c : name) {
    if (!is_disk_name_char(static_cast<unsigned char>(c))) return false;
  }
  // Without a dot, find returns npos and the whole name becomes the base.
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // The character check lets dots through, so a second dot and a dot with nothing after it are
  // refused here.
  return !base.empty() && base.size() <= 8 && ext.find('.') == std::string::npos && ext.size() <= 3 &&
         (dot == std::string::npos || !ext.empty());
}

}  // namespace

// Leading dots are dropped, invalid characters become "@", and the base keeps its first eight
// characters. An extension over three characters loses its underscores and then keeps its last
// three: "acq_data" becomes "acqdata", then "ata". Further dots vanish, so "a.b.c" gives "a.bc".
TEST(PcNames, MapToPcName) {
  struct Case { const char* zol; const char* pc; };
  // Mapping alone does not keep names apart: "trace.abc_1" and "trace.xbc_1" both give
  // "trace.bc1".
  const Case cases[] = {
      {"waveform.dat", "waveform.dat"},
      {"longfilename", "longfile"},
      {".setup", "setup"},
      {"...setup", "setup"},
      {"trace.acq_data", "trace.ata"},
      {"a.b.c", "a.bc"},
      {"memory_dump.1", "memory_d.1"},
      {"a~b", "a@b"},
      {"two words", "two@word"},
      {"trace.abc_1", "trace.bc1"},
      {"trace.xbc_1", "trace.bc1"},
      {"x.a_b", "x.a_b"},          // underscores stay when the extension fits
      {"x.a_b_c", "x.abc"},
      {"x.abcdef", "x.def"},
      {"name.", "name"},
      {"UPPER.Case", "UPPER.ase"},
      {"tab\there", "tab@here"},
      {"caf\xe9.dat", "caf@.dat"},
      {"", ""},
      {"...", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zol);
    EXPECT_EQ(pc_name_of(c.zol), c.pc);
  }
}

// Names are compared without regard to case but keep their own spelling. The marker ends the base,
// which is cut so that both fit in eight characters: "abcdefgh" becomes "abcdef@1", and from the
// tenth clash "abcde@10".
TEST(PcNames, DistinctNamesForCollisions) {
  struct Case { const char* what; std::vector<std::string> wanted; std::vector<std::string> given; };
  const Case cases[] = {
      {"no collision", {"trace.bc1", "wave.dat"}, {"trace.bc1", "wave.dat"}},
      {"same name twice", {"trace.bc1", "trace.bc1"}, {"trace.bc1", "trace@1.bc1"}},
      {"case differs only", {"DATA", "data", "Data"}, {"DATA", "data@1", "Data@2"}},
      {"full base is cut for the marker", {"longfile", "longfile", "longfile"}, {"longfile", "longfi@1", "longfi@2"}},
      {"marker name already taken", {"a", "a@1", "a"}, {"a", "a@1", "a@2"}},
      {"extension kept", {"memory_d.1", "memory_d.1"}, {"memory_d.1", "memory@1.1"}},
      {"ten and more collisions",
       {"abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh",
        "abcdefgh", "abcdefgh"},
       {"abcdefgh", "abcdef@1", "abcdef@2", "abcdef@3", "abcdef@4", "abcdef@5", "abcdef@6", "abcdef@7", "abcdef@8",
        "abcdef@9", "abcde@10"}},
      {"empty names are left alone", {"", ""}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The set lives for one row and gathers each name given, which is how a later call sees a
    // clash.
    pc_name_set taken;
    std::vector<std::string> given;
    for (const auto& want : c.wanted) {
      char pc[13];
      std::snprintf(pc, sizeof pc, "%s", want.c_str());
      make_distinct_pc_name(pc, taken);
      given.emplace_back(pc);
    }
    EXPECT_EQ(given, c.given);
  }
}

TEST(PcNames, ManyCollisionsStayValidAndDistinct) {
  pc_name_set taken;
  std::vector<std::string> upper;
  for (int i = 0; i < 400; ++i) {
    char pc[13] = "longfile.dat";
    make_distinct_pc_name(pc, taken);
    SCOPED_TRACE(pc);
    EXPECT_TRUE(is_short_pc_name(pc));
  }
  EXPECT_EQ(taken.size(), 400u);
}

// The type plays no part in a clash: entries of type DATA, WAVE and none share one numbering. An
// empty name keeps its place as an empty string, so each result has the same index as its table
// entry.
TEST(PcNames, TablePcNames) {
  dir_table table = {entry("DATA", "trace.abc_1"), entry("WAVE", "trace.xbc_1"), entry("DATA", ""),
                     entry("", "TRACE.BC1"), entry("", "waveform.dat")};
  std::vector<std::string> expected = {"trace.bc1", "trace@1.bc1", "", "TRACE@2.BC1", "waveform.dat"};
  EXPECT_EQ(table_pc_names(table), expected);
  EXPECT_TRUE(table_pc_names(dir_table{}).empty());
}

TEST(PcNames, TablePcNamesAvoidTheSystemsOwnNames) {
  // A member that maps to the map file's name, a temporary name or the text
  // conversion's names is given a marked name like any other collision; so
  // are those names in other letter case, and the marked names themselves
  // stay distinct from later members.
  dir_table table = {entry("", "mapfile"),         entry("DATA", "marlock.#!%"), entry("DATA", "daltmp.tmp"),
                     entry("", "daltmp.bak"),      entry("TEXT", "MAPFILE"),     entry("", ".mapfile"),
                     entry("", "mapfile.x"),       entry("WAVE", "mapfil@1"),    entry("", "daltmp.tmp.")};
  // The first three clashes with "mapfile" take @1 to @3. The member really named "mapfil@1" then
  // finds its name in use and gets @4. "mapfile.x" has another extension and stays as it is, while
  // "daltmp.tmp." loses its last dot in mapping and so clashes.
  std::vector<std::string> expected = {"mapfil@1", "marloc@1.#!%", "daltmp@1.tmp", "daltmp@1.bak", "MAPFIL@2",
                                       "mapfil@3", "mapfile.x",    "mapfil@4",     "daltmp@2.tmp"};
  EXPECT_EQ(table_pc_names(table), expected);
}
