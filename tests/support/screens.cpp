/*
 * Joins expected screens into a batch log and cuts a log back into screens, with SEPARATOR as the
 * boundary both ways.
 */
#include "support/screens.h"

namespace marlock::test {

std::string whole_run(const std::vector<std::pair<std::string, std::string>>& operations) {
  std::string log = screen_title();
  for (const auto& [choice, screen] : operations) log += menu_screen(choice) + screen_header() + screen;
  return log + menu_screen("13") + SEPARATOR;
}

std::vector<std::string> batch_screens(const std::string& out) {
  std::vector<std::string> screens;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = out.find(SEPARATOR, start);
    // A log that starts with SEPARATOR yields an empty first entry.
    screens.push_back(out.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + SEPARATOR.size();
  }
  return screens;
}

std::string screen_with(const std::string& out, const std::string& text, int n) {
  for (const std::string& s : batch_screens(out)) {
    // n counts down on matching screens only, so n = 1 passes over the first match and returns the
    // second.
    if (s.find(text) != std::string::npos && n-- == 0) return s;
  }
  return "";
}

}  // namespace marlock::test
