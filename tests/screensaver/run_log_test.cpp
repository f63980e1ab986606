// The log writer, the OnMessage level filter and the OnStatus entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "front_end_fixture.h"
#include "screensaver/run_log.h"

namespace zorbinax {
namespace {

// Exercises the path of a message from OnMessage, OnStatus or WriteLog through the level filter to
// the display and then the log sink. Most tests read the captured entries; others use the real
// file or stream sink and compare the whole output. The recording display notes how many entries
// the log held at each call, which is how the tests prove that the display hears of an event
// before it is logged. The last test keeps logging from a thread while its process exits.
class RecordingDisplay : public DisplayHooks {
 public:
  explicit RecordingDisplay(const CaptureSink& log) : log_(log) {}
  void StatusChanged(DefragContext* context) override {
    calls.push_back(context ? "status" : "status-reset");
    entriesBefore.push_back(log_.entries.size());
  }
  void MessagePassed(FileItem*, const std::string* text) override {
    calls.push_back(text ? "message:" + *text : "message-without-text");
    entriesBefore.push_back(log_.entries.size());
  }
  std::vector<std::string> calls;
  std::vector<size_t> entriesBefore;

 private:
  const CaptureSink& log_;
};

using RunLogTest = FrontEndTest;

// A message passes when its level is at most the debug level: level 2 passes at debug 2 and level
// 3 does not. Level 0 passes even at debug 0.
TEST_F(RunLogTest, MessageLevelFilter) {
  struct Case {
    int32_t debugLevel;
    int32_t level;
    bool logged;
  };
  const Case cases[] = {{2, 3, false}, {2, 2, true},  {0, 0, true}, {6, 0, true},
                        {6, 6, true},  {0, 1, false}, {1, 1, true}};
  for (const Case& c : cases) {
    log.entries.clear();
    FrontEnd().DebugLevel = c.debugLevel;
    OnMessage(c.level, nullptr, "Volume %s", "C:");
    EXPECT_EQ(log.entries.size(), c.logged ? 1u : 0u)
        << "debug " << c.debugLevel << " level " << c.level;
    if (c.logged) {
      EXPECT_EQ(log.entries[0], "Volume C:");
    }
  }
}

// Runs at the debug level left by the reset, which lets level 1 through and stops level 2. A null
// format still reaches the display, with a null text, but adds no log entry.
TEST_F(RunLogTest, FilteredMessageReachesNeitherDisplayNorLog) {
  RecordingDisplay display(log);
  FrontEnd().Display = &display;
  OnMessage(2, nullptr, "hidden");
  OnMessage(1, nullptr, "shown %I64u", uint64_t{42});
  OnMessage(0, nullptr, nullptr);
  EXPECT_EQ(display.calls, (std::vector<std::string>{"message:shown 42", "message-without-text"}));
  EXPECT_EQ(display.entriesBefore, (std::vector<size_t>{0, 1}));  // display first, then the log
  EXPECT_EQ(log.entries, (std::vector<std::string>{"shown 42"}));
}

// An item with a path puts the path on the time-stamped line and the message, indented and without
// a stamp, on the next. An item without a path is logged like a plain message.
TEST_F(RunLogTest, ItemMessageTakesTwoLinesInTheLogFile) {
  const std::filesystem::path dir = testing::TempDir();
  const std::filesystem::path file = dir / "run_log_item.log";
  // The comparison covers the whole file, so a leftover from an earlier run would make it fail.
  std::filesystem::remove(file);
  FrontEndState& state = FrontEnd();
  state.Log = &LogFileSink();
  state.LogPath = file.string();
  char16_t path[] = u"C:\\dir\\f\u00e9.txt";
  FileItem item{};
  item.FullPath = path;
  FileItem noPath{};
  OnMessage(0, &item, "Cannot move: %s", "busy");
  OnMessage(0, &noPath, "Plain");
  WriteLog("Zone %u", 2u);
  EXPECT_EQ(ReadFile(file),
            "12:00:05 C:\\dir\\f\xc3\xa9.txt\n  Cannot move: busy\n"
            "12:00:05 Plain\n"
            "12:00:05 Zone 2\n");
}

// An empty path, a directory that does not exist and a null format each drop their entry quietly.
// The last write shows that the earlier failures do not stop later entries once the path is
// usable.
TEST_F(RunLogTest, LogFileEntriesLostOnlyWhenNoFileCanBeWritten) {
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "run_log_lost.log";
  std::filesystem::remove(file);
  FrontEndState& state = FrontEnd();
  state.Log = &LogFileSink();
  state.LogPath = "";
  WriteLog("off");
  state.LogPath = (std::filesystem::path(testing::TempDir()) / "missing-dir" / "x.log").string();
  WriteLog("cannot open");
  state.LogPath = file.string();
  WriteLog(nullptr);
  WriteLog("%s", "kept");
  EXPECT_EQ(ReadFile(file), "12:00:05 kept\n");
}

TEST_F(RunLogTest, StreamSinkWritesWithoutTimeStamps) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  StreamLogSink sink(stream);
  FrontEnd().Log = &sink;
  char16_t path[] = u"D:\\a";
  FileItem item{};
  item.FullPath = path;
  OnMessage(0, &item, "moved");
  // The same stream was just written, and C requires repositioning before it may be read.
  std::rewind(stream);
  char buffer[64] = {};
  const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, got), "D:\\a\n  moved\n");
}

