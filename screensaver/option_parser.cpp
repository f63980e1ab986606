// The two passes over the option words, every check and message text.
#include "screensaver/option_parser.h"

#include <optional>

#include "base/utf.h"
#include "screensaver/number_text.h"
#include "screensaver/own_paths.h"

namespace zorbinax {
namespace {

// Kind only picks the wording in NotSpecifiedMessage; how a value is applied is decided by Letter
// in ApplyValue.
enum class ValueKind { Number, FileName, Mask };

struct OptionRule {
  char16_t Letter;
  ValueKind Kind;
};

// The order in which a word is compared with the options.
constexpr OptionRule kOptions[] = {{u'a', ValueKind::Number},   {u's', ValueKind::Number},
                                   {u'f', ValueKind::Number},   {u'd', ValueKind::Number},
                                   {u'l', ValueKind::FileName}, {u'e', ValueKind::Mask},
                                   {u'u', ValueKind::Mask}};

std::string OptionName(char16_t letter) {
  return std::string("-") + static_cast<char>(letter);
}

std::string NotSpecifiedMessage(const OptionRule& option) {
  const char* what = option.Kind == ValueKind::Number     ? "a number"
                     : option.Kind == ValueKind::FileName ? "a filename"
                                                          : "a mask";
  return std::string("Error: you have not specified ") + what + " after the \"" +
         OptionName(option.Letter) + "\" commandline option.";
}

std::string InvalidNumberMessage(char16_t letter) {
  return "Error: the number after the \"" + OptionName(letter) +
         "\" commandline option is invalid.";
}

// A whole-number option: its range, the field it sets (value + Offset) and the value that
// field takes when the number is bad.
struct IntegerOption {
  char16_t Letter;
  int32_t Low;
  int32_t High;
  // Added to a valid value only: "-a 3" stores 2, so the accepted 1 to 11 become actions 0 to 10.
  int32_t Offset;
  // Stored as it stands, without Offset: a bad "-a 0" gives Action 2, the same as "-a 3".
  int32_t Fallback;
  int32_t EngineOptions::*Field;
};

constexpr IntegerOption kIntegerOptions[] = {{u'a', 1, 11, -1, 2, &EngineOptions::Action},
                                             {u's', 1, 100, 0, 100, &EngineOptions::SpeedPercent},
                                             {u'd', 0, 6, 0, 1, &EngineOptions::DebugLevel}};

// False when the number is bad; the option then takes its fallback.
bool ApplyInteger(const IntegerOption& option, std::u16string_view text, EngineOptions* options) {
  // A text without digits reads as 0 and trailing characters are ignored. So "-a x" fails on Low
  // 1, "-d x" passes as level 0, and "-s 50abc" gives 50.
  const std::optional<int32_t> value = ParseInteger32(text);
  const bool valid = value.has_value() && *value >= option.Low && *value <= option.High;
  options->*option.Field = valid ? *value + option.Offset : option.Fallback;
  return valid;
}

bool ApplyFreeSpace(std::u16string_view text, EngineOptions* options) {
  const double value = ParseReal(text);
  // Both ends count as valid, and a text without digits is a valid 0. "-f 250" stores 1.0 and
  // makes ApplyNumber add a message.
  const bool valid = value >= 0.0 && value <= 100.0;
  options->FreeSpacePercent = valid ? value : 1.0;
  return valid;
}

void ApplyNumber(char16_t letter, std::u16string_view text, EngineOptions* options) {
  bool valid = true;
  if (letter == u'f') valid = ApplyFreeSpace(text, options);
  // The letter f has no entry in kIntegerOptions, so this loop leaves the result of ApplyFreeSpace
  // alone.
  for (const IntegerOption& option : kIntegerOptions) {
    if (option.Letter == letter) valid = ApplyInteger(option, text, options);
  }
  if (!valid) options->Messages.push_back(InvalidNumberMessage(letter));
}

void ApplyValue(const OptionRule& option, std::u16string_view value, EngineOptions* options) {
  switch (option.Letter) {
    case u'l':
      // The message count at this moment fixes the place of the change among the errors: after two
      // messages MessagesBefore is 2, and a later error belongs to the new log.
      options->LogPathChanges.push_back(
          {options->Messages.size(), std::u16string(value.substr(0, kMaxOwnPathLength))});
      return;
    case u'e':
      options->ExcludeMasks.emplace_back(value);
      return;
    case u'u':
      options->SpaceHogArgs.emplace_back(value);
      return;
    default:
      ApplyNumber(option.Letter, value, options);
      return;
  }
}

bool IsExactOption(std::u16string_view word, char16_t letter) {
  return word.size() == 2 && word[0] == u'-' && word[1] == letter;
}

// The attached form of -d is taken only as -d0 to -d6; any other -d... is not -d at all.
bool IsAttachedForm(std::u16string_view word, char16_t letter) {
  if (word.size() < 2 || word[0] != u'-' || word[1] != letter) return false;
  if (letter != u'd') return true;
  return word.size() == 3 && word[2] >= u'0' && word[2] <= u'6';
}

// Handles the word at index, which may consume the next word; returns the next index.
size_t ParseOneWord(const std::vector<std::u16string>& words, size_t index,
                    EngineOptions* options) {
  const std::u16string& word = words[index];
  for (const OptionRule& option : kOptions) {
    // The exact form must be tested before the attached one, because IsAttachedForm also accepts a
    // bare "-a" and would apply an empty value instead of taking the next word.
    if (IsExactOption(word, option.Letter)) {
      // An option that stands last has no value to take: it raises a message and its field keeps
      // what it held.
      if (index + 1 >= words.size()) {
        options->Messages.push_back(NotSpecifiedMessage(option));
        return index + 1;
      }
      // The next word is the value even when it looks like an option. In "-a -s" the text "-s"
      // reads as 0, which is out of range for -a, and -s itself is never applied.
      ApplyValue(option, words[index + 1], options);
      return index + 2;
    }
    if (IsAttachedForm(word, option.Letter)) {
      ApplyValue(option, std::u16string_view(word).substr(2), options);
      return index + 1;
    }
  }
  // Words without a leading dash raise nothing here, since PathWords collects them in the second
  // pass. Empty words are dropped by both.
  if (!word.empty() && word[0] == u'-') {
    options->Messages.push_back("Error: commandline option not recognised: " + ToUtf8(word));
  }
  return index + 1;
}

}  // namespace

bool IsOptionWithValue(std::u16string_view word) {
  for (const OptionRule& option : kOptions) {
    if (IsExactOption(word, option.Letter)) return true;
  }
  return false;
}

std::vector<std::u16string> PathWords(const std::vector<std::u16string>& words) {
  std::vector<std::u16string> paths;
  for (size_t index = 0; index < words.size(); ++index) {
    const std::u16string& word = words[index];
    if (IsOptionWithValue(word)) {
      // Steps over the value, and the loop's own increment then moves on. This has to match the
      // two-word step in ParseOneWord, or a value would be taken for a path: "-a 3 /data" gives
      // only "/data".
      ++index;
    } else if (!word.empty() && word[0] != u'-') {
      paths.push_back(word);
    }
  }
  return paths;
}

EngineOptions ParseOptions(const std::vector<std::u16string>& words) {
  EngineOptions options;
  // ParseOneWord returns an index greater than the one it got, so the loop ends after the last
  // word.
  for (size_t index = 0; index < words.size();) index = ParseOneWord(words, index, &options);
  options.Paths = PathWords(words);
  return options;
}

}  // namespace zorbinax
