// The screen saver and its launcher as processes in an Xvfb session of their own, driven from
// outside: the start screen equals the off-screen surface pixel for pixel, a run draws the
// status bar over the cluster map, input ends the full-screen saver, the daemon's window is
// drawn into until SIGTERM, a given window until it goes away, the setup dialog stores what is
// changed in it, and exit code 1 chains to the alternate screen saver.
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <sys/file.h>

#include <ctime>
#include <set>

#include "screensaver/cluster_colours.h"
#include "screensaver/display_model.h"
#include "support/child_process.h"
#include "x_session.h"

// Sanitizer builds: the font cache that Cairo's text leaves to fontconfig lives until exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace zorbinax::test {
namespace {

class X11SaverTest : public XSessionTest {
 protected:
  X11SaverTest() : XSessionTest("x11") {}
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
    XSessionTest::TearDown();
  }

  void WriteSettings(const std::string& lines) {
    WriteText(dir / "config/zorbinax/screensaver.conf", lines);
  }
  // The run is held back ("LastRun" is now, 24 hours to wait): the start screen stays.
  void HoldRunBack(const std::string& more = "") {
    WriteSettings("HoursToWait=24\nLastRun=" + std::to_string(std::time(nullptr)) + "\n" + more);
  }
  // While this lock is held DefragThread cannot read its settings, so a stop takes the wait.
  int HoldSettingsLock() {
    const std::string path = (dir / "config/zorbinax/screensaver.conf.lock").string();
    const int lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(lock, LOCK_EX), 0);
    return lock;
  }
  std::string SettingsText() { return ReadText(dir / "config/zorbinax/screensaver.conf"); }
  std::vector<std::string> Environment(const std::string& daemonWindow = "") {
    return SessionEnvironment(
        {{"XSCREENSAVER_WINDOW", daemonWindow},
         // In sanitizer builds: what GTK keeps until exit is not a leak.
         {"LSAN_OPTIONS", "suppressions=" ZORBINAX_SOURCE_DIR "/tests/x11/gtk_leaks.supp"}});
  }
  Child Start(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& daemonWindow = "") {
    std::vector<std::string> argv = {ZORBINAX_BINARY_DIR "/bin/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Child(argv, Environment(daemonWindow), (dir / "output.txt").string(), true);
  }
  std::vector<uint32_t> Shot(const std::string& window = "root") {
    return Screenshot(xvfb.Name(), window, dir);
  }
  // True once the window shows the white status bar over black.
  bool ShowsStatusBar(const std::string& window, int width, int height) {
    const std::vector<uint32_t> pixels = Shot(window);
    return pixels.size() == static_cast<size_t>(width) * height &&
           pixels[width - 1] == kPaperWhite && pixels[(height - 1) * width] != kPaperWhite;
  }
  // Waits for the status bar; when it does not come, what the program printed and logged says
  // why (a start that ended at once names the program it found running).
  ::testing::AssertionResult StatusBarShown(const std::string& window = "root",
                                            int width = kScreenWidth, int height = kScreenHeight) {
    if (Eventually([&] { return ShowsStatusBar(window, width, height); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "no status bar in " << window << "\noutput:\n"
           << ReadText(dir / "output.txt") << "\nlog:\n"
           << ReadText(dir / "state/zorbinax/ZorbinaxScreenSaver.log");
  }
  std::string Xdo(const std::vector<std::string>& arguments) {
    return XdoTool(xvfb.Name(), arguments, dir);
  }
  // A window of this client that the screen saver is told to draw into.
  Window MakeWindow(int width, int height) {
    display = XOpenDisplay(xvfb.Name().c_str());
    EXPECT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width,
                                              height, 0, 0, BlackPixel(display, 0));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
  }
  // True while a window of another client is shown over the root window.
  bool AnyWindowShown() {
    if (display == nullptr) display = XOpenDisplay(xvfb.Name().c_str());
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      return false;
    }
    bool shown = false;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      shown = shown || (XGetWindowAttributes(display, children[i], &attributes) &&
                        attributes.map_state == IsViewable);
    }
    if (children != nullptr) XFree(children);
    return shown;
  }
  static std::string HexId(Window window) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%lx", window);
    return text;
  }

  Display* display = nullptr;
};

