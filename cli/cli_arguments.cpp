// Splits our long options from the engine's option words, sorts the positional words into images
// and paths, and checks the values.
#include "cli/cli_arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <utility>

#include "base/host_file.h"
#include "base/utf.h"
#include "screensaver/option_parser.h"
#include "screensaver/own_paths.h"

#ifndef ZORBINAX_VERSION
// Used when the build defines no version. It must be a string literal, because VersionText joins
// it to its neighbours at compile time.
#define ZORBINAX_VERSION "0"
#endif

namespace zorbinax {
namespace {

constexpr int kMinMapWidth = 16;
constexpr int kMinMapHeight = 64;  // room for the legend band and some map rows
constexpr int kMaxMapSide = 8192;

// Accepts a plain decimal number that fills the whole text and lies from minimum to kMaxMapSide,
// both included. An empty text and a number too large for int fail through status, "768px" through
// stop. A number outside the range is still stored in *side before the result is false, so after a
// failure the value must not be used.
bool ParseSide(std::string_view text, int minimum, int* side) {
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, *side);
  return status == std::errc() && stop == end && *side >= minimum && *side <= kMaxMapSide;
}

bool ParseMapSize(std::string_view text, CliArguments* arguments) {
  // Splits at the first lower-case x: "1024x768" gives 1024 and 768. "10x20x30" fails, since
  // "20x30" is no number, and so does "1024X768", which has no x to split at.
  const size_t cross = text.find('x');
  if (cross == std::string_view::npos) return false;
  return ParseSide(text.substr(0, cross), kMinMapWidth, &arguments->MapWidth) &&
         ParseSide(text.substr(cross + 1), kMinMapHeight, &arguments->MapHeight);
}

// "FILE" or "FILE=X:" (a drive letter from C: to Z:); a FILE may hold "=" itself.
bool ParseImage(std::string_view text, ImageDriveSpec* image) {
  // Starts with the whole text as the file and no drive; the lines below change that only when a
  // drive really follows the last equals sign.
  image->hostPath = std::string(text);
  image->drive.clear();
  // The search runs from the end because the file name may contain the sign: "a=b.img=d:" becomes
  // file "a=b.img" on drive "D:".
  const size_t equals = text.rfind('=');
  if (equals == std::string_view::npos) return !text.empty();
  const std::string_view drive = text.substr(equals + 1);
  // The cast matters for bytes above 127, which a signed char would hand to isalpha as negative
  // values, with undefined behaviour.
  const bool namesDrive =
      drive.size() == 2 && drive[1] == ':' && std::isalpha(static_cast<unsigned char>(drive[0]));
  // In "data=old.img" the part after the sign is no drive, so the whole text stays the file name.
  if (!namesDrive) return true;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  // A: and B: are refused instead of being taken as part of the name, and "=D:" is refused because
  // no file is left before the sign.
  if (letter < 'C' || equals == 0) return false;
  image->hostPath = std::string(text.substr(0, equals));
  image->drive = std::string(1, letter) + ":";
  return true;
}

using ValueSetter = std::function<bool(std::string_view, CliArguments*)>;

// An option whose value is a file name stored as it stands.
ValueSetter FileName(std::string CliArguments::*field) {
  // The lambda copies the member pointer, so it remains valid after FileName returns. A repeated
  // option overwrites the earlier value, and an empty one, as in "--json=", is stored but reported
  // as invalid.
  return [field](std::string_view value, CliArguments* arguments) {
    arguments->*field = std::string(value);
    return !value.empty();
  };
}

// Repeated images add up in the order given, unlike the file name options, where the last one
// wins. An image that fails to parse is not added.
bool AddImage(std::string_view value, CliArguments* arguments) {
  ImageDriveSpec image;
  if (!ParseImage(value, &image)) return false;
  arguments->Images.push_back(image);
  return true;
}

const std::map<std::string, ValueSetter, std::less<>>& ValueOptions() {
  // Built once, on the first call. The transparent std::less<> lets find take a string_view
  // without making a std::string from it.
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

// Long flags and the short forms of ours that the option string does not know.
bool ParseFlag(std::string_view name, CliArguments* arguments) {
  // Each assignment yields true, which is at the same time the answer that the word was known.
  if (name == "--dry-run" || name == "-n") return arguments->DryRun = true;
  if (name == "--recover") return arguments->Recover = true;
  if (name == "--quiet") return arguments->Quiet = true;
  if (name == "--help" || name == "-h") return arguments->Help = true;
  if (name == "--version" || name == "-V") return arguments->Version = true;
  return false;
}

// A path inside the machine: "C:", "C:\dir", "\\?\Volume{...}\".
bool IsMachinePath(std::string_view word) {
  // Two characters decide, so "C:" and "c:/dir" are machine paths, and so is a host file called
  // "a:b.img"; such a file can still be given with --image.
  const bool driveLetter =
      word.size() >= 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0]));
  return driveLetter || word.starts_with('\\');
}

