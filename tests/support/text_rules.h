// The text rules as python3 reads them from their description, not from the
// program's code: the text test of both forms, the PC form of analyser text
// and the analyser form of PC text. A test hands it files and compares the
// program's answers with its own.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace marlock::test {

// "RULES SRC OUT NAME..." prints, for each file SRC/NAME, whether it is PC
// text and whether it is analyser text ("1 0"), and writes its analyser form
// to OUT/NAME.analyser and its PC form to OUT/NAME.pc.
inline const char* const TEXT_RULES_PY = R"PY(import os, sys

LIMIT, LINES, CR, LF = 132, 100, 13, 10

# One line from i: its length, or None at the end of the bytes before the
# line ended. A PC line ends in CR LF; a CR with anything else counts 2 and
# takes that byte with it. An analyser line ends in LF. Counting stops once
# past the limit.
def line(d, i, form):
    count = 0
    while True:
        if count > LIMIT:
            return count, i
        if i >= len(d):
            return None, i
        c = d[i]
        i += 1
        if form == 1:
            if c == LF:
                return count, i
            count += 1
        elif c == CR:
            if i < len(d) and d[i] == LF:
                return count, i + 1
            i = min(i + 1, len(d))
            count += 2
        else:
            count += 1

def is_text(d, form):
    good, i = 0, 0
    while good < LINES:
        n, i = line(d, i, form)
        if n is None:
            break
        if n > LIMIT:
            return 0
        good += 1
    return 1 if good > 0 else 0

def analyser_form(d):
    z = d.find(b'\x1a')
    return (d if z < 0 else d[:z]).replace(b'\r\n', b'\n')

def pc_form(d):
    return d.replace(b'\n', b'\r\n')

src, out = sys.argv[1], sys.argv[2]
for name in sys.argv[3:]:
    d = open(os.path.join(src, name), 'rb').read()
    print(is_text(d, 0), is_text(d, 1))
    open(os.path.join(out, name + '.analyser'), 'wb').write(analyser_form(d))
    open(os.path.join(out, name + '.pc'), 'wb').write(pc_form(d))
)PY";

// What the rules say of one file.
struct TextVerdict {
  int pc_text = 0;        // the text test, PC form
  int analyser_text = 0;  // the text test, analyser form
  std::string analyser;   // its analyser form (as PC text converted)
  std::string pc;         // its PC form (as analyser text converted)
};

// The verdicts on the files src/NAME, worked out in scratch.
inline std::vector<TextVerdict> text_rules(const std::string& scratch, const std::string& src,
                                           const std::vector<std::string>& names) {
  std::string script = scratch + "/text_rules.py";
  std::string out = scratch + "/rules";
  write_file(script, TEXT_RULES_PY);
  std::string cmd = "rm -rf '" + out + "' && mkdir '" + out + "' && python3 '" + script + "' '" + src + "' '" + out + "'";
  for (const std::string& n : names) cmd += " '" + n + "'";
  std::string printed;
  EXPECT_EQ(run_shell(cmd, &printed), 0);
  std::vector<TextVerdict> verdicts;
  std::size_t at = 0;
  for (const std::string& n : names) {
    TextVerdict v;
    if (at + 4 <= printed.size()) {
      v.pc_text = printed[at] - '0';
      v.analyser_text = printed[at + 2] - '0';
    }
    at += 4;
    v.analyser = read_file(out + "/" + n + ".analyser");
    v.pc = read_file(out + "/" + n + ".pc");
    verdicts.push_back(v);
  }
  EXPECT_EQ(printed.size(), 4 * names.size());
  return verdicts;
}

}  // namespace marlock::test