TEST_F(X11SaverTest, StartScreenEqualsTheOffscreenSurface) {
  HoldRunBack();
  Child saver = Start("ZorbinaxScreenSaver.exe", {"/s"});
  ASSERT_TRUE(StatusBarShown());
  const std::vector<uint32_t> screen = Shot();

  // The same surface made here: the start text on the status bar, the map still black.
  DisplayModel expected(CairoTextRenderer());
  const std::string start = "Starting, please wait...";
  expected.ResetDisplay(&start);
  std::vector<uint32_t> surface;
  ASSERT_TRUE(expected.PaintDisplay(kScreenWidth, kScreenHeight, [&](const Surface& made) {
    surface.assign(made.Data(), made.Data() + kScreenWidth * kScreenHeight);
  }));
  ASSERT_EQ(screen.size(), surface.size());
  size_t differing = 0;
  for (size_t i = 0; i < screen.size(); ++i) differing += screen[i] != surface[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_NE(std::count(surface.begin(), surface.begin() + 33 * kScreenWidth, kBlack), 0);
  saver.Signal(SIGTERM);
  EXPECT_EQ(saver.WaitFor(60s), 0);
}

TEST_F(X11SaverTest, SecondStartEndsAtOnceAndKeepsTheRunningLog) {
  HoldRunBack();
  Child first = Start("ZorbinaxScreenSaver.exe", {"/s"});
  ASSERT_TRUE(StatusBarShown());
  // The second start must see the first: in its namespace, when the first has one.
  std::vector<std::string> second = {ZORBINAX_BINARY_DIR "/bin/ZorbinaxScreenSaver.exe", "/s"};
  if (first.Isolated()) {
    second.insert(second.begin(),
                  {"/usr/bin/nsenter", "-t", std::to_string(first.ProgramPid()), "-p", "-m", "--"});
  }
  Child again(second, Environment(), (dir / "output.txt").string());
  EXPECT_EQ(again.WaitFor(60s), 0);
  EXPECT_TRUE(first.Running());
  const std::string log = ReadText(dir / "state/zorbinax/ZorbinaxScreenSaver.log");
  EXPECT_NE(log.find("Starting, please wait..."), std::string::npos) << log;
  EXPECT_NE(log.find("I am already running: ZorbinaxScreenSaver.exe"), std::string::npos) << log;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitFor(60s), 0);
}

TEST_F(X11SaverTest, RunDrawsTheStatusBarOverTheClusterMap) {
  WriteSettings("CommandLine=-s 3\n");  // slowed down, so the map stays on screen
  Child saver = Start("ZorbinaxScreenSaver.exe", {"/s"});
  std::vector<uint32_t> screen;
  const auto at = [&](int x, int y) { return screen[static_cast<size_t>(y) * kScreenWidth + x]; };
  // Below the status bar, once painted, only cluster colours, several of them; the map is
  // painted while the analysis runs, so the shot is retaken until it is.
  std::set<Colour> colours;
  const auto mapColours = [&] {
    colours.clear();
    for (int y = 33; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) colours.insert(at(x, y));
    }
    return colours.size();
  };
  ASSERT_TRUE(Eventually([&] {
    screen = Shot();
    return screen.size() == static_cast<size_t>(kScreenWidth) * kScreenHeight &&
           at(0, kScreenHeight - 1) != kBlack && at(kScreenWidth - 1, 0) == kPaperWhite &&
           mapColours() >= 3;
  }));
  // The status bar: white paper, the drive "C:" in dark ink at line 0's place.
  bool inkAtLineZero = false;
  for (int y = 0; y < 16; ++y) {
    for (int x = 2; x < 38; ++x) inkAtLineZero = inkAtLineZero || at(x, y) < 0x404040;
  }
  EXPECT_TRUE(inkAtLineZero);
  EXPECT_EQ(at(kScreenWidth - 1, 32), kPaperWhite);
  const std::set<Colour> known(std::begin(ClusterColours), std::end(ClusterColours));
  for (Colour colour : colours) EXPECT_TRUE(known.count(colour)) << std::hex << colour;
  EXPECT_GE(colours.size(), 3u);
  // Dismissed during the run: the engine stops and "LastRun" is not written.
  saver.Signal(SIGTERM);
  EXPECT_EQ(saver.WaitFor(15s), 0);
  EXPECT_EQ(SettingsText().find("LastRun"), std::string::npos);
}

TEST_F(X11SaverTest, InputEndsTheFullScreenSaver) {
  const std::vector<std::vector<std::string>> inputs = {
      {"key", "x"}, {"click", "1"}, {"mousemove_relative", "--", "30", "30"}};
  for (const std::vector<std::string>& input : inputs) {
    HoldRunBack();
    Child saver = Start("ZorbinaxScreenSaver.exe", {"/s"});
    ASSERT_TRUE(StatusBarShown());
    Xdo({"mousemove_relative", "--", "2", "-2"});  // a tremor is not input
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(saver.Running()) << input[0];
    Xdo(input);
    EXPECT_EQ(saver.WaitFor(60s), 0) << input[0];
  }
}