std::u16string WithBackslashes(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

// A positional word: a path of the machine, or a host file or block device taken as an image.
bool AddPositional(const std::string& word, CliArguments* arguments,
                   std::vector<std::u16string>* paths, std::string* error) {
  if (word.empty()) return true;  // the option string skips empty words too
  if (IsMachinePath(word)) {
    paths->push_back(FromUtf8(word));
    return true;
  }
  std::string ignored;
  // Only the kind matters here; the messages below are worded for the command line, so the text
  // the call hands back is dropped.
  const HostFileKind kind = HostFileKindOf(word, &ignored);
  if (kind == HostFileKind::Missing) {
    *error = "'" + word + "' does not exist: name an existing image with --image FILE (or as a " +
             "path), or a volume such as C:\\";
    return false;
  }
  if (kind != HostFileKind::Regular && kind != HostFileKind::BlockDevice) {
    *error = "'" + word + "' is neither an image file nor a block device";
    return false;
  }
  // The empty drive marks an image without a letter of its own, just as ParseImage leaves it for a
  // FILE without "=X:".
  arguments->Images.push_back({word, ""});
  return true;
}

// The value of an engine option written as two words; false when it is a detached "--...".
bool TakeEngineValue(const std::string& option, const std::string& value, std::string* error) {
  // Stops "-e --json" from taking --json as the mask. The attached form "-e--json" does not come
  // through here and is kept as meant, and a value with a single dash, as in "-e -x", passes too.
  if (!value.starts_with("--")) return true;
  *error = "option " + option + " needs a value (\"" + value + "\" looks like an option; write " +
           option + value + " if it is meant)";
  return false;
}

bool ParseLongOption(const std::vector<std::string>& words, size_t* i, CliArguments* arguments,
                     std::string* error) {
  const std::string& word = words[*i];
  const size_t equals = word.find('=');
  // Without an equals sign the position is npos and the substring is the whole word, so one lookup
  // serves "--map FILE" and "--map=FILE".
  const std::string_view name = std::string_view(word).substr(0, equals);
  // Flags take no value: "--quiet=1" skips this test, is not among the value options either, and
  // ends as an unknown option.
  if (equals == std::string::npos && ParseFlag(name, arguments)) return true;
  const auto option = ValueOptions().find(name);
  if (option == ValueOptions().end()) {
    *error = "unknown option " + word;
    return false;
  }
  std::string value;
  if (equals != std::string::npos) {
    // The first equals sign separates, so in "--image=a.img=D:" the value is "a.img=D:", whose own
    // sign ParseImage handles. "--map=" gives an empty value, which the setter then refuses.
    value = word.substr(equals + 1);
  } else if (*i + 1 < words.size() && !words[*i + 1].starts_with("--")) {
    // Moves the caller's index as well, so that its loop does not read the value again as a word
    // of its own.
    value = words[++*i];
  } else {
    *error = "option " + std::string(name) + " needs a value";
    // A following word means that it was passed over for its leading dashes, so the message adds
    // how to attach it; at the end of the line there is nothing to attach.
    if (*i + 1 < words.size())
      *error += " (write " + std::string(name) +
                "=VALUE for one that "
                "begins with --)";
    return false;
  }
  if (!option->second(value, arguments)) {
    *error = "invalid value for " + std::string(name) + ": \"" + value + "\"";
    return false;
  }
  return true;
}

}  // namespace

