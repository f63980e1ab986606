// The Linux services of the screen saver on small trees of their own: the process list with
// its cut command names, the power rules, the log path and the xscreensaver labels.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "base/utf.h"
#include "screensaver/x11/linux_dialog_host.h"
#include "screensaver/x11/linux_system.h"
#include "support/child_process.h"

namespace zorbinax {
namespace {

namespace fs = std::filesystem;
using test::WriteText;

// Each test gets a fresh directory, and the helpers build imitation /proc and power-supply trees
// in it. The readers under test take the folder as an argument, so results do not depend on the
// machine's own processes or batteries.
class LinuxSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::MakeScratchDirectory("linux-system"); }
  void TearDown() override { fs::remove_all(dir); }

  // Lays out one numbered process folder. cmdline is written byte for byte because its words are
  // separated by NULs, while comm gets the newline that the kernel ends it with.
  void Process(const std::string& pid, const std::string& comm, const std::string& exe,
               const std::string& cmdline) {
    const fs::path process = dir / "proc" / pid;
    fs::create_directories(process);
    WriteText(process / "comm", comm + "\n");
    WriteText(process / "cmdline", cmdline);
    // The link may dangle, as its target need not exist. An empty exe leaves the link out, which
    // stands for a process whose program cannot be read.
    if (!exe.empty()) fs::create_symlink(exe, process / "exe");
  }
  void Supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
    const fs::path supply = dir / "power" / name;
    fs::create_directories(supply);
    for (const auto& [attribute, value] : attributes) WriteText(supply / attribute, value + "\n");
  }

  fs::path dir;
};

TEST_F(LinuxSystemTest, ProcessNamesAreCompletedWhereTheKernelCutThem) {
  // The kernel keeps 15 characters of a command name, so "ZorbinaxScreenSaver.exe" arrives as
  // "ZorbinaxScreenS". With an empty cmdline only the exe link can complete it, and the "
  // (deleted)" suffix must not end up in the name.
  Process("12", "ZorbinaxScreenS", "/opt/z/ZorbinaxScreenSaver.exe (deleted)", "");
  // The explicit length keeps the embedded NULs, at which a plain literal would end: 30 characters
  // of path, a NUL, 6 of "--root" and a NUL make 38.
  Process("3", "ZorbinaxScreenS", "", std::string("/opt/z/ZorbinaxScreenSaver.scr\0--root\0", 38));
  Process("7", "bash", "/usr/bin/bash", "");
  Process("8", "kworker/u16:2-e", "", "");  // a kernel thread: cut, and nothing completes it
  Process("9", "VORIREDURED.EXE", "/usr/bin/wine64-preloader", "");  // exactly 15, not cut
  // The exe link names Wine's loader, which does not continue the cut name, so the completion has
  // to come from the first word of cmdline, without its folder.
  Process("10", "ZorbinaxScreenS", "/usr/lib/wine/wine64",
          std::string("../bin/ZorbinaxScreenSaver.exe\0/s\0", 34));
  // Entries whose names are not numbers must not show up in the list.
  fs::create_directories(dir / "proc/self");
  WriteText(dir / "proc/meminfo", "");
  std::vector<ProcessEntry> processes;
  ASSERT_EQ(ReadProcessSnapshot((dir / "proc").string(), &processes), 0u);
  std::vector<std::pair<uint32_t, std::string>> seen;
  for (const ProcessEntry& entry : processes)
    seen.emplace_back(entry.ProcessId, ToUtf8(entry.ExeName));
  // The order is by numeric id, not by creation or by text, which would put 10 and 12 before 3.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, std::string>>{{3, "ZorbinaxScreenSaver.scr"},
                                                                 {7, "bash"},
                                                                 {8, "kworker/u16:2-e"},
                                                                 {9, "VORIREDURED.EXE"},
                                                                 {10, "ZorbinaxScreenSaver.exe"},
                                                                 {12, "ZorbinaxScreenSaver.exe"}}));
  EXPECT_NE(ReadProcessSnapshot((dir / "missing").string(), &processes), 0u);
}

