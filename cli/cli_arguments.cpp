// Splits our long options from the engine's option words and checks their values.
#include "cli/cli_arguments.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <utility>

#include "base/utf.h"
#include "screensaver/option_parser.h"

namespace zorbinax {
namespace {

constexpr int kMinMapWidth = 16;
constexpr int kMinMapHeight = 64;  // room for the legend band and some map rows
constexpr int kMaxMapSide = 8192;

bool ParseSide(std::string_view text, int minimum, int* side) {
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, *side);
  return status == std::errc() && stop == end && *side >= minimum && *side <= kMaxMapSide;
}

bool ParseMapSize(std::string_view text, CliArguments* arguments) {
  const size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  return ParseSide(text.substr(0, cross), kMinMapWidth, &arguments->MapWidth) &&
         ParseSide(text.substr(cross + 1), kMinMapHeight, &arguments->MapHeight);
}

// "FILE" or "FILE=X:" (a drive letter from C: to Z:); a FILE may hold "=" itself.
bool ParseImage(std::string_view text, ImageDriveSpec* image) {
  image->hostPath = std::string(text);
  image->drive.clear();
  const size_t equals = text.rfind('=');
  if (equals == std::string_view::npos) return !text.empty();
  const std::string_view drive = text.substr(equals + 1);
  const bool namesDrive =
      drive.size() == 2 && drive[1] == ':' && std::isalpha(static_cast<unsigned char>(drive[0]));
  if (!namesDrive) return true;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  if (letter < 'C' || equals == 0) return false;
  image->hostPath = std::string(text.substr(0, equals));
  image->drive = std::string(1, letter) + ":";
  return true;
}

using ValueSetter = std::function<bool(std::string_view, CliArguments*)>;

// An option whose value is a file name stored as it stands.
ValueSetter FileName(std::string CliArguments::*field) {
  return [field](std::string_view value, CliArguments* arguments) {
    arguments->*field = std::string(value);
    return !value.empty();
  };
}

bool AddImage(std::string_view value, CliArguments* arguments) {
  ImageDriveSpec image;
  if (!ParseImage(value, &image)) return false;
  arguments->Images.push_back(image);
  return true;
}

const std::map<std::string, ValueSetter, std::less<>>& ValueOptions() {
  static const std::map<std::string, ValueSetter, std::less<>> options = {
      {"--machine", FileName(&CliArguments::MachineFile)},
      {"--image", AddImage},
      {"--map", FileName(&CliArguments::MapAfter)},
      {"--map-before", FileName(&CliArguments::MapBefore)},
      {"--map-size", ParseMapSize},
      {"--json", FileName(&CliArguments::JsonFile)},
  };
  return options;
}

bool ParseFlag(std::string_view name, CliArguments* arguments) {
  if (name == "--dry-run") return arguments->DryRun = true;
  if (name == "--recover") return arguments->Recover = true;
  if (name == "--quiet") return arguments->Quiet = true;
  if (name == "--help") return arguments->Help = true;
  return false;
}

}  // namespace

bool ParseCliArguments(const std::vector<std::string>& words, CliArguments* arguments,
                       std::string* error) {
  std::vector<std::u16string> engineWords;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::u16string engineWord = FromUtf8(word);
    if (IsOptionWithValue(engineWord)) {
      engineWords.push_back(std::move(engineWord));
      if (i + 1 < words.size()) engineWords.push_back(FromUtf8(words[++i]));
      continue;
    }
    if (word.size() <= 2 || word.compare(0, 2, "--") != 0) {
      if (word != "--") engineWords.push_back(std::move(engineWord));
      continue;
    }
    const size_t equals = word.find('=');
    const std::string_view name = std::string_view(word).substr(0, equals);
    if (ParseFlag(name, arguments) && equals == std::string::npos) continue;
    const auto option = ValueOptions().find(name);
    if (option == ValueOptions().end()) {
      *error = "unknown option " + word;
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      *error = "option " + std::string(name) + " needs a value";
      return false;
    }
    if (!option->second(value, arguments)) {
      *error = "invalid value for " + std::string(name) + ": \"" + value + "\"";
      return false;
    }
  }
  if (!arguments->MachineFile.empty() && !arguments->Images.empty()) {
    *error = "--machine and --image cannot be combined (describe the images in the machine file)";
    return false;
  }
  arguments->Engine = ParseOptions(engineWords);
  return true;
}

std::string UsageText() {
  return "Usage: zorbinax [OPTIONS] [PATH...]\n"
         "Analyses and defragments volumes, without a path every fixed drive.\n"
         "\n"
         "Engine options (as in the screen saver's option string):\n"
         "  -a N          action 1 to 11 (default 3: defragment and fast optimize;\n"
         "                1 analyse only)\n"
         "  -s N          speed, 1 to 100 percent (default 100)\n"
         "  -f N          free space to keep, 0 to 100 percent (default 1)\n"
         "  -d N          message level 0 to 6 (default 1)\n"
         "  -l FILE       also write the run log to FILE (with time stamps)\n"
         "  -e MASK       exclude the items matching MASK (repeatable)\n"
         "  -u MASK       treat the items matching MASK as space hogs (repeatable)\n"
         "\n"
         "Machine:\n"
         "  --machine FILE      the machine described by FILE (wins over ZORBINAX_MACHINE)\n"
         "  --image FILE[=X:]   a FAT image or unmounted device as drive X: (default: the\n"
         "                      next free letter from C:); repeatable\n"
         "  --dry-run           never write an image: changes stay in memory\n"
         "  --recover           only finish what an interrupted run left on the images\n"
         "                      (every open does this first) and run nothing\n"
         "\n"
         "Output:\n"
         "  --map FILE.png         the cluster map at the end of each volume\n"
         "  --map-before FILE.png  the cluster map right after the analysis\n"
         "                         (several volumes: FILE-<drive>.png)\n"
         "  --map-size WxH         size of the maps (default 1024x768)\n"
         "  --json FILE            statistics and item lists of each volume\n"
         "  --quiet                no progress on standard error\n"
         "  --help                 this text\n"
         "\n"
         "Ctrl-C stops after the move under way; a second Ctrl-C ends at once.\n"
         "Exit status: 0 every volume ran, 1 an error was reported, 2 usage error,\n"
         "130 stopped.\n";
}

}  // namespace zorbinax