TEST_F(X11SaverTest, DismissalGivesTheScreenBackBeforeWaitingForTheThread) {
  HoldRunBack();
  const int lock = HoldSettingsLock();
  Child saver = Start("ZorbinaxScreenSaver.exe", {"/s"});
  ASSERT_TRUE(StatusBarShown());
  Xdo({"key", "x"});
  EXPECT_TRUE(Eventually([&] { return !AnyWindowShown(); }, 5s));
  EXPECT_TRUE(saver.Running());  // still waiting for the thread
  close(lock);
  EXPECT_EQ(saver.WaitFor(60s), 0);
}

TEST_F(X11SaverTest, EndOfTheDisplayStillStopsAndAwaitsTheThread) {
  HoldRunBack();
  const int lock = HoldSettingsLock();
  Child saver = Start("ZorbinaxScreenSaver.exe", {"/s"});
  ASSERT_TRUE(StatusBarShown());
  xvfb.Stop();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(saver.Running());  // not cut off: waiting for the thread
  close(lock);
  EXPECT_EQ(saver.WaitFor(60s), 0);
}

TEST_F(X11SaverTest, RootModeDrawsIntoTheDaemonWindowUntilSigterm) {
  HoldRunBack();
  const Window window = MakeWindow(320, 200);
  Child launcher = Start("ZorbinaxScreenSaver.scr", {"--root"}, HexId(window));
  ASSERT_TRUE(StatusBarShown(HexId(window), 320, 200));
  Xdo({"key", "x"});  // no input handling for the daemon's window
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(launcher.Running());
  launcher.Signal(SIGTERM);
  EXPECT_EQ(launcher.WaitFor(60s), 0);
  // The launcher passed the signal on: nothing draws into the window any more.
  XClearWindow(display, window);
  XSync(display, False);
  std::this_thread::sleep_for(900ms);
  const std::vector<uint32_t> after = Shot(HexId(window));
  EXPECT_EQ(std::count(after.begin(), after.end(), kBlack), 320 * 200);
}

TEST_F(X11SaverTest, GivenWindowModeEndsWhenTheWindowGoesAway) {
  HoldRunBack();
  const Window window = MakeWindow(200, 150);
  Child saver = Start("ZorbinaxScreenSaver.exe", {"-window-id", HexId(window)});
  ASSERT_TRUE(StatusBarShown(HexId(window), 200, 150));
  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_EQ(saver.WaitFor(60s), 0);
}

TEST_F(X11SaverTest, SetupDialogStoresWhatIsChangedInIt) {
  WriteSettings("LastRun=1234\n");
  Child dialog = Start("ZorbinaxScreenSaver.exe", {"/c"});
  std::string window;
  ASSERT_TRUE(Eventually([&] {
    window = Xdo({"search", "--name", "Zorbinax screensaver setup"});
    return !window.empty();
  }));
  window = window.substr(0, window.find('\n'));
  EXPECT_NE(SettingsText().find("LastRun=0\n"), std::string::npos);
  // The edit field (dialog units 5,29 at two pixels each): typed text lands at once.
  Xdo({"mousemove", "--window", window, "100", "70", "click", "1"});
  Xdo({"type", "--delay", "20", "--", "-a 1 C:"});
  EXPECT_TRUE(Eventually(
      [&] { return SettingsText().find("CommandLine=-a 1 C:\n") != std::string::npos; }));
  // The status-bar list (45,105): open it, take the next entry.
  Xdo({"mousemove", "--window", window, "150", "222", "click", "1"});
  std::this_thread::sleep_for(500ms);
  Xdo({"key", "Down", "Return"});
  EXPECT_TRUE(Eventually([&] {
    return SettingsText().find("StatusBar=Top line only (no filenames)\n") != std::string::npos;
  }));
  // OK (80,128) ends the dialog.
  Xdo({"mousemove", "--window", window, "200", "268", "click", "1"});
  EXPECT_EQ(dialog.WaitFor(60s), 0);
}

TEST_F(X11SaverTest, LauncherChainsToTheAlternateAfterExitCodeOne) {
  const fs::path alternate = dir / "alternate";
  WriteText(alternate, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " +
                           (dir / "calls").string() + "\n");
  fs::permissions(alternate, fs::perms::owner_all);
  // Held back with an alternate configured: the program ends with exit code 1 at once.
  HoldRunBack("AlternateScreenSaver=" + alternate.string() + "\n");
  Child launcher = Start("ZorbinaxScreenSaver.scr", {"/s"});
  EXPECT_EQ(launcher.WaitFor(20s), 0);
  EXPECT_EQ(ReadText(dir / "calls"), "[/s]");
}

}  // namespace
}  // namespace zorbinax::test
