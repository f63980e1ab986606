// The letter rule and the X11 daemon forms of the screen-saver arguments.
#include "screensaver/saver_arguments.h"

#include <cctype>
#include <limits>

namespace zorbinax {
namespace {

// The handle after the letter: attached, after a colon or blanks, or the next argument.
uint64_t HandleAfterLetter(std::string_view rest, const std::vector<std::string>& arguments) {
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  // Text attached to the letter wins even when it is no number: "/p:12" gives 12, while "/pxy"
  // followed by "12" gives 0.
  if (!rest.empty()) return ParseWindowHandle(rest);
  return arguments.size() > 1 ? ParseWindowHandle(arguments[1]) : 0;
}

// The forms that need a window all end here, so a handle of 0 never leaves with a mode that would
// use it.
SaverArguments WithHandle(SaverMode mode, uint64_t handle) {
  if (handle == 0) return {SaverMode::Unknown, 0};
  return {mode, handle};
}

}  // namespace

uint64_t ParseWindowHandle(std::string_view text) {
  unsigned base = 10;
  // A bare "0x" is too short for the prefix, stays decimal and fails at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    // Tests before multiplying, so value never wraps: in decimal, 1844674407370955161 still takes
    // a final 5 but not a 6. One bad character or an overflow voids the whole text instead of
    // giving a partial handle.
    if (digit < 0 || value > (std::numeric_limits<uint64_t>::max() - digit) / base) return 0;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

SaverArguments ParseSaverArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {SaverMode::Setup, 0};
  const std::string_view first = arguments[0];
  // The daemon forms must be matched before the letter rule, which would see "r" or "w" and answer
  // Unknown.
  if (first == "-root" || first == "--root") return {SaverMode::Root, 0};
  if (first == "-window-id" || first == "--window-id") {
    return WithHandle(SaverMode::InWindow,
                      arguments.size() > 1 ? ParseWindowHandle(arguments[1]) : 0);
  }
  // Only the first letter counts, so "/S" and "-start" both mean FullScreen; a lone "/" has none
  // and opens the setup.
  const size_t letterAt = first.find_first_not_of(" -/");
  if (letterAt == std::string_view::npos) return {SaverMode::Setup, 0};
  const std::string_view rest = first.substr(letterAt + 1);
  switch (std::tolower(static_cast<unsigned char>(first[letterAt]))) {
    case 'c':
      return {SaverMode::Setup, 0};
    case 's':
      return {SaverMode::FullScreen, 0};
    case 'p':
    case 'l':
      return WithHandle(SaverMode::InWindow, HandleAfterLetter(rest, arguments));
    case 'a':
      return WithHandle(SaverMode::ChangePassword, HandleAfterLetter(rest, arguments));
    default:
      return {SaverMode::Unknown, 0};
  }
}

}  // namespace zorbinax
