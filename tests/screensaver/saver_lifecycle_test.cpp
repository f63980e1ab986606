// The window lifecycle with a fake host: the creation steps and their order, the
// single-instance and battery rules with their exit codes, the repaint tick and the bounded wait.
#include <gtest/gtest.h>

#include "base/run_state.h"
#include "front_end_fixture.h"
#include "screensaver/saver_lifecycle.h"

namespace zorbinax {
namespace {

// Drives ScreenSaverWindow through creation, timer ticks and destruction without a real window,
// process list or clock. The fake host supplies the inputs and appends each visible action to one
// event list; the fake defrag host writes its thread start to the same list, so a single
// comparison checks the order across both. Thread and run states go through the shared front-end
// state, which the tests set and read directly. The value here is the process id the fake host
// reports as its own.
constexpr uint32_t kOwnId = 40;

class FakeLifecycleHost : public LifecycleHost {
 public:
  OwnPaths ProgramPaths() override {
    return MakeOwnPaths(u"C:\\Tools\\ZorbinaxScreenSaver.exe", u"C:\\TOOLS\\ZORBIN~1.EXE");
  }
  std::string LogPathFor(const OwnPaths& paths) override { return LogPathOf(paths.LongPath); }
  uint32_t ProcessSnapshot(std::vector<ProcessEntry>* list) override {
    *list = processes;
    return snapshotError;
  }
  uint32_t CurrentProcessId() override { return kOwnId; }
  std::optional<PowerStatus> QueryPower() override { return power; }
  void DeleteLogFile(const std::string& path) override { events.push_back("delete " + path); }
  void ClientSize(int* width, int* height) override {
    *width = 64;
    *height = 48;
  }
  void CopyToWindow(const Surface& surface) override {
    events.push_back("copy " + std::to_string(surface.Width()) + "x" +
                     std::to_string(surface.Height()));
    // Sampling one corner is enough to tell the status bar from the black end screen.
    topLeft = surface.Pixel(0, 0);
  }
  void StartTimer(int periodMs) override { events.push_back("timer " + std::to_string(periodMs)); }
  // Takes no real time. It counts the polls and, at the chosen one, marks the thread finished as
  // the engine thread would.
  void SleepMs(int milliseconds) override {
    EXPECT_EQ(milliseconds, kStopPollMs);
    if (++sleeps == finishAfterSleeps) StoreShared(&FrontEnd().ThreadState, ThreadFinished);
  }
  TextRenderer* Text() override { return nullptr; }

  // The list must contain the program's own id, or OnCreate gives up because it cannot find its
  // own name.
  std::vector<ProcessEntry> processes = {{7, u"init"}, {kOwnId, u"ZorbinaxScreenSaver.exe"}};
  uint32_t snapshotError = 0;
  // Left empty, this stands for a power state that could not be read, which does not stop the
  // saver.
  std::optional<PowerStatus> power;
  std::vector<std::string> events;
  Colour topLeft = 0;
  int sleeps = 0;
  // The count starts at 1, so -1 is not reached and the thread appears to run on.
  int finishAfterSleeps = -1;
};

// Records the thread start instead of running the engine.
class FakeDefragHost : public DefragHost {
 public:
  explicit FakeDefragHost(std::vector<std::string>* events) : events_(events) {}
  void RunEngine(const EngineRun&) override {}
  void ExitProcess(int) override {}
  // The function is dropped, so no engine work runs and the thread state stays under the test's
  // control.
  void StartThread(std::function<void()>) override { events_->push_back("thread"); }

