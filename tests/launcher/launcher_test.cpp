// The launcher's rules with a fake host: the program path, the preview hand-over, the chain to
// the alternate screen saver on exit code 1 and the cases that start nothing more.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "launcher/launcher.h"

namespace zorbinax {
namespace {

using ArgumentList = std::vector<std::u16string>;

// Stands in for the system in every test here: nothing is started, and each start is written to
// starts as the command line it would have used. The default values describe the full chain, where
// the program returns 1 and a usable alternate is set, so a case has to change only the value it
// is about.
class FakeLauncherHost : public LauncherHost {
 public:
  std::u16string OwnLongPath() override { return longPath; }
  std::u16string OwnShortPath() override { return u"C:\\TOOLS\\ZORBIN~1.SCR"; }
  ArgumentList Arguments() override { return arguments; }
  // The start is recorded before the size check, so a size of 1 means this is the first start.
  // That one answers with programExitCode, where nullopt means it could not be started; a later
  // start answers 0.
  std::optional<int> StartAndWait(const ArgumentList& started) override {
    starts.push_back(WindowsCommandLine(started));
    if (starts.size() == 1) return programExitCode;
    return 0;
  }
  // The prefix lets the expected lists tell a hand-over in place from a start that is waited for.
  void StartInPlace(const ArgumentList& started) override {
    starts.push_back(u"in place: " + WindowsCommandLine(started));
  }
  uint32_t ReadAlternate(std::u16string* value) override {
    *value = alternate;
    // The value is filled in even when an error is returned, so the "setting unreadable" case
    // shows that the launcher heeds the error and not the text.
    return alternateError;
  }
  bool EndRequested() override { return ended; }

  std::u16string longPath = u"C:\\Tools\\ZorbinaxScreenSaver.scr";
  ArgumentList arguments = {u"ZorbinaxScreenSaver.scr", u"/s"};
  std::optional<int> programExitCode = 1;
  std::u16string alternate = u"C:\\Windows\\system32\\Bubbles.scr";
  uint32_t alternateError = 0;
  bool ended = false;
  std::vector<std::u16string> starts;
};

// The extension is matched in any letter case and everything from the match on is replaced by
// .exe, so C:\a.SCR.d\saver becomes C:\a.exe. A path with neither extension gives an empty result.
TEST(LauncherTest, ProgramPath) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\Tools\\ZorbinaxScreenSaver.scr", u"C:\\Tools\\ZorbinaxScreenSaver.exe"},
      {u"C:\\TOOLS\\ZORBINAXSCREENSAVER.SCR", u"C:\\TOOLS\\ZORBINAXSCREENSAVER.exe"},
      {u"C:\\a.scr\\b.EXE", u"C:\\a.scr\\b.exe"},  // the first .exe wins over an earlier .scr
      {u"C:\\a.SCR.d\\saver", u"C:\\a.exe"},
      {u"/opt/zorbinax/launcher", u""},
  };
  for (const auto& [launcher, program] : cases) {
    EXPECT_EQ(ProgramPathOf(launcher), program) << ToUtf8(launcher);
  }
}

TEST(LauncherTest, Runs) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they reach the host
    // through the parameter.
    void (*arrange)(FakeLauncherHost&);
    std::vector<std::u16string> starts;
  };
  // The path is put in quotes and the arguments follow it as they came.
  const std::u16string program = u"\"C:\\Tools\\ZorbinaxScreenSaver.exe\" /s";
  const std::u16string alternate = u"\"C:\\Windows\\system32\\Bubbles.scr\" /s";
  const Case cases[] = {
      {"exit code 1 chains", [](FakeLauncherHost&) {}, {program, alternate}},
      {"exit code 0 ends", [](FakeLauncherHost& h) { h.programExitCode = 0; }, {program}},
      {"exit code 2 ends", [](FakeLauncherHost& h) { h.programExitCode = 2; }, {program}},
      {"program not startable",
       [](FakeLauncherHost& h) { h.programExitCode = std::nullopt; },
       {program}},
      {"no program path", [](FakeLauncherHost& h) { h.longPath = u"C:\\Tools\\saver"; }, {}},
      {"no alternate", [](FakeLauncherHost& h) { h.alternate.clear(); }, {program}},
      {"setting unreadable", [](FakeLauncherHost& h) { h.alternateError = 2; }, {program}},
      {"setting too long",
       [](FakeLauncherHost& h) { h.alternate = std::u16string(512, u'x'); },
       {program}},
      {"alternate is the launcher",
       [](FakeLauncherHost& h) { h.alternate = u"c:\\tools\\zorbinaxscreensaver.SCR"; },
       {program}},
      {"alternate is the short form",
       [](FakeLauncherHost& h) { h.alternate = u"C:\\tools\\zorbin~1.scr"; },
       {program}},
      {"asked to end", [](FakeLauncherHost& h) { h.ended = true; }, {program}},
      {"preview goes to the alternate in place",
       [](FakeLauncherHost& h) {
         // A preview skips the program altogether: the one start expected is the alternate in
         // place, with the switch keeping its capital P.
         h.arguments = {u"x.scr", u"/P", u"1234"};
       },
       {u"in place: \"C:\\Windows\\system32\\Bubbles.scr\" /P 1234"}},
      {"preview without an alternate shows nothing",
       [](FakeLauncherHost& h) {
         h.arguments = {u"x.scr", u"/p", u"1234"};
         h.alternate.clear();
       },
       {}},
      {"arguments pass unchanged",
       [](FakeLauncherHost& h) {
         // The first argument, the launcher's own name, is dropped. The quotes inside the third
         // must come out without escapes or added quotes.
         h.arguments = {u"x.scr", u"-root", u"a \"b\"", u"/c:5"};
       },
       {u"\"C:\\Tools\\ZorbinaxScreenSaver.exe\" -root a \"b\" /c:5",
        u"\"C:\\Windows\\system32\\Bubbles.scr\" -root a \"b\" /c:5"}},
  };
  for (const Case& test : cases) {
    // A new host for each case keeps starts and changed settings from leaking into the next.
    FakeLauncherHost host;
    test.arrange(host);
    // The launcher's own result is 0 in each case, even when the program returned 2 or could not
    // be started.
    EXPECT_EQ(RunLauncher(host), 0) << test.name;
    EXPECT_EQ(host.starts, test.starts) << test.name;
  }
}

}  // namespace
}  // namespace zorbinax
