// The diskette operations of the menu.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/context.h"
#include "tar/tar.h"

namespace marlock {

void list_operation(Context& ctx);
void write_operation(Context& ctx);
void read_operation(Context& ctx);
void delete_operation(Context& ctx);
void init_operation(Context& ctx);
void dir_operation(Context& ctx);
void format_operation(Context& ctx);

// The work of the operations after their questions, shared by the dialogue
// and the one-shot commands. Each reports as ctx's face does and is true
// when the job succeeded.

// WRITE of a PC file as disk_name, of the type at type_index in ft_table
// (-1 stores it without a type), over several diskettes when needed.
bool write_pc_file(Context& ctx, const char* pc_name, const char* disk_name, int type_index);

// How READ takes a member.
struct read_flags {
  tar_text_choice convert_text = TAR_TEXT_AS_IS;  // the type is text: converted while extracted
  bool untyped = false;  // no type: converted when its bytes are text
  bool announce = false; // the single-file read's progress text
};
// The flags of a member as it is stored: by its type's entry in ft_table
// (a type the table does not know is copied byte for byte).
read_flags member_read_flags(const Context& ctx, const dir_entry& entry);
// READ of a member into the PC file pc_name, every volume of it.
bool read_member(Context& ctx, const char* member, const char* pc_name, const read_flags& flags);
// The member name as stored: type, '/', name; the name alone when untyped.
void entry_member_name(const dir_entry& entry, char* out, std::size_t size);
// READ of every member into PC files named as READ of all files names them,
// in the directory dir ("" for the current one). keep_lf reads text types
// and text without a type with the analyser's line ends.
bool read_all_members(Context& ctx, const char* dir, bool keep_lf);
bool delete_member(Context& ctx, const char* member);

// A member in LIST's order: the heading of its group (the type as the list
// shows it, "{No Filetype}" without one) and its index in the table.
struct listed_member {
  std::string label;
  std::size_t index = 0;
};
// The members LIST shows, in its order: groups by label, names in order
// within each.
std::vector<listed_member> listing_order(const dir_table& table);
// "Mon DD HH:MM YYYY" in GMT, or "Date unknown     " for a time before 1980.
void date_text(int64_t mtime, char* out, std::size_t size);
// FORMAT's work: the diskette formatted and initialised.
bool format_diskette(Context& ctx);

}  // namespace marlock
