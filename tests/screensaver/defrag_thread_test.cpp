// DefragThread with a fake host: settings, the hold-back rule, the engine calls, option
// errors in the log and the ending rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/run_state.h"
#include "base/utf.h"
#include "front_end_fixture.h"
#include "screensaver/defrag_thread.h"

namespace zorbinax {
namespace {

namespace fs = std::filesystem;

// What one engine call was given, with the strings copied so that a test can compare them after
// the call has returned and its arrays may be gone.
struct RecordedRun {
  std::u16string path;  // "<all>" for all volumes
  int32_t action;
  int32_t speed;
  double freeSpace;
  std::vector<std::u16string> excludes;
  std::vector<std::u16string> spaceHogs;
};

// Reads an array that ends with a null entry. A null array counts as an empty one, so a run
// without masks compares equal to an empty list.
std::vector<std::u16string> MasksOf(ZChar** array) {
  std::vector<std::u16string> masks;
  for (ZChar** entry = array; entry != nullptr && *entry != nullptr; ++entry) {
    masks.emplace_back(*entry);
  }
  return masks;
}

// Stands in for the process and the engine: calls are recorded and the thread's body runs on the
// caller's thread, so each test can look at the results as soon as the call returns.
class FakeHost : public DefragHost {
 public:
  void RunEngine(const EngineRun& run) override {
    runs.push_back({run.StartPath ? std::u16string(run.StartPath) : u"<all>", run.Action,
                    run.SpeedPercent, run.FreeSpacePercent, MasksOf(run.ExcludeMasks),
                    MasksOf(run.SpaceHogArgs)});
    // The window asks for a stop while this run is under way.
    if (runs.size() == stopDuringRun) StoreShared(&FrontEnd().ThreadState, ThreadStopRequested);
  }
  // Unlike a real process exit this returns, so the code after the call still runs and the test
  // can read what was recorded.
  void ExitProcess(int exitCode) override { exitCodes.push_back(exitCode); }
  void StartThread(std::function<void()> body) override { body(); }

  std::vector<RecordedRun> runs;
  std::vector<int> exitCodes;
  // Counts from 1, since it is compared after the run has been added to the list; 0 therefore
  // matches no run and asks for no stop.
  size_t stopDuringRun = 0;
};

class DefragThreadTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    // The program's own path in its long and short forms; the alternate screen saver test relies
    // on both being known.
    FrontEnd().Paths =
        MakeOwnPaths(u"C:\\Tools\\ZorbinaxScreenSaver.exe", u"C:\\TOOLS\\ZORBIN~1.EXE");
  }
  int32_t ThreadState() { return LoadShared(&FrontEnd().ThreadState); }
  FakeHost host;
  // The time 12:00:05 on 2026/12/22 in Unix seconds, which is what a completed run must store as
  // LastRun and what the log lines show.
  const std::u16string nowText = u"1797940805";
};

TEST_F(DefragThreadTest, EmptyCommandLineRunsAllVolumesWithDefaults) {
  settings.values[u"LastRun"] = u"100";
  EXPECT_EQ(DefragThread(host), 0);
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].path, u"<all>");
  EXPECT_EQ(host.runs[0].action, 2);
  EXPECT_EQ(host.runs[0].speed, 100);
  EXPECT_EQ(host.runs[0].freeSpace, 1.0);
  EXPECT_TRUE(host.runs[0].excludes.empty());
  EXPECT_EQ(settings.values[u"LastRun"], nowText);
  EXPECT_TRUE(host.exitCodes.empty());
  EXPECT_EQ(ThreadState(), ThreadFinished);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"Zorbinax v3.16", "Date: 2026/12/22"}));
}

// Options apply to every path wherever they stand on the line, here both before and after the
// second path. The action reaches the engine one lower than it was typed, so "-a 4" arrives as 3.
TEST_F(DefragThreadTest, OneRunPerPathInOrderWithTheParsedArguments) {
  settings.values[u"CommandLine"] =
      u"C: -a 4 \"D:\\my data\" -s 50 -f 2.5 -e *.tmp -u DisableDefaults";
  DefragThread(host);
  ASSERT_EQ(host.runs.size(), 2u);
  EXPECT_EQ(host.runs[0].path, u"C:");
  EXPECT_EQ(host.runs[1].path, u"D:\\my data");
  for (const RecordedRun& run : host.runs) {
    EXPECT_EQ(run.action, 3);
    EXPECT_EQ(run.speed, 50);
    EXPECT_EQ(run.freeSpace, 2.5);
    EXPECT_EQ(run.excludes, (std::vector<std::u16string>{u"*.tmp"}));
    EXPECT_EQ(run.spaceHogs, (std::vector<std::u16string>{u"DisableDefaults"}));
  }
}