// The zone is stored from zero but shown from one, so StatusZone 2 reads "Zone 3". Phases outside
// the known range give an empty text; phase 7 is covered by the next test.
TEST_F(RunLogTest, PhaseTexts) {
  const std::pair<int32_t, const char*> cases[] = {{1, "Phase 1: Analyze"},
                                                   {2, "Phase 2: Fixup"},
                                                   {3, "Phase 3: ForcedFill"},
                                                   {4, "Zone 3: Sort"},
                                                   {5, "Zone 3: Fast Optimize"},
                                                   {6, "Phase 3: Move Up"},
                                                   {0, ""},
                                                   {8, ""}};
  DefragContext context{};
  context.StatusZone = 2;
  for (const auto& [phase, text] : cases) {
    context.StatusPhase = phase;
    EXPECT_EQ(PhaseText(context), text) << phase;
  }
}

// An unknown phase still logs an entry, an empty one, while a null context only tells the display
// to reset. The recorded counts 0, 1, 2 show the display being called before each entry is added.
TEST_F(RunLogTest, StatusLogsPhaseTextAsTextAndReportAfterFinish) {
  RecordingDisplay display(log);
  FrontEnd().Display = &display;
  DefragContext context{};
  context.StatusPhase = 2;
  OnStatus(&context);
  context.StatusPhase = 9;
  OnStatus(&context);
  OnStatus(nullptr);
  ASSERT_EQ(log.entries, (std::vector<std::string>{"Phase 2: Fixup", ""}));
  EXPECT_EQ(display.calls, (std::vector<std::string>{"status", "status", "status-reset"}));
  EXPECT_EQ(display.entriesBefore, (std::vector<size_t>{0, 1, 2}));

  log.entries.clear();
  // Phase 7 logs "Finished." and then the report, one entry per line; the zeroed context gives
  // zero totals.
  context.StatusPhase = 7;
  OnStatus(&context);
  ASSERT_GT(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0], "Finished.");
  EXPECT_EQ(log.entries[1], "- Total disk space: 0 bytes, 0 clusters");
}

// The window ends the process after waiting 10 seconds at most, so DefragThread may still be
// logging while the exit tears the process down.
TEST_F(RunLogTest, LoggingThreadSurvivesTheProcessExit) {
  // In this style the death test's child process starts the test binary afresh instead of
  // continuing from a fork, which suits a test that involves threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) / "run_log_written_while_the_process_exits.log";
  EXPECT_EXIT(
      {
        FrontEnd().Log = &LogFileSink();
        FrontEnd().Clock = &SystemClock();
        FrontEnd().LogPath = file.string();
        std::thread([] {
          // The loop has no end, so the thread is still logging when exit begins. The test passes
          // only if the child nevertheless ends with code 0.
          for (;;) OnMessage(0, nullptr, "still moving");
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace zorbinax
