// An X session of its own for one test: Xvfb on a free display number (it picks the number
// itself and reports it through -displayfd), screenshots taken with ImageMagick's import, and
// the environment that points the screen saver at the session and at scratch directories, and
// the fixture of the tests that run in such a session.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "screensaver/surface.h"
#include "support/child_process.h"

namespace zorbinax::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
// The status bar's paper, across the top of every screen the saver draws.
inline constexpr Colour kPaperWhite = 0xffffff;

class XvfbServer {
 public:
  // Starts Xvfb and waits until it accepts clients; false when it did not start.
  bool Start() {
    int reported[2];
    if (pipe(reported) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, reported[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen =
        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                          screen.c_str(),  "-nolisten",  "tcp", nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(reported[1]);
    if (spawned != 0) {
      close(reported[0]);
      return false;
    }
    pid_ = pid;
    std::string number;
    pollfd fd = {reported[0], POLLIN, 0};
    char c;
    while (poll(&fd, 1, 30000) > 0 && read(reported[0], &c, 1) == 1 && c != '\n') number += c;
    close(reported[0]);
    if (number.empty()) return false;
    name_ = ":" + number;
    return true;
  }
  // Ends the server, as at the end of a session.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  ~XvfbServer() { Stop(); }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// Pixels as 0x00RRGGBB, rows top to bottom, of the root window or of the window with this id.
inline std::vector<uint32_t> Screenshot(const std::string& display, const std::string& window,
                                        const fs::path& scratch) {
  const std::string raw = (scratch / "shot.rgb").string();
  fs::remove(raw);
  Child import({"/usr/bin/import", "-window", window, "-depth", "8", "rgb:" + raw},
               EnvironmentWith({{"DISPLAY", display}}));
  import.WaitFor(std::chrono::seconds(20));
  const std::string bytes = ReadText(raw);
  std::vector<uint32_t> pixels(bytes.size() / 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const auto byte = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]));
    };
    pixels[i] = (byte(3 * i) << 16) | (byte(3 * i + 1) << 8) | byte(3 * i + 2);
  }
  return pixels;
}

// Runs xdotool with these arguments in the session and returns what it printed.
inline std::string XdoTool(const std::string& display, const std::vector<std::string>& arguments,
                           const fs::path& scratch) {
  const std::string output = (scratch / "xdotool.out").string();
  fs::remove(output);
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Child tool(argv, EnvironmentWith({{"DISPLAY", display}}), output);
  tool.WaitFor(std::chrono::seconds(20));
  return ReadText(output);
}

// A test in an X session of its own, with a scratch directory that holds the screen saver's
// settings folder (config/zorbinax) and, once a program ran, its state folder.
class XSessionTest : public ::testing::Test {
 protected:
  explicit XSessionTest(std::string scratchName) : scratchName_(std::move(scratchName)) {}
  void SetUp() override {
    dir = MakeScratchDirectory(scratchName_);
    fs::create_directories(dir / "config/zorbinax");
    ASSERT_TRUE(xvfb.Start());
  }
  void TearDown() override { fs::remove_all(dir); }

  // The environment of a program in the session, with these variables added or changed.
  std::vector<std::string> SessionEnvironment(std::map<std::string, std::string> more = {}) {
    more.insert({{"DISPLAY", xvfb.Name()},
                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_STATE_HOME", (dir / "state").string()},
                 {"ZORBINAX_MACHINE", ""}});
    return EnvironmentWith(more);
  }

  fs::path dir;
  XvfbServer xvfb;

 private:
  std::string scratchName_;
};

}  // namespace zorbinax::test
