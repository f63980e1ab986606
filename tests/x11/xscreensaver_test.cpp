// The screen saver as a hack of Debian's xscreensaver daemon: the daemon runs the launcher with
// --root, the map shows on the screen, and ending the hack ends the program too. The daemon
// refuses to run hacks as root, so as root the test runs it as "nobody" (setpriv), with copies
// of the two programs in a scratch directory that user can reach.
#include <gtest/gtest.h>

#include <set>

#include "screensaver/cluster_colours.h"
#include "support/child_process.h"
#include "x_session.h"

namespace zorbinax::test {
namespace {

constexpr uid_t kNobody = 65534;

class XScreenSaverTest : public XSessionTest {
 protected:
  XScreenSaverTest() : XSessionTest("xscreensaver") {}
  void SetUp() override {
    XSessionTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    for (const char* program : {"ZorbinaxScreenSaver.exe", "ZorbinaxScreenSaver.scr"}) {
      fs::copy_file(fs::path(ZORBINAX_BINARY_DIR "/bin") / program, dir / "bin" / program);
    }
    WriteText(dir / "config/zorbinax/screensaver.conf", "CommandLine=-s 3\n");
    WriteText(dir / "home/.xscreensaver",
              "mode: one\nselected: 0\nlock: False\nsplash: False\nfade: False\n"
              "unfade: False\ndpmsEnabled: False\ntimeout: 0:30:00\nprograms: \"Zorbinax\" " +
                  (dir / "bin/ZorbinaxScreenSaver.scr").string() + " --root \\n\n");
    if (getuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        [[maybe_unused]] const int owned = lchown(entry.path().c_str(), kNobody, kNobody);
      }
      [[maybe_unused]] const int owned = chown(dir.c_str(), kNobody, kNobody);
    }
  }
  void TearDown() override {
    if (daemon.Started()) {
      Run({"/usr/bin/xscreensaver-command", "-exit"});
      if (!daemon.WaitFor(60s)) daemon.End();
    }
    XSessionTest::TearDown();
  }

  // The command as the daemon's user, in the session; the daemon in a PID namespace of its own.
  Child Start(std::vector<std::string> command, bool isolated = false) {
    if (getuid() == 0) {
      command.insert(command.begin(),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return Child(command, SessionEnvironment({{"HOME", (dir / "home").string()}}),
                 (dir / "output.txt").string(), isolated);
  }
  std::optional<int> Run(const std::vector<std::string>& command) {
    return Start(command).WaitFor(20s);
  }
  // Starts the daemon and has it blank the screen. On a loaded machine the daemon now and then
  // ends during its start-up (status 1, nothing said, before any hack runs) and then no
  // request is ever answered; it is started afresh then, a few times at most.
  bool StartDaemonAndActivate() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      daemon = Start({"/usr/bin/xscreensaver", "-no-splash"}, true);
      if (!daemon.Started()) return false;
      bool activated = false;
      const bool settled = Eventually(
          [&] {
            if (!daemon.Running()) return true;
            activated = Run({"/usr/bin/xscreensaver-command", "-activate"}) == 0;
            return activated;
          },
          60s);
      if (activated) return true;
      if (!settled) return false;
    }
    return false;
  }
  // Processes running our copied program, by the link of their executable.
  int ProgramsRunning() {
    int running = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
      if (!error && exe == dir / "bin/ZorbinaxScreenSaver.exe") ++running;
    }
    return running;
  }

  Child daemon;
};

TEST_F(XScreenSaverTest, DaemonShowsTheMapAndEndsTheHack) {
  ASSERT_TRUE(StartDaemonAndActivate()) << ReadText(dir / "output.txt");
  std::vector<uint32_t> screen;
  const auto at = [&](int x, int y) { return screen[static_cast<size_t>(y) * kScreenWidth + x]; };
  const std::set<Colour> known(std::begin(ClusterColours), std::end(ClusterColours));
  const bool mapShown = Eventually(
      [&] {
        screen = Screenshot(xvfb.Name(), "root", dir);
        return screen.size() == static_cast<size_t>(kScreenWidth) * kScreenHeight &&
               at(kScreenWidth - 1, 0) == kPaperWhite && at(0, kScreenHeight - 1) != kBlack &&
               known.count(at(0, kScreenHeight - 1)) == 1;
      },
      60s);
  EXPECT_TRUE(mapShown) << ReadText(dir / "output.txt")
                        << ReadText(dir / "state/zorbinax/ZorbinaxScreenSaver.log");
  EXPECT_EQ(ProgramsRunning(), 1);
  // The daemon ends the hack with SIGTERM; the launcher passes it on to the program.
  EXPECT_EQ(Run({"/usr/bin/xscreensaver-command", "-deactivate"}), 0);
  EXPECT_TRUE(Eventually([&] { return ProgramsRunning() == 0; }, 30s));
}

}  // namespace
}  // namespace zorbinax::test
