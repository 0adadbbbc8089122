// LIST: the diskette's members grouped by file type, a page at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/dialogue.h"
#include "frontend/screen.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int PAGE_LINES = 15;
constexpr const char NO_FILETYPE[] = "{No Filetype}";

// One heading of the listing: the members of one file type, whose indexes
// into the table are order[first] to order[first + count - 1].
struct type_group {
  // Holds the raw type name while group_members compares and sorts, and the display form with
  // blanks once it returns.
  std::string label;
  std::size_t first = 0;
  std::size_t count = 0;
};

// The position in the listing, kept outside the page loop so that a page may end anywhere, even
// between a heading and its first member.
struct list_pager {
  std::size_t group = 0;
  bool heading_due = true;
  // A position in the order array, not an index into the table; it is set when the group's heading
  // is shown.
  std::size_t slot = 0;
  bool done = false;
};

void show_list_heading(Context& ctx) {
  ctx.con.printf("\n     Operation: LIST the contents of the ZOL 3300 Diskette in drive %s\n\n",
                 ctx.settings.disk_drive);
}

// Members without a type share one label, so they form a group like the others.
std::string group_label(const dir_entry& entry) { return entry.type[0] != '\0' ? entry.type : NO_FILETYPE; }

// A member without a file name is a directory entry, not an analyser file.
bool is_listed(const dir_entry& entry) { return entry.name[0] != '\0'; }

bool type_in_list(const std::string& label, const std::vector<type_group>& groups) {
  for (const type_group& g : groups) {
    if (g.label == label) return true;
  }
  return false;
}

// The groups in label order (byte order puts "{No Filetype}" after the
// lettered types), with the order array filled group by group.
std::vector<type_group> group_members(const dir_table& table, std::vector<std::size_t>& order) {
  std::vector<type_group> groups;
  for (const dir_entry& entry : table) {
    // A label is added only at its first appearance and only for a listed member, so each group
    // ends up with at least one member. list_step relies on that when it reads order[slot]
    // straight after a heading.
    if (is_listed(entry) && !type_in_list(group_label(entry), groups)) groups.push_back({group_label(entry), 0, 0});
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const type_group& a, const type_group& b) { return a.label < b.label; });
  for (type_group& g : groups) {
    // Groups lie back to back in order: with groups of 3 and 2 members, first is 0 and then 3, and
    // order ends with 5 indexes.
    g.first = order.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (is_listed(table[i]) && group_label(table[i]) == g.label) order.push_back(i);
    }
    g.count = order.size() - g.first;
    // Sorts only the tail just appended, leaving earlier groups alone. Members with equal names,
    // such as the volumes of one file, keep their table order.
    std::stable_sort(order.begin() + static_cast<long>(g.first), order.end(), [&table](std::size_t a, std::size_t b) {
      return std::strcmp(table[a].name, table[b].name) < 0;
    });
    // This must wait until the members are collected, since they are matched by the raw type name:
    // "A_B" turned into "A B" earlier would find none of them.
    std::replace(g.label.begin(), g.label.end(), '_', ' ');
  }
  return groups;
}

void show_dir_line(Context& ctx, const dir_table& table, std::size_t index) {
  const dir_entry& entry = table[index];
  char date[32];
  date_text(entry.mtime, date, sizeof date);
  char name[32];
  std::snprintf(name, sizeof name, "%-14s", entry.name);
  const long long size = entry.size;
  if (entry.volumes > 1) {
    ctx.con.printf("          %s %11lld bytes   %15s   Volume %d of %d\n", name, size, date, entry.volume,
                   entry.volumes);
  } else {
    ctx.con.printf("          %s %11lld bytes   %15s\n", name, size, date);
  }
}

// One line of a page: a heading, a member line, or only the finding that
// nothing is left.
void list_step(Context& ctx, const dir_table& table, const std::vector<type_group>& groups,
               const std::vector<std::size_t>& order, list_pager& pager) {
  if (pager.heading_due) {
    // Reached with an empty list, where no group exists to show; otherwise the end is noticed
    // after the last member below.
    if (pager.group >= groups.size()) {
      pager.done = true;
      return;
    }
    ctx.con.printf("     %s\n", groups[pager.group].label.c_str());
    pager.heading_due = false;
    pager.slot = groups[pager.group].first;
    return;
  }
  show_dir_line(ctx, table, order[pager.slot]);
  const type_group& g = groups[pager.group];
  if (pager.slot + 1 < g.first + g.count) {
    ++pager.slot;
    return;
  }
  ++pager.group;
  pager.heading_due = true;
  // Ending here, not on the next call, avoids a needless --More-- when the last member fills the
  // page: one group of 14 members takes exactly 15 lines with its heading.
  if (pager.group >= groups.size()) pager.done = true;
}

void show_pages(Context& ctx, const dir_table& table, const std::vector<type_group>& groups,
                const std::vector<std::size_t>& order) {
  list_pager pager;
  for (;;) {
    // Headings count as lines. A single group of 20 members shows its heading and 14 members, then
    // the other 6 on the next page without repeating the heading.
    for (int line = 0; line < PAGE_LINES && !pager.done; ++line) list_step(ctx, table, groups, order, pager);
    if (pager.done) return;
    ctx.con.printf("\n     --More--   ");
    press_any_key(ctx);
    show_op_header(ctx);
    show_list_heading(ctx);
  }
}

}  // namespace

void date_text(int64_t mtime, char* out, std::size_t size) {
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DosCalendar cal;
  if (!dos_calendar(mtime, cal)) {
    // Padded to 17 characters, the width of a normal result such as "Jan 05 09:30 1990", so the
    // volume column stays aligned.
    std::snprintf(out, size, "Date unknown     ");
    return;
  }
  // The month counts from 1, hence the - 1 for the array index.
  std::snprintf(out, size, "%s %02d %02d:%02d %04d", MONTHS[cal.month - 1], cal.day, cal.hour, cal.minute, cal.year);
}

// Flattens the groups into one sequence, in the same order as LIST shows them; each member carries
// its group's label, underscores already replaced by blanks, and its table index.
std::vector<listed_member> listing_order(const dir_table& table) {
  std::vector<std::size_t> order;
  std::vector<listed_member> members;
  for (const type_group& g : group_members(table, order)) {
    for (std::size_t k = g.first; k < g.first + g.count; ++k) members.push_back({g.label, order[k]});
  }
  return members;
}

void list_operation(Context& ctx) {
  show_op_header(ctx);
  show_list_heading(ctx);
  dir_table table;
  if (ctx.engine.tar_list(table, ctx.settings.disk_drive_number, nullptr) == -1) {
    report_engine_failure(ctx);
  } else {
    std::vector<std::size_t> order;
    std::vector<type_group> groups = group_members(table, order);
    show_pages(ctx, table, groups, order);
    // show_pages prints nothing for an empty list, so this is then the only line. A diskette
    // holding only entries without a name gets it too.
    if (groups.empty()) ctx.con.printf("     The diskette contains no files\n");
  }
  end_operation(ctx);
}

}  // namespace marlock