// The stop arrives inside the second engine call, so E: is not started. A stopped run also keeps
// the old LastRun and does not go on to the alternate screen saver, though one is set.
TEST_F(DefragThreadTest, StopDuringSecondOfThreePathsEndsWithoutLastRun) {
  settings.values[u"CommandLine"] = u"C: D: E:";
  settings.values[u"LastRun"] = u"100";
  settings.values[u"AlternateScreenSaver"] = u"C:\\Windows\\other.scr";
  host.stopDuringRun = 2;
  DefragThread(host);
  ASSERT_EQ(host.runs.size(), 2u);
  EXPECT_EQ(host.runs[1].path, u"D:");
  EXPECT_EQ(settings.values[u"LastRun"], u"100");
  EXPECT_TRUE(host.exitCodes.empty());
  EXPECT_EQ(ThreadState(), ThreadFinished);
}

TEST_F(DefragThreadTest, StopBeforeTheFirstPathRunsNothing) {
  settings.values[u"CommandLine"] = u"-a 3";
  host.stopDuringRun = 1;
  DefragThread(host);  // all volumes once; the stop comes during that call
  // Options without a path still mean one call for all volumes, and a stop during that only call
  // must leave LastRun unwritten.
  EXPECT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(settings.values.count(u"LastRun"), 0u);
}

// A run is held back while less than HoursToWait has passed since LastRun. With a wait of 1 hour,
// 3600 seconds gone is enough and 3599 is not. A LastRun later than the clock holds the run back
// even when the wait is 0. Numbers too large for the integer type must keep their meaning and not
// wrap round: a huge wait still holds back, and a hugely negative LastRun still counts as long
// ago.
TEST_F(DefragThreadTest, HoldBackRule) {
  const int64_t now = 1797940805;
  struct Case {
    const char16_t* lastRun;  // null: missing
    const char16_t* hoursToWait;
    bool runs;
  };
  const std::u16string future = FromUtf8(std::to_string(now + 10));
  const std::u16string hourAgo = FromUtf8(std::to_string(now - 3600));
  const std::u16string almostHourAgo = FromUtf8(std::to_string(now - 3599));
  const Case cases[] = {
      {nullptr, nullptr, true},
      {u"100", u"0", true},
      {future.c_str(), u"0", false},  // clock set back
      {future.c_str(), nullptr, false},
      {hourAgo.c_str(), u"1", true},
      {almostHourAgo.c_str(), u" +1", false},
      {u"junk", u"4", true},  // junk reads as 0: 1970 is long ago
      {u"0", u"99999999999999999999", false},
      {u"-99999999999999999999", u"4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.lastRun ? c.lastRun : u"(none)") + " / " +
                 ToUtf8(c.hoursToWait ? c.hoursToWait : u"(none)"));
    // A run that completes stores a new LastRun, and an earlier case's HoursToWait would otherwise
    // remain for the cases that need it missing.
    settings.values.clear();
    host.runs.clear();
    if (c.lastRun) settings.values[u"LastRun"] = c.lastRun;
    if (c.hoursToWait) settings.values[u"HoursToWait"] = c.hoursToWait;
    DefragThread(host);
    EXPECT_EQ(host.runs.size(), c.runs ? 1u : 0u);
    EXPECT_EQ(ThreadState(), ThreadFinished);
  }
}

// Being held back does not stop the chaining: the exit that hands over to the alternate still
// happens, but before anything is logged, and LastRun keeps its value so that the wait is not
// started afresh.
TEST_F(DefragThreadTest, HeldBackRunWithAlternateExitsAtOnceWithoutLogOrLastRun) {
  const std::u16string future = u"1797940900";
  settings.values[u"LastRun"] = future;
  settings.values[u"AlternateScreenSaver"] = u"C:\\Windows\\other.scr";
  DefragThread(host);
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(host.exitCodes, (std::vector<int>{1}));
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(settings.values[u"LastRun"], future);
}

