// The Windows command-line splitting rules.
#include "screensaver/command_line_split.h"

namespace zorbinax {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// The first word by the program-name rule; position is left just after it.
std::u16string FirstWord(std::u16string_view text, size_t* position) {
  size_t at = 0;
  if (!text.empty() && text[0] == u'"') {
    const size_t close = text.find(u'"', 1);
    const size_t end = (close == std::u16string_view::npos) ? text.size() : close;
    *position = (close == std::u16string_view::npos) ? end : close + 1;
    return std::u16string(text.substr(1, end - 1));
  }
  while (at < text.size() && !IsBlank(text[at])) ++at;
  *position = at;
  return std::u16string(text.substr(0, at));
}

// Backslashes starting at position, followed or not by a quote, appended to word.
// Returns true when the run ended in a quote that toggles quoting.
bool AppendBackslashRun(std::u16string_view text, size_t* position, std::u16string* word) {
  size_t count = 0;
  while (*position < text.size() && text[*position] == u'\\') {
    ++count;
    ++*position;
  }
  const bool beforeQuote = *position < text.size() && text[*position] == u'"';
  if (!beforeQuote) {
    word->append(count, u'\\');
    return false;
  }
  word->append(count / 2, u'\\');
  if (count % 2 == 0) return true;
  *word += u'"';
  ++*position;
  return false;
}

// One ordinary word starting at position (not a blank); position is left just after it.
std::u16string NextWord(std::u16string_view text, size_t* position) {
  std::u16string word;
  bool inQuotes = false;
  while (*position < text.size()) {
    const char16_t c = text[*position];
    if (!inQuotes && IsBlank(c)) break;
    if (c == u'\\') {
      if (!AppendBackslashRun(text, position, &word)) continue;
    }
    if (text[*position] == u'"') {
      inQuotes = !inQuotes;
    } else {
      word += text[*position];
    }
    ++*position;
  }
  return word;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
  std::vector<std::u16string> words;
  if (text.empty()) return words;
  size_t position = 0;
  words.push_back(FirstWord(text, &position));
  for (;;) {
    while (position < text.size() && IsBlank(text[position])) ++position;
    if (position >= text.size()) break;
    words.push_back(NextWord(text, &position));
  }
  return words;
}

}  // namespace zorbinax
