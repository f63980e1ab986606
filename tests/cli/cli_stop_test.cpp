// Every way a terminal session ends stops a run on a real FAT image between two moves: the
// volume is closed cleanly (no dirty bit, nothing for fsck.fat to mend, every file intact) and
// the exit status tells which signal it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "cli_process.h"

namespace zorbinax::test {
namespace {

TEST_F(CliTest, EverySessionEndClosesTheVolumeCleanly) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // none: the reader closes the pipe
    int exitCode;
  };
  const Case cases[] = {
      {"closed pipe", {}, 128 + SIGPIPE},
      {"hang-up", {SIGHUP}, 128 + SIGHUP},
      {"terminate", {SIGTERM}, 128 + SIGTERM},
      {"Ctrl-C", {SIGINT}, 128 + SIGINT},
      {"Ctrl-C twice", {SIGINT, SIGINT}, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    const std::string image = MakeFragmentedFatImage(dir, "disk.img");
    // Slowed down, with every move listed, so that the stop comes in the middle of the moves.
    const CliRun run =
        RunCliStopped({image, "-a", "3", "-s", "2", "-d", "3"}, dir, "Phase 2: Fixup", c.signals);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    std::string report;
    EXPECT_TRUE(FatImageClean(image, &report)) << c.name << ": " << report;
    if (!c.signals.empty()) {
      EXPECT_NE(run.out.find("\n  stopped\n"), std::string::npos) << c.name;
    }
    std::filesystem::remove(image);
  }
}

// A full disk under standard output stops the printing, not the run.
TEST_F(CliTest, AFailedWriteToStandardOutputLetsTheRunFinish) {
  const std::string image = MakeFragmentedFatImage(dir, "disk.img");
  const std::string command = "cd '" + dir.string() +
                              "' && '" ZORBINAX_BINARY_DIR
                              "/cli/zorbinax' disk.img -a 3 --json r.json >/dev/full 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  const nlohmann::json volume = nlohmann::json::parse(ReadWhole(dir / "r.json"))["volumes"][0];
  EXPECT_EQ(volume["stopped"], false);
  EXPECT_EQ(volume["after"]["fragmentedItems"], 0);
  std::string report;
  EXPECT_TRUE(FatImageClean(image, &report)) << report;
}

// A standard descriptor the caller left closed is not taken by the image, so nothing meant for
// the terminal lands in it; a closed standard output counts as a failed write.
TEST_F(CliTest, ClosedStandardDescriptorsNeverReachTheImage) {
  const std::string image = MakeFragmentedFatImage(dir, "disk.img");
  const std::string before = ReadWhole(image);
  const std::pair<const char*, int> cases[] = {{">&-", 1}, {"2>&-", 0}, {"<&- >&- 2>&-", 1}};
  for (const auto& [redirect, exitCode] : cases) {
    const std::string command = "cd '" + dir.string() +
                                "' && '" ZORBINAX_BINARY_DIR "/cli/zorbinax' disk.img -a 1 " +
                                redirect;
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), exitCode) << redirect;
    EXPECT_TRUE(ReadWhole(image) == before) << redirect;
  }
}

}  // namespace
}  // namespace zorbinax::test