// Sorts the words in one pass, then runs the checks that need all of them, and only then parses
// the engine's options. On false *error says why, and *arguments may be partly filled and should
// not be used. True does not mean that the engine options are sound: their complaints are left in
// Engine.Messages for the caller to look at.
bool ParseCliArguments(const std::vector<std::string>& words, CliArguments* arguments,
                       std::string* error) {
  arguments->Words = words;
  std::vector<std::u16string> engineWords;
  std::vector<std::u16string> paths;
  // A bad positional word is reported only when the engine options are sound: after "-A 3" the
  // mistyped option is the news, not that there is no file "3".
  std::string positionalError;
  std::string logValue;  // the last -l as given: the option parser cuts it to the log path's limit
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // After "--" even a word such as "-x.img" is positional.
    if (optionsEnded || !word.starts_with('-')) {
      // Keeps the first bad word's message; once there is one, later positional words are not
      // examined, since the call can no longer give a usable set of images and paths.
      if (positionalError.empty()) AddPositional(word, arguments, &paths, &positionalError);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // Our flags are tried before the engine's, so -n, -h and -V never reach its option parser.
    if (ParseFlag(word, arguments)) continue;
    // An engine option standing alone takes the next word with it. Both are passed on as two
    // words, so that "3" in "-a 3" is not taken for an image.
    if (IsOptionWithValue(FromUtf8(word))) {
      engineWords.push_back(FromUtf8(word));
      if (i + 1 == words.size()) continue;  // the option parser reports the missing value
      if (!TakeEngineValue(word, words[i + 1], error)) return false;
      if (word == "-l") logValue = words[i + 1];
      engineWords.push_back(FromUtf8(words[++i]));
      continue;
    }
    // What is left with one dash is an engine option with its value attached, such as "-a3", or an
    // unknown one; both go to ParseOptions.
    if (!word.starts_with("--")) {
      // The attached form must update logValue too, or the length check below would miss it:
      // "-lrun.log" gives "run.log".
      if (word.starts_with("-l")) logValue = word.substr(2);
      engineWords.push_back(FromUtf8(word));
      continue;
    }
    if (!ParseLongOption(words, &i, arguments, error)) return false;
  }
  // Checked after the loop so that the order of the words makes no difference.
  if (!arguments->MachineFile.empty() && !arguments->Images.empty()) {
    *error = "--machine and images cannot be combined (describe the images in the machine file)";
    return false;
  }
  // Measured in UTF-16 units after the conversion, not in bytes: an é takes two bytes in the
  // argument but counts as one. Without -l the value is empty and passes.
  if (FromUtf8(logValue).size() > kMaxOwnPathLength) {
    // Cut, it would name another file.
    *error = "-l " + logValue + ": the log path is longer than " +
             std::to_string(kMaxOwnPathLength) + " characters";
    return false;
  }
  arguments->Engine = ParseOptions(engineWords);
  EngineOptions& engine = arguments->Engine;
  // With messages present the positional error is dropped and the function goes on to return true,
  // so the caller must look at Messages before it starts a run.
  if (!positionalError.empty() && engine.Messages.empty()) {
    *error = positionalError;
    return false;
  }
  for (std::u16string& path : paths) engine.Paths.push_back(WithBackslashes(std::move(path)));
  for (std::u16string& mask : engine.ExcludeMasks) mask = WithBackslashes(std::move(mask));
  for (std::u16string& mask : engine.SpaceHogArgs) mask = WithBackslashes(std::move(mask));
  // With several -l options the last one counts; without one LogFile keeps the value it had.
  if (!engine.LogPathChanges.empty())
    arguments->LogFile = ToUtf8(engine.LogPathChanges.back().Path);
  return true;
}

std::string VersionText() {
  // Adjacent literals join into one, so the fallback version prints "zorbinax 0 (engine Zorbinax
  // v3.16)".
  return "zorbinax " ZORBINAX_VERSION " (engine Zorbinax v3.16)\n";
}