// The alternate is compared with both forms of the program's own path, ignoring case and whether
// the extension is .scr or .exe. Without this the program could chain to itself. An empty setting
// chains to nothing.
TEST_F(DefragThreadTest, AlternateScreenSaverChainsUnlessItIsThisProgram) {
  struct Case {
    std::u16string alternate;
    bool chains;
  };
  const Case cases[] = {
      {u"C:\\Windows\\other.scr", true},
      {u"", false},
      {u"c:\\tools\\zorbinaxscreensaver.SCR", false},
      {u"C:\\TOOLS\\ZORBIN~1.scr", false},
      {u"C:\\Tools\\ZorbinaxScreenSaver.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.alternate));
    host.exitCodes.clear();
    settings.values.clear();
    settings.values[u"AlternateScreenSaver"] = c.alternate;
    DefragThread(host);
    EXPECT_EQ(settings.values[u"LastRun"], nowText);  // written before the chaining
    EXPECT_EQ(host.exitCodes, c.chains ? std::vector<int>{1} : std::vector<int>{});
  }
}

TEST_F(DefragThreadTest, StatusBarSetting) {
  const std::pair<std::u16string, int32_t> cases[] = {{u"no STATUS bar", 2},
                                                      {u"Top line only (no filenames)", 1},
                                                      {u"Full status bar", 0},
                                                      {u"something else", 0}};
  for (const auto& [text, mode] : cases) {
    settings.values[u"StatusBar"] = text;
    // A value that none of the cases expects, so a mode left unset cannot pass for the default of
    // 0 that unknown text must give.
    FrontEnd().StatusBarMode = 7;
    DefragThread(host);
    EXPECT_EQ(LoadShared(&FrontEnd().StatusBarMode), mode) << ToUtf8(text);
  }
}

// Options take effect from left to right, and an error goes to whichever log is set at that
// moment: "-x" comes before "-l" and lands in the old log, "-d 9" comes after it and lands in the
// new one. Neither error keeps C: from being run.
TEST_F(DefragThreadTest, OptionErrorsGoToTheLogCurrentWhenRaised) {
  const fs::path dir = fs::path(testing::TempDir()) / ("defrag_thread_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path oldLog = dir / "old.log";
  const fs::path newLog = dir / "new.log";
  // This line must be gone afterwards, which shows that "-l" starts the log file afresh and does
  // not append to it.
  std::ofstream(newLog) << "from an earlier run\n";
  FrontEndState& state = FrontEnd();
  // The real file sink replaces the fixture's recording one, because the test compares what ends
  // up in the two files.
  state.Log = &LogFileSink();
  state.LogPath = oldLog.string();
  settings.values[u"CommandLine"] = u"-x -l \"" + FromUtf8(newLog.string()) + u"\" -d 9 C:";
  DefragThread(host);
  EXPECT_EQ(ReadFile(oldLog), "12:00:05 Error: commandline option not recognised: -x\n");
  EXPECT_EQ(ReadFile(newLog),
            "12:00:05 Error: the number after the \"-d\" commandline option is invalid.\n"
            "12:00:05 Zorbinax v3.16\n"
            "12:00:05 Date: 2026/12/22\n");
  EXPECT_EQ(host.runs.size(), 1u);
  fs::remove_all(dir);
}

TEST_F(DefragThreadTest, EmptyLogNameTurnsLoggingOffAndDebugLevelShowsTheLastRunTrace) {
  settings.values[u"CommandLine"] = u"-d 3 -l \"\"";
  FrontEnd().LogPath = "unused.log";
  DefragThread(host);
  EXPECT_EQ(FrontEnd().LogPath, "");
  EXPECT_EQ(LoadShared(&FrontEnd().DebugLevel), 3);
  // Calling back() on an empty vector is undefined, so the test has to end here if nothing was
  // logged.
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back(),
            "Write \"Control Panel\\Screen Saver.Zorbinax\\LastRun\" = \"1797940805\"");
}

TEST_F(DefragThreadTest, LastRunKeepsTheLow32BitsOfTheTime) {
  // The clock is in milliseconds: 2^32 seconds plus 5 seconds, of which the low 32 bits leave 5.
  clock.nowMs = (int64_t{1} << 32) * 1000 + 5000;
  DefragThread(host);
  EXPECT_EQ(settings.values[u"LastRun"], u"5");
}

TEST_F(DefragThreadTest, StartDefragThreadRunsTheThreadOnTheHost) {
  // The fake host calls the body directly, so the run is already over when this returns and there
  // is nothing to wait for.
  StartDefragThread(host);
  EXPECT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(ThreadState(), ThreadFinished);
}

}  // namespace
}  // namespace zorbinax
