// The program's look on an 80-column text screen: framed boxes of code page
// 437 line characters, new screens, and the -C colours.
#include "frontend/screen.h"

#include <cstdio>
#include <cstring>

namespace marlock {

namespace {

constexpr const char* PRODUCT_TITLE = "ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY";
constexpr const char* SEPARATOR =
    "================================================================================";
constexpr int ROW_SIZE = 81;
constexpr int BOX_LEFT = 10;   // blanks before the box
// The frame's two sides bring this to 60 columns, so the box covers columns 10 to 69 and its row
// needs 71 of the ROW_SIZE bytes.
constexpr int BOX_INNER = 58;  // columns inside the frame
constexpr int TITLE_ROWS = 11;

enum BoxRow { TOP_BORDER, SIDE_ROW, BOTTOM_BORDER };

// A 70-character box row: 10 blanks, then the frame's 60 characters.
void build_box_row(char* row, BoxRow kind) {
  // Both arrays are indexed by BoxRow, so their order must follow the enumerators: top, side,
  // bottom.
  static constexpr char LEFT[] = {'\xC9', '\xBA', '\xC8'};
  static constexpr char RIGHT[] = {'\xBB', '\xBA', '\xBC'};
  char fill = kind == SIDE_ROW ? ' ' : '\xCD';
  std::memset(row, ' ', BOX_LEFT);
  row[BOX_LEFT] = LEFT[kind];
  std::memset(row + BOX_LEFT + 1, fill, BOX_INNER);
  row[BOX_LEFT + 1 + BOX_INNER] = RIGHT[kind];
  row[BOX_LEFT + BOX_INNER + 2] = '\0';
}

void print_rows(Context& ctx, char (*rows)[ROW_SIZE], int count) {
  for (int i = 0; i < count; ++i) {
    // The rows hold code page 437 bytes, so they go through write_cp437; only the line end is
    // plain printf.
    ctx.con.write_cp437(rows[i]);
    ctx.con.printf("\n");
  }
}

struct NamedColours {
  const char* lower;
  const char* upper;
  long text;
  long background;
};

// Colours are palette values with red in the low byte, green in the middle and blue in the high
// one, each from 0 to 0x3F.
constexpr NamedColours NAMED_COLOURS[] = {
    {"blue", "BLUE", 0x3F3F15, 0x2A0000},       {"gray", "GRAY", 0x3F3F3F, 0x151515},
    {"red", "RED", 0x2A2A2A, 0x00002A},         {"yellow", "YELLOW", 0x153F3F, 0x151515},
    {"cyan", "CYAN", 0x3F3F3F, 0x2A2A00},       {"magenta", "MAGENTA", 0x3F3F3F, 0x2A002A},
    {"brown", "BROWN", 0x3F3F3F, 0x00152A},     {"green", "GREEN", 0x153F3F, 0x002A00},
};

// The text and background values that colour_name asks for.
void colours_for_name(const char* name, long& text, long& background) {
  for (const NamedColours& n : NAMED_COLOURS) {
    // Only all-lower or all-upper spellings match. "Blue" falls through to the letter rule below:
    // B gives a bright blue text, and l, which is no colour letter, leaves the background alone.
    if (std::strcmp(name, n.lower) == 0 || std::strcmp(name, n.upper) == 0) {
      text = n.text;
      background = n.background;
      return;
    }
  }
  // The first letter picks the text and the second the background. "default" ends here too:
  // neither d nor e is a colour letter, so both stay COLOUR_NONE.
  text = name[0] != '\0' ? colour_letter_value(name[0]) : COLOUR_NONE;
  background = name[0] != '\0' && name[1] != '\0' ? colour_letter_value(name[1]) : COLOUR_NONE;
}

}  // namespace

void new_screen(Context& ctx) {
  // Batch output is a log, so a separator line marks the new screen and earlier text is kept.
  if (ctx.settings.batch_mode != 0) ctx.con.printf("\n\n%s\n", SEPARATOR);
  else ctx.con.clear_screen();
}

void centre_in_row(const char* text, char* row) {
  std::size_t len = std::strlen(text);
  if (len > static_cast<std::size_t>(BOX_INNER)) len = BOX_INNER;
  // The longest text, 58 characters, starts at column 40 - 29 = 11, just inside the left frame. No
  // terminator is copied, so the rest of the row and its right frame survive.
  std::memcpy(row + 40 - len / 2, text, len);
}

void show_title(Context& ctx) {
  char rows[TITLE_ROWS][ROW_SIZE];
  build_box_row(rows[0], TOP_BORDER);
  for (int i = 1; i < TITLE_ROWS - 1; ++i) build_box_row(rows[i], SIDE_ROW);
  build_box_row(rows[TITLE_ROWS - 1], BOTTOM_BORDER);
  centre_in_row("MARLOCK", rows[2]);
  centre_in_row(PRODUCT_TITLE, rows[4]);
  centre_in_row("Version 1.1", rows[5]);
  new_screen(ctx);
  ctx.con.printf("\n\n\n");
  print_rows(ctx, rows, TITLE_ROWS);
  ctx.con.printf("\n\n\n");
}

void show_op_header(Context& ctx) {
  char rows[3][ROW_SIZE];
  build_box_row(rows[0], TOP_BORDER);
  build_box_row(rows[1], SIDE_ROW);
  build_box_row(rows[2], BOTTOM_BORDER);
  centre_in_row(PRODUCT_TITLE, rows[1]);
  new_screen(ctx);
  ctx.con.printf("\n");
  print_rows(ctx, rows, 3);
}

void set_screen_colours(Context& ctx) {
  long text = COLOUR_NONE;
  long background = COLOUR_NONE;
  colours_for_name(ctx.settings.colour_name, text, background);
  // Equal values mean either that no colour was asked for or that text and background would be the
  // same, as with "kk", and nothing could be read.
  if (text == background) return;
  if (text != COLOUR_NONE) ctx.con.set_palette(7, text);
  if (background != COLOUR_NONE) ctx.con.set_palette(0, background);
}

void restore_screen_colours(Context& ctx) {
  // With the default name no palette entry was changed, so there is nothing to put back.
  if (std::strcmp(ctx.settings.colour_name, "default") == 0) return;
  ctx.con.set_palette(7, 0x2A2A2A);
  ctx.con.set_palette(0, 0x000000);
  ctx.con.reset_attributes();
}

// Case matters: a capital gives the brighter shade, as b is 0x2A0000 and B is 0x3F1515.
long colour_letter_value(char c) {
  switch (c) {
    case 'k': return 0x000000;
    case 'b': return 0x2A0000;
    case 'g': return 0x002A00;
    case 'c': case 't': return 0x2A2A00;
    case 'r': return 0x00002A;
    case 'm': case 'p': return 0x2A002A;
    case 'y': return 0x00152A;
    case 'w': return 0x2A2A2A;
    case 'K': return 0x151515;
    case 'B': return 0x3F1515;
    case 'G': return 0x153F15;
    case 'C': case 'T': return 0x3F3F15;
    case 'R': return 0x15153F;
    case 'M': case 'P': return 0x3F153F;
    case 'Y': return 0x153F3F;
    case 'W': return 0x3F3F3F;
    default: return COLOUR_NONE;
  }
}

}  // namespace marlock
