// The built launcher as a process, beside stand-in programs: the program runs with the
// arguments unchanged, exit code 1 chains to the alternate screen saver, a preview replaces the
// launcher, and SIGTERM is passed on and starts nothing more.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_process.h"

namespace zorbinax::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeScratchDirectory("launcher");
    // A copy, not a link: the launcher finds the program from its own resolved path.
    fs::copy_file(ZORBINAX_BINARY_DIR "/bin/ZorbinaxScreenSaver.scr", dir / "Saver.scr");
    WriteScript("alternate", "echo \"alternate $(args \"$@\")\" >> " + Calls());
    fs::create_directories(dir / "config/zorbinax");
    WriteText(dir / "config/zorbinax/screensaver.conf",
              "AlternateScreenSaver=" + (dir / "alternate").string() + "\n");
  }
  void TearDown() override { fs::remove_all(dir); }

  // A shell script standing in for a program: it logs its arguments, one per bracket.
  void WriteScript(const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    WriteText(path, "#!/bin/sh\nargs() { for a in \"$@\"; do printf '[%s]' \"$a\"; done; }\n" +
                        body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string Calls() const { return (dir / "calls").string(); }
  Child Launch(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {(dir / "Saver.scr").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Child(argv, EnvironmentWith({{"XDG_CONFIG_HOME", (dir / "config").string()}}));
  }

  fs::path dir;
};

TEST_F(LauncherProcessTest, ExitCodeDecidesTheChain) {
  const std::pair<int, std::string> cases[] = {
      {1, "program [/s][a b][\"q\"]\nalternate [/s][a b][\"q\"]\n"},
      {0, "program [/s][a b][\"q\"]\n"},
      {3, "program [/s][a b][\"q\"]\n"},
  };
  for (const auto& [exitCode, calls] : cases) {
    fs::remove(Calls());
    WriteScript("Saver.exe", "echo \"program $(args \"$@\")\" >> " + Calls() + "\nexit " +
                                 std::to_string(exitCode));
    Child launcher = Launch({"/s", "a b", "\"q\""});
    EXPECT_EQ(launcher.WaitFor(60s), 0);
    EXPECT_EQ(ReadText(Calls()), calls) << "exit code " << exitCode;
  }
}

TEST_F(LauncherProcessTest, PreviewReplacesTheLauncher) {
  WriteScript("Saver.exe", "echo program >> " + Calls());
  WriteScript("alternate", "echo \"alternate $$ $(args \"$@\")\" >> " + Calls());
  Child launcher = Launch({"/p", "1234"});
  const pid_t pid = launcher.Pid();
  EXPECT_EQ(launcher.WaitFor(60s), 0);
  EXPECT_EQ(ReadText(Calls()), "alternate " + std::to_string(pid) + " [/p][1234]\n");
}

TEST_F(LauncherProcessTest, TerminationIsPassedOnAndNothingFollows) {
  // The program ends with exit code 1 on SIGTERM, which would otherwise start the alternate.
  WriteScript("Saver.exe", "trap 'echo terminated >> " + Calls() +
                               "; exit 1' TERM\necho started >> " + Calls() +
                               "\nwhile :; do sleep 0.05; done");
  Child launcher = Launch({"--root"});
  ASSERT_TRUE(Eventually([&] { return ReadText(Calls()) == "started\n"; }));
  launcher.Signal(SIGTERM);
  EXPECT_EQ(launcher.WaitFor(60s), 0);
  EXPECT_EQ(ReadText(Calls()), "started\nterminated\n");
}

TEST_F(LauncherProcessTest, AlternateThatLinksToTheLauncherIsNotStarted) {
  fs::create_symlink(dir / "Saver.scr", dir / "link.scr");
  WriteText(dir / "config/zorbinax/screensaver.conf",
            "AlternateScreenSaver=" + (dir / "link.scr").string() + "\n");
  // Asks for the alternate every time; the third call ends a chain that would not end itself.
  WriteScript("Saver.exe", "echo program >> " + Calls() + "\n[ $(wc -l < " + Calls() +
                               ") -lt 3 ] && exit 1\nexit 0");
  Child launcher = Launch({"/s"});
  EXPECT_EQ(launcher.WaitFor(60s), 0);
  EXPECT_EQ(ReadText(Calls()), "program\n");
}

TEST_F(LauncherProcessTest, MissingProgramEndsTheLaunch) {
  Child launcher = Launch({"/s"});
  EXPECT_EQ(launcher.WaitFor(60s), 0);
  EXPECT_FALSE(fs::exists(Calls()));
}

}  // namespace
}  // namespace zorbinax::test
