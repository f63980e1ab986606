/*
 * Runs RunZorbinax and StopZorbinax from end to end and checks what a caller can see: reset texts,
 * messages and the shared run state. Most runs work on a fake platform whose drives and errors the
 * test sets beforehand. The callbacks write to one global record, which the fixture's constructor
 * empties and ties to its own run state, so a run must come after construction and the checks
 * after the run. Further tests cover the space hog mask list, and some use a second thread to
 * watch or change the run state while a call is in progress.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/message_format.h"
#include "base/run_state.h"
#include "engine/item_tree_free.h"
#include "engine/item_tree_rebuild.h"
#include "engine/messages.h"
#include "engine/run_control.h"
#include "tests/engine/fake_platform.h"
#include "tests/engine/test_items.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

// What the callbacks saw; the callbacks are plain functions, so the record is global.
struct Recorded {
  std::vector<std::string> resets;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::vector<int32_t> runStatesSeen;
  // Null turns off the sampling in RecordReset; the fixture points it at its own member.
  int32_t* runState = nullptr;
};
Recorded g_recorded;

void RecordReset(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A null format carries no text to render, so it is recorded as a marker and never reaches
  // RenderMessage.
  g_recorded.resets.push_back(format == nullptr ? "<clear>" : RenderMessage(format, args));
  va_end(args);
  if (g_recorded.runState != nullptr) g_recorded.runStatesSeen.push_back(*g_recorded.runState);
}

void RecordMessage(int32_t level, FileItem*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_recorded.messages.emplace_back(level, RenderMessage(format, args));
  va_end(args);
}

struct RunControlTest : ::testing::Test {
  ScopedFakePlatform platform;
  int32_t runState = RunStateStopRequested;  // a leftover stop request is cleared by the run
  int32_t redrawRequest = 1;

  RunControlTest() {
    g_recorded = Recorded{};
    g_recorded.runState = &runState;
  }

  void Run(const ZChar* startPath, const char* const* table = nullptr) {
    RunZorbinax(startPath, 0, 100, 0.0, nullptr, nullptr, &runState, &redrawRequest, nullptr,
                nullptr, nullptr, RecordMessage, nullptr, RecordReset, table);
  }
};

TEST_F(RunControlTest, AllDrivesRunEndsWithFinished) {
  platform.fake.drives = {u"C:\\", u"D:\\"};
  Run(nullptr);
  // Two drives give at least one reset each, and the closing text makes three.
  ASSERT_GE(g_recorded.resets.size(), 3u);
  EXPECT_EQ(g_recorded.resets.front(), "Analyzing disk 'C:\\'");
  EXPECT_NE(std::find(g_recorded.resets.begin(), g_recorded.resets.end(), "Analyzing disk 'D:\\'"),
            g_recorded.resets.end());
  EXPECT_EQ(g_recorded.resets.back(), "Finished.");
  // The samples include the one taken at "Finished.", so the run state may change to stopped only
  // after that last reset.
  for (int32_t seen : g_recorded.runStatesSeen) EXPECT_EQ(seen, RunStateRunning);
  EXPECT_EQ(runState, RunStateStopped);
  EXPECT_EQ(redrawRequest, 0);
}

TEST_F(RunControlTest, DriveListFailureIsReportedThenFinished) {
  platform.fake.driveListError = ZW_ERROR_ACCESS_DENIED;
  // The system text ends in a line break, which the expected message below no longer has.
  platform.fake.errorTexts[ZW_ERROR_ACCESS_DENIED] = "Access is denied.\r\n";
  Run(u"");
  ASSERT_EQ(g_recorded.messages.size(), 1u);
  EXPECT_EQ(g_recorded.messages[0].first, 1);
  EXPECT_EQ(g_recorded.messages[0].second, "Could not get list of volumes: [5] Access is denied.");
  EXPECT_EQ(g_recorded.resets, std::vector<std::string>{"Finished."});
  EXPECT_EQ(runState, RunStateStopped);
}

TEST_F(RunControlTest, StartPathSkipsTheDriveListAndFinished) {
  // A drive is present so that a run that wrongly walked the drive list would show up as an
  // "Analyzing disk" reset.
  platform.fake.drives = {u"C:\\"};
  Run(u"C:\\data");
  EXPECT_NE(std::find(g_recorded.resets.begin(), g_recorded.resets.end(),
                      "Starting defragmenter for 'C:\\data'"),
            g_recorded.resets.end());
  for (const std::string& reset : g_recorded.resets) {
    EXPECT_NE(reset, "Finished.");
    EXPECT_NE(reset, "Analyzing disk 'C:\\'");
  }
  EXPECT_EQ(runState, RunStateStopped);
}

TEST_F(RunControlTest, CallerTableIsUsed) {
  const char* table[ZORBINAX_MESSAGE_COUNT];
  // Every entry is filled from the built-in texts, so entry 38 alone differs. With no drives set,
  // that entry is the only reset expected.
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) table[i] = kBuiltInMessages[i];
  table[38] = "Fertig.";
  Run(nullptr, table);
  EXPECT_EQ(g_recorded.resets, std::vector<std::string>{"Fertig."});
}

// The tree rebuild keeps scratch arrays per thread between rebuilds; a run gives them back.
TEST_F(RunControlTest, TreeRebuildScratchDoesNotOutliveTheRun) {
  DefragContext context{};
  for (uint64_t lcn = 1; lcn <= 5000; ++lcn) TreeInsert(&context, MakeItemAt(lcn));
  RebuildBalanced(&context);
  FreeItemTree(context.ItemTreeRoot);
  // Freeing the tree leaves the scratch arrays in place. Without this check the final comparison
  // with zero could pass with nothing ever allocated.
  ASSERT_GT(RebuildScratchBytes(), 0u);
  // The run has to be on this same thread, because the scratch arrays are kept per thread.
  Run(nullptr);
  EXPECT_EQ(RebuildScratchBytes(), 0u);
}

TEST(RunControl, NullPointersAndCallbacksAreReplaced) {
  ScopedFakePlatform platform;
  platform.fake.drives = {u"C:\\"};
  RunZorbinax(nullptr, 0, 0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr);
  int32_t runState = RunStateRunning;
  RunZorbinax(u"C:\\", 1, 50, 5.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(runState, RunStateStopped);
}

#if !defined(_WIN32)
// Making the run's platform reads the machine file, which can take a while; a FIFO holds the
// run inside that read, so the test sees RunState at that point.
TEST(RunControl, RunStateIsZeroBeforeTheRunPlatformIsMade) {
  // With no current platform set, the run has to make its own, which is what leads it to the
  // machine file.
  SetCurrentPlatform(nullptr);
  const std::string fifo =
      ::testing::TempDir() + "zorbinax_machine_" + std::to_string(getpid()) + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const char* previous = getenv("ZORBINAX_MACHINE");
  // The text is copied because setenv may invalidate what getenv returned; later the old pointer
  // is only compared with null.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("ZORBINAX_MACHINE", fifo.c_str(), 1);

  // Starts from a value other than running, so the check made during the read can pass only if the
  // run itself has stored the new state.
  int32_t runState = RunStateStopRequested;
  std::thread run([&runState] {
    RunZorbinax(u"", 0, 100, 0.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
  });
  // A non-blocking open for writing succeeds only once the run has opened the file for reading
  // and waits there for its contents.
  int writer = -1;
  // The attempts are bounded, with a pause of at least 1 ms after each failure, so the loop ends
  // even if no reader appears.
  for (int attempt = 0; writer < 0 && attempt < 10000; ++attempt) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(writer, 0) << "the run never read its machine file";
  EXPECT_EQ(LoadShared(&runState), RunStateRunning);
  if (writer >= 0) {
    const std::string machine = R"({"drives": []})";
    EXPECT_EQ(write(writer, machine.data(), machine.size()), static_cast<ssize_t>(machine.size()));
    // Closing the only write end gives the reader its end of file. It must come before join, as
    // the run may still be waiting for input.
    close(writer);
  }
  run.join();
  EXPECT_EQ(runState, RunStateStopped);

  if (previous != nullptr) {
    setenv("ZORBINAX_MACHINE", saved.c_str(), 1);
  } else {
    unsetenv("ZORBINAX_MACHINE");
  }
  unlink(fifo.c_str());
}
#endif

// Copies the strings of a null-terminated list, so the result outlives FreeStringArray. A null
// list gives an empty vector.
std::vector<std::u16string> Masks(ZChar** list) {
  std::vector<std::u16string> masks;
  for (ZChar** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
    masks.emplace_back(*entry);
  }
  return masks;
}

TEST(RunControl, SpaceHogMasks) {
  ZChar iso[] = u"*.iso";
  // The switch is recognised whatever its letter case and is not itself kept as a mask: with
  // "*.iso" beside it the count is 1, not 2.
  ZChar disable[] = u"disableDEFAULTS";
  // One letter too many makes this an ordinary mask, so the count is 39 + 1 = 40.
  ZChar almost[] = u"DisableDefaultsX";
  struct Case {
    std::vector<ZChar*> args;  // null-terminated below
    size_t count;
    const char16_t* first;
  };
  const Case cases[] = {
      {{}, 39, u"?:\\Archivos de programa\\Installshield Installation Information\\*"},
      {{iso}, 40, u"*.iso"},
      {{iso, disable}, 1, u"*.iso"},
      {{disable}, 0, nullptr},
      {{almost}, 40, u"DisableDefaultsX"},
  };
  for (const Case& c : cases) {
    std::vector<ZChar*> args = c.args;
    args.push_back(nullptr);
    ZChar** masks = BuildSpaceHogMasks(c.args.empty() ? nullptr : args.data());
    const std::vector<std::u16string> got = Masks(masks);
    ASSERT_EQ(got.size(), c.count);
    if (c.count == 0) {
      // An empty result is a null pointer rather than a list holding just its terminator, and it
      // is still passed to FreeStringArray below.
      EXPECT_EQ(masks, nullptr);
    } else {
      EXPECT_EQ(got.front(), c.first);
    }
    if (c.count >= 39) {
      // Caller masks go in front of the built-in ones, so counting from the end finds the same
      // entry either way: index 11 of 39 or 12 of 40.
      EXPECT_EQ(got[got.size() - 28], u"?:\\RECYCLER\\*");
      EXPECT_EQ(got.back(), u"*.msi");
    }
    FreeStringArray(masks);
  }
}

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(StopZorbinax, EdgeCases) {
  StopZorbinax(nullptr, 1000);
  int32_t running = RunStateRunning;
  // Nothing here ever stores the stopped state, so a negative time-out must post the request and
  // return without waiting for it.
  StopZorbinax(&running, -1);
  EXPECT_EQ(running, RunStateStopRequested);

  // No sleep at all for a stopped run; any sleep would take at least 100 ms.
  int32_t stopped = RunStateStopped;
  const Clock::time_point start = Clock::now();
  StopZorbinax(&stopped, 5000);
  EXPECT_LT(ElapsedMs(start), 100);
  EXPECT_EQ(stopped, RunStateStopped);
}

TEST(StopZorbinax, PositiveTimeOutSleepsAtMostTOver100PlusOneTimes) {
  int32_t stuck = RunStateStopRequested;
  const Clock::time_point start = Clock::now();
  // 250 / 100 is 2 in whole numbers, and one more makes three sleeps. No engine answers, so only
  // the time-out can end the wait.
  StopZorbinax(&stuck, 250);
  EXPECT_GE(ElapsedMs(start), 300);  // three sleeps of 100 ms
  EXPECT_EQ(stuck, RunStateStopRequested);
}

TEST(StopZorbinax, ZeroTimeOutWaitsForTheRunToStop) {
  int32_t runState = RunStateRunning;
  std::thread engine([&runState] {
    while (LoadShared(&runState) == RunStateRunning) std::this_thread::yield();
    // Longer than two sleeps of 100 ms, so a wait that gave up after one or two would return too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    StoreShared(&runState, RunStateStopped);
  });
  StopZorbinax(&runState, 0);
  // Checked before join, so that it is StopZorbinax that must have waited for the stop.
  EXPECT_EQ(LoadShared(&runState), RunStateStopped);
  engine.join();
}

}  // namespace
}  // namespace zorbinax::testing
