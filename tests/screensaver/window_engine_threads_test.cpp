// The window thread and the engine thread together, as the screen saver runs them: the window
// repaints through the display while DefragThread runs the real engine on the demonstration
// machine, and a dismissal stops the engine within the bounded wait. Run under ThreadSanitizer
// by scripts/test.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/run_state.h"
#include "front_end_fixture.h"
#include "screensaver/saver_lifecycle.h"

namespace zorbinax {
namespace {

using namespace std::chrono_literals;

// Settings and log shared by both threads, each behind a lock of its own.
class LockedSettings : public SettingsStore {
 public:
  uint32_t ReadValue(std::u16string_view name, std::u16string* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.ReadValue(name, value);
  }
  uint32_t WriteValue(std::u16string_view name, std::u16string_view value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.WriteValue(name, value);
  }

 private:
  std::mutex mutex_;
  MemorySettings store_;
};

class LockedLog : public LogSink {
 public:
  void Append(std::string_view) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++entries_;
  }
  int Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  int entries_ = 0;
};

// Takes every status line the window draws, so that lines kept unrendered are rendered on the
// window thread while the engine thread writes them.
class ReadingTextRenderer : public TextRenderer {
 public:
  void DrawText(Surface&, int, int, std::string_view text, Colour, Colour) override {
    drawnBytes += text.size();
  }

  size_t drawnBytes = 0;  // window thread only
};

class MemoryWindowHost : public LifecycleHost {
 public:
  OwnPaths ProgramPaths() override {
    return MakeOwnPaths(u"/opt/z/ZorbinaxScreenSaver.exe", u"/opt/z/ZorbinaxScreenSaver.exe");
  }
  std::string LogPathFor(const OwnPaths&) override { return {}; }
  uint32_t ProcessSnapshot(std::vector<ProcessEntry>* processes) override {
    *processes = {{1, u"ZorbinaxScreenSaver.exe"}};
    return 0;
  }
  uint32_t CurrentProcessId() override { return 1; }
  std::optional<PowerStatus> QueryPower() override { return std::nullopt; }
  void DeleteLogFile(const std::string&) override {}
  void ClientSize(int* width, int* height) override {
    *width = 320;
    *height = 240;
  }
  void CopyToWindow(const Surface& surface) override {
    window.assign(surface.Data(), surface.Data() + surface.Width() * surface.Height());
  }
  void StartTimer(int) override {}
  void SleepMs(int milliseconds) override {
    ++sleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  TextRenderer* Text() override { return &text; }

  ReadingTextRenderer text;
  std::vector<uint32_t> window;  // what the window shows
  int sleeps = 0;
};

class WindowAndEngineThreadsTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    unsetenv("ZORBINAX_MACHINE");  // the demonstration machine
    FrontEnd().Settings = &lockedSettings;
    FrontEnd().Log = &lockedLog;
  }
  bool ThreadFinished() { return ThreadHasFinished(FrontEnd()); }

  LockedSettings lockedSettings;
  LockedLog lockedLog;
  MemoryWindowHost host;
  ScreenSaverWindow window{host, SystemDefragHost()};
};

TEST_F(WindowAndEngineThreadsTest, RepaintsWhileTheEngineRunsToTheEnd) {
  lockedSettings.WriteValue(u"CommandLine", u"-a 1");
  ASSERT_EQ(window.OnCreate(), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!ThreadFinished() && std::chrono::steady_clock::now() < deadline) {
    window.OnTimer();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(ThreadFinished());
  window.OnTimer();
  // Finished: the window shows the black screen, and the completed run is recorded.
  EXPECT_EQ(std::count(host.window.begin(), host.window.end(), kBlack), 320 * 240);
  std::u16string lastRun;
  EXPECT_EQ(lockedSettings.ReadValue(u"LastRun", &lastRun), 0u);
  EXPECT_GT(lockedLog.Entries(), 3);
  EXPECT_GT(host.text.drawnBytes, 0u);
  window.OnDestroy();
  EXPECT_EQ(host.sleeps, 0);
}

TEST_F(WindowAndEngineThreadsTest, DismissalStopsTheEngineWithinTheWait) {
  ASSERT_EQ(window.OnCreate(), std::nullopt);
  for (int tick = 0; tick < 50 && !ThreadFinished(); ++tick) {
    window.OnTimer();
    std::this_thread::sleep_for(2ms);
  }
  window.OnDestroy();
  EXPECT_TRUE(ThreadFinished());
  EXPECT_LT(host.sleeps, kStopPolls);
}

}  // namespace
}  // namespace zorbinax