 private:
  std::vector<std::string>* events_;
};

class LifecycleTest : public FrontEndTest {
 protected:
  void SetUp() override {
    // The base SetUp resets the front end, so it must run before the level is set. The value 4 is
    // there to be overwritten: OnCreate has to bring it back to 1.
    FrontEndTest::SetUp();
    FrontEnd().DebugLevel = 4;
  }
  // The order of these members matters: the defrag host keeps the address of the event list in
  // host, and the window is built from both.
  FakeLifecycleHost host;
  FakeDefragHost defrag{&host.events};
  ScreenSaverWindow window{host, defrag};
};

// The old log is deleted first, so the starting message opens a new one. The first picture is
// copied before the thread starts, and the timer comes last.
TEST_F(LifecycleTest, CreationStepsInOrder) {
  EXPECT_EQ(window.OnCreate(), std::nullopt);
  EXPECT_EQ(host.events, (std::vector<std::string>{"delete C:\\Tools\\ZorbinaxScreenSaver.log",
                                                   "copy 64x48", "thread", "timer 300"}));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"Starting, please wait..."}));
  EXPECT_EQ(window.Display()->Line(0), "Starting, please wait...");
  EXPECT_EQ(host.topLeft, kWhite);  // the status bar
  EXPECT_EQ(FrontEnd().DebugLevel, 1);
  EXPECT_EQ(FrontEnd().LogPath, "C:\\Tools\\ZorbinaxScreenSaver.log");
  EXPECT_EQ(FrontEnd().Paths.ShortScrPath, u"C:\\TOOLS\\ZORBIN~1.scr");
  EXPECT_EQ(LoadShared(&FrontEnd().RedrawRequest), 1);
}

// Another process blocks the start if its name matches regardless of case, whether it is listed
// before or after the program's own entry. The ".exe" is part of the match, so
// "ZorbinaxScreenSaver.scr" and a bare "zorbinax" do not count. A failed snapshot, or a list
// without the own id, also ends the start with the same exit code.
TEST_F(LifecycleTest, SingleInstance) {
  struct Case {
    std::vector<ProcessEntry> processes;
    uint32_t snapshotError;
    std::string message;  // empty: the screen saver runs
  };
  const ProcessEntry own = {kOwnId, u"ZorbinaxScreenSaver.exe"};
  const Case cases[] = {
      {{{3, u"VORIREDURED.EXE"}, own}, 0, "I am already running: VORIREDURED.EXE"},
      {{own, {50, u"zorbinaxscreensaver.EXE"}}, 0, "I am already running: zorbinaxscreensaver.EXE"},
      {{own, {51, u"Zorbinax.exe"}}, 0, "I am already running: Zorbinax.exe"},
      {{own, {52, u"ZorbinaxScreenSaver.scr"}, {53, u"zorbinax"}}, 0, ""},
      {{{3, u"init"}}, 0, "Cannot find my own name in the process list: "},
      {{own}, 5, "Cannot get process snapshot: [5] "},
  };
  for (const Case& test : cases) {
    log.entries.clear();
    // A new host and window for each case keep the events of one case from showing up in the next.
    FakeLifecycleHost fresh;
    fresh.processes = test.processes;
    fresh.snapshotError = test.snapshotError;
    FakeDefragHost freshDefrag(&fresh.events);
    ScreenSaverWindow freshWindow(fresh, freshDefrag);
    const std::optional<int> exitCode = freshWindow.OnCreate();
    if (test.message.empty()) {
      EXPECT_EQ(exitCode, std::nullopt);
      continue;
    }
    EXPECT_EQ(exitCode, kAlreadyRunningExitCode) << test.message;
    // Nothing else happened: the running instance's log is kept, no thread, no timer.
    EXPECT_TRUE(fresh.events.empty()) << test.message;
    ASSERT_EQ(log.entries.size(), 1u) << test.message;
    // Only the beginning is compared; whatever follows the listed text in the entry is left open.
    EXPECT_EQ(log.entries[0].substr(0, test.message.size()), test.message);
  }
}

