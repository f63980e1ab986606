// The option string: every option, attached forms, checks, fallbacks and message texts.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "screensaver/command_line_split.h"
#include "screensaver/option_parser.h"

namespace zorbinax {
namespace {

// Runs command lines through SplitCommandLine and ParseOptions and compares every resulting field
// with a table row. The three helpers build the exact error texts, so a change of wording in the
// parser breaks the rows that use them. Two further tests cover what the table leaves out: how
// many messages preceded each log path change, and the length limit of a log path.
std::string Invalid(const char* option) {
  return std::string("Error: the number after the \"") + option +
         "\" commandline option is invalid.";
}

// The first argument carries its article, as in "a number" or "a mask".
std::string Missing(const char* what, const char* option) {
  return std::string("Error: you have not specified ") + what + " after the \"" + option +
         "\" commandline option.";
}

std::string Unknown(const char* word) {
  return std::string("Error: commandline option not recognised: ") + word;
}

// The default values are what the parser must return for an empty line, which the first row
// checks. Other rows name only the fields that differ, so each row also verifies that nothing else
// changed.
struct Case {
  std::u16string line;
  int32_t action = 2;
  int32_t speed = 100;
  double freeSpace = 1.0;
  int32_t debug = 1;
  std::vector<std::string> messages = {};
  std::vector<std::u16string> paths = {};
  std::vector<std::u16string> excludes = {};
  std::vector<std::u16string> spaceHogs = {};
  std::vector<std::u16string> logPaths = {};
};

TEST(OptionParserTest, OptionTable) {
  // Action is the number given minus one, so 1 to 11 become 0 to 10. Leading digits count and the
  // rest is ignored: "5x" gives 4. A bad number restores the default instead of keeping an earlier
  // good one, so "-d 3 -d 9" ends at 1. An attached debug level must be a single digit from 0 to
  // 6, otherwise the whole word is unrecognised, whereas "-d 7" is an invalid number. Options are
  // case-sensitive, and "-e" takes the next word even if it starts with a dash.
  const Case cases[] = {
      {.line = u""},
      {.line = u"-a 1", .action = 0},
      {.line = u"-a 11", .action = 10},
      {.line = u"-a 0", .messages = {Invalid("-a")}},
      {.line = u"-a 12", .messages = {Invalid("-a")}},
      {.line = u"-a x", .messages = {Invalid("-a")}},
      {.line = u"-a 99999999999", .messages = {Invalid("-a")}},
      {.line = u"-a4", .action = 3},
      {.line = u"-a 5x", .action = 4},
      {.line = u"-a  +6", .action = 5},
      {.line = u" -a 5", .action = 4},
      {.line = u"-s 0", .messages = {Invalid("-s")}},
      {.line = u"-s 101", .messages = {Invalid("-s")}},
      {.line = u"-s50", .speed = 50},
      {.line = u"-f 100", .freeSpace = 100.0},
      {.line = u"-f 100.5", .messages = {Invalid("-f")}},
      {.line = u"-f -1", .messages = {Invalid("-f")}},
      {.line = u"-f2.5", .freeSpace = 2.5},
      {.line = u"-f 1e1x", .freeSpace = 10.0},
      {.line = u"-f 5e", .freeSpace = 5.0},
      {.line = u"-f 1e999", .messages = {Invalid("-f")}},
      {.line = u"-f 0.0001e-400", .freeSpace = 0.0},
      {.line = u"-d6", .debug = 6},
      {.line = u"-d 0", .debug = 0},
      {.line = u"-d7", .messages = {Unknown("-d7")}},
      {.line = u"-d12", .messages = {Unknown("-d12")}},
      {.line = u"-d 7", .messages = {Invalid("-d")}},
      {.line = u"-d 3 -d 9", .messages = {Invalid("-d")}},
      {.line = u"-x", .messages = {Unknown("-x")}},
      {.line = u"-A 3", .messages = {Unknown("-A")}, .paths = {u"3"}},
      {.line = u"C: D:", .paths = {u"C:", u"D:"}},
      {.line = u"-a 2", .action = 1},
      {.line = u"-e -x C:", .paths = {u"C:"}, .excludes = {u"-x"}},
      {.line = u"-e*.tmp -u DisableDefaults -u *.iso",
       .excludes = {u"*.tmp"},
       .spaceHogs = {u"DisableDefaults", u"*.iso"}},
      {.line = u"-l \"\"", .logPaths = {u""}},
      {.line = u"-lC:\\z.log -l x.log", .logPaths = {u"C:\\z.log", u"x.log"}},
      {.line = u"-a", .messages = {Missing("a number", "-a")}},
      {.line = u"-s", .messages = {Missing("a number", "-s")}},
      {.line = u"-f", .messages = {Missing("a number", "-f")}},
      {.line = u"-d", .messages = {Missing("a number", "-d")}},
      {.line = u"-l", .messages = {Missing("a filename", "-l")}},
      {.line = u"-e", .messages = {Missing("a mask", "-e")}},
      {.line = u"-u", .messages = {Missing("a mask", "-u")}},
      {.line = u"-q -a 0 \"\" E:\\data -s",
       .messages = {Unknown("-q"), Invalid("-a"), Missing("a number", "-s")},
       .paths = {u"E:\\data"}},
  };
  for (const Case& c : cases) {
    // Adds the command line to any failure below, since the rows share the same assertions.
    SCOPED_TRACE(ToUtf8(c.line));
    const EngineOptions options = ParseOptions(SplitCommandLine(c.line));
    EXPECT_EQ(options.Action, c.action);
    EXPECT_EQ(options.SpeedPercent, c.speed);
    EXPECT_DOUBLE_EQ(options.FreeSpacePercent, c.freeSpace);
    EXPECT_EQ(options.DebugLevel, c.debug);
    EXPECT_EQ(options.Messages, c.messages);
    EXPECT_EQ(options.Paths, c.paths);
    EXPECT_EQ(options.ExcludeMasks, c.excludes);
    EXPECT_EQ(options.SpaceHogArgs, c.spaceHogs);
    std::vector<std::u16string> logPaths;
    // Only the paths are compared here; the message counts have their own test below.
    for (const LogPathChange& change : options.LogPathChanges) logPaths.push_back(change.Path);
    EXPECT_EQ(logPaths, c.logPaths);
  }
}

// The count is cumulative, not per option: "-x" gives one message before a.log, and "-y" and "-z"
// raise it to three before b.log. With it a caller can tell which messages were produced before
// the log path changed.
TEST(OptionParserTest, LogPathChangesKnowWhichMessagesCameBefore) {
  const EngineOptions options = ParseOptions(SplitCommandLine(u"-x -l a.log -y -z -l b.log"));
  ASSERT_EQ(options.LogPathChanges.size(), 2u);
  EXPECT_EQ(options.LogPathChanges[0].MessagesBefore, 1u);
  EXPECT_EQ(options.LogPathChanges[1].MessagesBefore, 3u);
}

TEST(OptionParserTest, LogPathIsCutTo259Characters) {
  const std::u16string longName(300, u'n');
  // The words are passed in directly, without the splitter, so only the parser can have shortened
  // the name.
  const EngineOptions options = ParseOptions({u"-l", longName});
  ASSERT_EQ(options.LogPathChanges.size(), 1u);
  EXPECT_EQ(options.LogPathChanges[0].Path, longName.substr(0, 259));
}

}  // namespace
}  // namespace zorbinax
