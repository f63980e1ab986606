// The program's own paths, the log path and the window-creation defaults.
#include <gtest/gtest.h>

#include "base/run_state.h"
#include "base/utf.h"
#include "front_end_fixture.h"
#include "screensaver/own_paths.h"

namespace zorbinax {
namespace {

// Checks how the program derives its .scr and log paths from its own file name, and how those
// reach the shared front-end state. The path functions are tested on plain strings, so Windows
// names can be used on any platform. One test applies the window-creation defaults to a fresh
// front end, and the last asks the system for the real path of the running test binary.
TEST(OwnPathsTest, ScrFormsReplaceTheFirstExeAndDropTheRest) {
  const OwnPaths paths =
      MakeOwnPaths(u"C:\\Tools.EXE\\ZorbinaxScreenSaver.exe", u"C:\\TOOLS~1.EXE\\ZORBIN~1.EXE");
  EXPECT_EQ(paths.LongPath, u"C:\\Tools.EXE\\ZorbinaxScreenSaver.exe");
  EXPECT_EQ(paths.LongScrPath, u"C:\\Tools.scr");
  EXPECT_EQ(paths.ShortPath, u"C:\\TOOLS~1.EXE\\ZORBIN~1.EXE");
  EXPECT_EQ(paths.ShortScrPath, u"C:\\TOOLS~1.scr");
  EXPECT_EQ(ScrPathOf(u"C:\\bin\\program"), u"C:\\bin\\program");
  EXPECT_EQ(MakeOwnPaths(std::u16string(300, u'p'), u"").LongPath.size(), kMaxOwnPathLength);
}

// The name is cut at the first ".exe" in any letter case and ".log" is put there, so
// "C:\a.exe\b.exe" becomes "C:\a.log". Only without an ".exe" does ".scr" count, and with neither
// the result is empty. The result is UTF-8.
TEST(OwnPathsTest, LogPath) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"C:\\Tools\\ZorbinaxScreenSaver.exe", "C:\\Tools\\ZorbinaxScreenSaver.log"},
      {u"C:\\Tools\\ZorbinaxScreenSaver.Scr", "C:\\Tools\\ZorbinaxScreenSaver.log"},
      {u"C:\\a.scr\\b.EXE", "C:\\a.scr\\b.log"},  // .exe wins over an earlier .scr
      {u"C:\\a.exe\\b.exe", "C:\\a.log"},
      {u"C:\\\u00e9\\z.exe", "C:\\\xc3\xa9\\z.log"},
      {u"/opt/zorbinax/screensaver", ""},
  };
  for (const auto& [path, logPath] : cases) EXPECT_EQ(LogPathOf(path), logPath) << ToUtf8(path);
}

using WindowCreationTest = FrontEndTest;

TEST_F(WindowCreationTest, DefaultsAndPathsGoIntoTheFrontEndState) {
  // Both fields start away from their defaults, so the checks below prove that they were really
  // written.
  FrontEnd().DebugLevel = 5;
  FrontEnd().StatusBarMode = 2;
  const OwnPaths paths = MakeOwnPaths(u"C:\\Z\\Zs.exe", u"C:\\Z\\Zs.exe");
  ApplyWindowCreationDefaults(paths, LogPathOf(paths.LongPath));
  EXPECT_EQ(LoadShared(&FrontEnd().DebugLevel), 1);
  EXPECT_EQ(LoadShared(&FrontEnd().StatusBarMode), 0);
  EXPECT_EQ(FrontEnd().Paths.LongScrPath, u"C:\\Z\\Zs.scr");
  EXPECT_EQ(FrontEnd().LogPath, "C:\\Z\\Zs.log");
}

TEST(OwnPathsTest, SystemOwnPathsNameThisTestProgram) {
  const OwnPaths paths = SystemOwnPaths();
  // Depends on the name of the test binary; renaming that target breaks this check.
  EXPECT_NE(ToUtf8(paths.LongPath).find("screensaver_tests"), std::string::npos);
  EXPECT_EQ(paths.ShortPath, paths.LongPath);
}

}  // namespace
}  // namespace zorbinax