std::string UsageText() {
  // One literal written in pieces, each line ending in its own \n. Nothing here is derived from
  // ValueOptions, ParseFlag or the map limits, so a new or changed option has to be entered by
  // hand. A backslash is doubled in the source and printed once.
  return "Usage: zorbinax [OPTIONS] [IMAGE | PATH]...\n"
         "Analyses, defragments and optimises FAT images, unmounted devices or the volumes\n"
         "of a machine. Without an image or path: every fixed, writable drive.\n"
         "\n"
         "Actions (-a N; every action analyses first), what each is for and costs:\n"
         "  1   analyse only: the report, summary and maps; moves nothing\n"
         "  2   defragment: makes fragmented files contiguous; moves only those files\n"
         "  3   defragment, then fill gaps with files that fit (default); more moves\n"
         "  4   the same as 3\n"
         "  5   forced fill: data to the start, free space in one block; fragments files\n"
         "  6   move up: data to the end, free space to the front; moves much\n"
         "  7   sort each zone (folders, files, space hogs) by name; moves nearly all\n"
         "  8   sort by size; moves nearly all\n"
         "  9   sort by last access, newest first; moves nearly all\n"
         "  10  sort by last change; moves nearly all\n"
         "  11  sort by creation time; moves nearly all\n"
         "\n"
         "Engine options (the letters and messages of the screen saver's option string):\n"
         "  -a N          the action above (default 3)\n"
         "  -s N          speed, 1 to 100 percent of the time at work (default 100)\n"
         "  -f N          free space to keep, 0 to 100 percent (default 1)\n"
         "  -d N          message level 0 to 6 (default 1; 3 also lists every move)\n"
         "  -l FILE       append the run log to FILE (version, date, command line, then\n"
         "                each entry with a time stamp); never an image, device or input\n"
         "  -e MASK       exclude the items matching MASK (repeatable)\n"
         "  -u MASK       treat the items matching MASK as space hogs (repeatable)\n"
         "\n"
         "Masks match the whole path inside the volume, such as C:\\Photos\\2026\\a.jpg,\n"
         "without regard to the case of A to Z: * is any run of characters (across folders\n"
         "too), ? exactly one, ?: at the start any drive; / is taken as \\. Examples:\n"
         "  -e '*\\Backups\\*'  -e '*.iso'  -u 'C:/Archive/*'\n"
         "\n"
         "Machine:\n"
         "  IMAGE               an existing FAT or NTFS image file or unmounted block device,\n"
         "                      as --image IMAGE would name it\n"
         "  --image FILE[=X:]   a FAT or NTFS image or unmounted device as drive X: (default:\n"
         "                      the next free letter from C:); repeatable\n"
         "  --machine FILE      the machine described by FILE (wins over ZORBINAX_MACHINE)\n"
         "  -n, --dry-run       never write an image: changes stay in memory\n"
         "  --recover           only finish what an interrupted run left on the images\n"
         "                      (every open does this first) and run nothing\n"
         "\n"
         "Output:\n"
         "  --map FILE.png         the cluster map at the end of each volume\n"
         "  --map-before FILE.png  the cluster map right after the analysis\n"
         "                         (several volumes: FILE-<drive>.png)\n"
         "  --map-size WxH         size of the maps (default 1024x768)\n"
         "  --json FILE            figures, summary and item lists of each volume, and the\n"
         "                         recovery notices\n"
         "  --quiet                only errors, recovery notices and each volume's\n"
         "                         summary; no progress\n"
         "  -h, --help             this text\n"
         "  -V, --version          the version\n"
         "Long options also take --name=VALUE; a value beginning with -- must be attached.\n"
         "-- ends the options. Output files are checked before anything is opened.\n"
         "\n"
         "Ctrl-C, a hang-up (SIGHUP), SIGTERM or a closed output pipe stop the run after\n"
         "the move under way; the volume is closed cleanly, the report still printed. A\n"
         "second Ctrl-C also skips the rest of the report, the maps and the JSON report\n"
         "(the summary still shows); it too waits for the move under way. A volume that\n"
         "may not be written (dirty, inconsistent, truncated, mounted, read-only) is\n"
         "analysed read-only, with the reason.\n"
         "\n"
         "Exit status: 0 every volume got the action asked for; 1 an error, a volume\n"
         "refused or only analysed, or no volume at all; 2 usage error (nothing touched);\n"
         "128 + the signal when stopped: 130 Ctrl-C, 129 hang-up, 141 closed pipe,\n"
         "143 SIGTERM.\n";
}

}  // namespace zorbinax