// The first flag says whether there is a battery, the second whether mains power is on. Only a
// battery without mains stops the saver; every other combination, and an unreadable state, lets it
// run.
TEST_F(LifecycleTest, BatteryRule) {
  const std::pair<std::optional<PowerStatus>, bool> cases[] = {
      {std::nullopt, true},               // unreadable: run
      {PowerStatus{false, true}, true},   // desktop
      {PowerStatus{true, true}, true},    // laptop on mains
      {PowerStatus{true, false}, false},  // laptop on battery
      {PowerStatus{false, false}, true},  // no battery: whatever the mains flag says
  };
  for (const auto& [power, runs] : cases) {
    log.entries.clear();
    FakeLifecycleHost fresh;
    fresh.power = power;
    FakeDefragHost freshDefrag(&fresh.events);
    ScreenSaverWindow freshWindow(fresh, freshDefrag);
    const std::optional<int> exitCode = freshWindow.OnCreate();
    if (runs) {
      EXPECT_EQ(exitCode, std::nullopt);
      continue;
    }
    EXPECT_EQ(exitCode, kOnBatteryExitCode);
    // The old log is gone first, so the reason starts the new one; no thread starts.
    EXPECT_EQ(fresh.events,
              (std::vector<std::string>{"delete C:\\Tools\\ZorbinaxScreenSaver.log"}));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"To conserve the battery I will now exit."}));
  }
}

TEST_F(LifecycleTest, NoLogPathDeletesNothing) {
  // Overrides just the log path, so the expected events equal those of a normal creation without
  // the delete.
  class NoLogHost : public FakeLifecycleHost {
    std::string LogPathFor(const OwnPaths&) override { return {}; }
  } noLog;
  FakeDefragHost noLogDefrag(&noLog.events);
  ScreenSaverWindow noLogWindow(noLog, noLogDefrag);
  EXPECT_EQ(noLogWindow.OnCreate(), std::nullopt);
  EXPECT_EQ(noLog.events, (std::vector<std::string>{"copy 64x48", "thread", "timer 300"}));
}

TEST_F(LifecycleTest, TimerPaintsTheFinishedScreenBlack) {
  // Creation paints the status bar white in the sampled corner, so finding black there later
  // proves that the tick drew a new picture.
  window.OnCreate();
  StoreShared(&FrontEnd().RunState, RunStateStopped);
  window.OnTimer();
  EXPECT_EQ(host.events.back(), "copy 64x48");
  EXPECT_EQ(host.topLeft, kBlack);
}

// Only a running thread is asked to stop and waited for; a thread already asked or finished costs
// no sleep and leaves the run state alone. A running engine gets a stop request, but a run state
// of stopped stays as it is even while the thread is being waited for.
TEST_F(LifecycleTest, DestroyWaitsAtMostTenSeconds) {
  struct Case {
    int32_t threadState;
    int32_t runState;
    int finishAfterSleeps;
    int expectedSleeps;
    int32_t expectedRunState;
  };
  const Case cases[] = {
      {ThreadRunning, RunStateRunning, -1, kStopPolls, RunStateStopRequested},  // never ends
      {ThreadRunning, RunStateRunning, 3, 3, RunStateStopRequested},
      {ThreadRunning, RunStateStopped, 1, 1, RunStateStopped},  // between two engine calls
      {ThreadStopRequested, RunStateRunning, -1, 0, RunStateRunning},
      {ThreadFinished, RunStateStopped, -1, 0, RunStateStopped},
  };
  for (const Case& test : cases) {
    // The host is shared by all cases, so its poll count must start again from zero.
    host.sleeps = 0;
    host.finishAfterSleeps = test.finishAfterSleeps;
    StoreShared(&FrontEnd().ThreadState, test.threadState);
    StoreShared(&FrontEnd().RunState, test.runState);
    window.OnDestroy();
    EXPECT_EQ(host.sleeps, test.expectedSleeps);
    EXPECT_EQ(LoadShared(&FrontEnd().RunState), test.expectedRunState);
    if (test.threadState == ThreadRunning) {
      // When the wait runs out the request is still standing; otherwise the fake host has replaced
      // it with the finished state.
      EXPECT_EQ(LoadShared(&FrontEnd().ThreadState),
                test.finishAfterSleeps < 0 ? ThreadStopRequested : ThreadFinished);
    }
  }
}

}  // namespace
}  // namespace zorbinax