TEST_F(LinuxSystemTest, PowerRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> supplies;
    bool batteryPresent;
    bool onMains;
  };
  // Shared by both laptop cases, so that only the mains supply's "online" value differs between
  // them and decides onMains.
  const std::map<std::string, std::string> discharging = {{"type", "Battery"},
                                                          {"status", "Discharging"}};
  const Case cases[] = {
      {"nothing there", {}, false, true},
      {"desktop with a mains supply", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, false, true},
      {"laptop on battery",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", discharging}},
       true,
       false},
      {"laptop on mains",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", discharging}},
       true,
       true},
      {"full battery without a mains supply",
       {{"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
       true,
       true},
      {"only a wireless mouse discharging",
       {{"hidpp_battery_0", {{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}}}},
       false,
       true},
  };
  for (const Case& test : cases) {
    // Supplies of the previous case must go first: a BAT0 left from the full-battery case would
    // make the wireless mouse case report a battery.
    fs::remove_all(dir / "power");
    fs::create_directories(dir / "power");
    for (const auto& [name, attributes] : test.supplies) Supply(name, attributes);
    const std::optional<PowerStatus> power = ReadPowerStatus((dir / "power").string());
    // Stops the test here, since the next lines dereference the value.
    ASSERT_TRUE(power.has_value()) << test.name;
    EXPECT_EQ(power->BatteryPresent, test.batteryPresent) << test.name;
    EXPECT_EQ(power->OnMains, test.onMains) << test.name;
  }
  EXPECT_TRUE(ReadPowerStatus((dir / "absent").string()).has_value());  // no sysfs: mains
}

TEST_F(LinuxSystemTest, LogGoesUnderTheStateHome) {
  const OwnPaths paths =
      MakeOwnPaths(u"/opt/z/ZorbinaxScreenSaver.exe", u"/opt/z/ZorbinaxScreenSaver.exe");
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  EXPECT_EQ(StateLogPath(paths), (dir / "state/zorbinax/ZorbinaxScreenSaver.log").string());
  // Nothing in the test creates this folder, so asking for the path must have done it.
  EXPECT_TRUE(fs::is_directory(dir / "state/zorbinax"));
  // setenv acts on the whole process, so HOME is copied before the change and put back at the end.
  // The checks between are EXPECTs, which let a failing test still reach that step.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(StateLogPath(paths),
            (dir / "home/.local/state/zorbinax/ZorbinaxScreenSaver.log").string());
  // The log's name comes from replacing the program's extension; a name without one gives no path,
  // even though HOME is usable here.
  EXPECT_EQ(StateLogPath(MakeOwnPaths(u"/opt/z/saver", u"/opt/z/saver")), "");
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", home.c_str(), 1);
}

TEST(ConfigLabelTest, LabelOfTheScreensaverElement) {
  EXPECT_EQ(ConfigLabel("<?xml version=\"1.0\"?>\n<screensaver name=\"x\" _label=\"Fuzzy &amp; "
                        "Flakes\">\n<command arg=\"-root\"/>"),
            "Fuzzy & Flakes");
  // A label on an element inside screensaver must not be taken for the screen saver's own.
  EXPECT_EQ(ConfigLabel("<screensaver name=\"x\">\n<number _label=\"Speed\"/>"), "");
  EXPECT_EQ(ConfigLabel(""), "");
}

TEST_F(LinuxSystemTest, InstalledScreenSaversAndTheirSetup) {
  const fs::path hacks = dir / "hacks";
  const fs::path configs = dir / "configs";
  const fs::path launchers = dir / "launchers";
  for (const fs::path& folder : {hacks, configs, launchers}) fs::create_directories(folder);
  // Writes a shell script and makes it executable; files made by WriteText alone lack that
  // permission, which is what sets README apart.
  const auto program = [](const fs::path& path, const std::string& body) {
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  };
  program(hacks / "galaxy", "");
  program(hacks / "ripples", "");
  program(hacks / "xscreensaver-getimage", "");  // a helper of the daemon, not a hack
  WriteText(hacks / "README", "");               // not a program
  WriteText(configs / "galaxy.xml", "<screensaver name=\"galaxy\" _label=\"Galaxy &amp; Stars\">");
  // Records each argument in brackets, so a single "/c" leaves exactly "[/c]" and extra or split
  // words would show.
  program(launchers / "Other.scr", "printf '[%s]' \"$@\" > " + (dir / "setup").string());
  WriteText(launchers / "notes.txt", "");

  LinuxDialogHost host({hacks.string(), configs.string()});
  std::vector<std::string> listed;
  for (const fs::path& folder : {hacks, launchers}) {
    for (const std::u16string& path : host.ScreenSaverFiles(FromUtf8(folder.string()))) {
      std::u16string description;
      // A missing config file is no error: ripples answers 0 with an empty description, whereas a
      // missing program answers 2 below.
      EXPECT_EQ(host.ScreenSaverDescription(path, &description), 0u);
      listed.push_back(fs::path(ToUtf8(path)).filename().string() + "=" + ToUtf8(description));
    }
  }
  // Without a config file the model falls back to the file name.
  EXPECT_EQ(listed, (std::vector<std::string>{"galaxy=Galaxy & Stars", "ripples=", "Other.scr="}));
  std::u16string description;
  EXPECT_EQ(host.ScreenSaverDescription(FromUtf8((dir / "gone.scr").string()), &description), 2u);
  host.StartSetup(FromUtf8((launchers / "Other.scr").string()));
  // The setup runs on its own, and the shell creates the file before printf fills it, so the
  // content is polled rather than the file's existence.
  EXPECT_TRUE(test::Eventually([&] { return test::ReadText(dir / "setup") == "[/c]"; }));
  // The setup program is not a child of the dialog, so none lingers there as a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // A running child would make waitpid return 0 and an ended one its id; ECHILD confirms that this
  // process has no children at all.
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace zorbinax
