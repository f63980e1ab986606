// The JSON report carries what opening the images finished, freed or mended of stopped runs, a
// FAT and an NTFS one together, exactly as the notices were told (and logged), also with
// --recover and with --quiet; an image that a clean run left carries none.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_process.h"
#include "fatimage/fat_fixture.h"
#include "ntfsimage/ntfs_safety_support.h"

namespace zorbinax::test {
namespace {

// The lines of out that begin with "Disk '", as the notices are told.
std::vector<std::string> ToldNotices(const std::string& out) {
  std::vector<std::string> notices;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Disk '", 0) == 0) notices.push_back(line);
  return notices;
}

nlohmann::json ReadReport(const std::filesystem::path& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file, nullptr, false);
}

TEST_F(CliTest, TheJsonReportCarriesTheRecoveryNoticesOfEveryImage) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  const std::string fatPristine = MakeFragmentedFatImage(dir, "fat-pristine.img");
  const std::string ntfsPristine = (dir / "ntfs-pristine.img").string();
  MakeEmptyNtfs(ntfsPristine, 8);
  NtfsImageWriter(ntfsPristine).Interleaved({u"plain.bin", u"other.bin"}, 8, 4096);
  const std::string fat = (dir / "fat.img").string(), ntfs = (dir / "ntfs.img").string();
  const std::vector<std::string> images = {
      "--image", fat + "=C:", "--image", ntfs + "=D:", "--json", "report.json", "-l", "run.log"};

  // A quiet run tells them too: they say what the open changed on, or left out of, the volume.
  struct Case {
    std::vector<std::string> options;
    size_t volumes;
  };
  const Case cases[] = {{{"-a", "1"}, 2}, {{"--recover"}, 0}, {{"-a", "1", "--quiet"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::filesystem::copy_file(fatPristine, fat, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<FatVolume> volume = OpenVolume(fat);
    ASSERT_TRUE(volume);
    volume->device().SetWriteBudget(100);
    ASSERT_EQ(RunEngine(std::move(volume), 5).size(), 1u) << "the FAT run was not cut short";
    MoveStopped(ntfsPristine, ntfs, {u"plain.bin", false, 8}, 4);

    std::vector<std::string> arguments = images;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    std::filesystem::remove(dir / "report.json");
    std::filesystem::remove(dir / "run.log");
    const CliRun run = RunCli(arguments, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> told = ToldNotices(run.out);
    ASSERT_EQ(told.size(), 2u) << run.out;
    EXPECT_EQ(told[0].find("Disk 'C:\\': an interrupted run (started "), 0u) << told[0];
    EXPECT_NE(told[0].find(" was found and its work finished: "), std::string::npos) << told[0];
    EXPECT_EQ(told[1].find("Disk 'D:\\': an interrupted run (started "), 0u) << told[1];
    EXPECT_NE(told[1].find(" marked in use that no file holds"), std::string::npos) << told[1];

    const nlohmann::json report = ReadReport(dir / "report.json");
    ASSERT_TRUE(report.is_object()) << ReadWhole(dir / "report.json");
    EXPECT_EQ(report["recoveryNotices"], nlohmann::json(told));
    EXPECT_EQ(report["volumes"].size(), c.volumes);
    const std::string log = ReadWhole(dir / "run.log");
    for (const std::string& notice : told) EXPECT_NE(log.find(notice), std::string::npos) << log;
    EXPECT_EQ(FsckCheck(fat), 0);
    EXPECT_EQ(NtfsResizeCheck(ntfs), 0);
  }

  // The images are clean now: the notices are not told again, and the field stays, empty.
  std::vector<std::string> arguments = images;
  arguments.insert(arguments.end(), {"-a", "1"});
  const CliRun again = RunCli(arguments, dir);
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(ToldNotices(again.out), std::vector<std::string>());
  EXPECT_EQ(ReadReport(dir / "report.json")["recoveryNotices"], nlohmann::json::array());
}

// --recover has nothing to show but its notices: when they cannot be told (the reader of standard
// output is gone) the exit status says so, as a run's does, and the JSON report keeps them.
TEST_F(CliTest, RecoverToAClosedPipeSaysSoAndKeepsTheNoticesInTheJsonReport) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  const std::string fat = MakeFragmentedFatImage(dir, "fat.img");
  std::unique_ptr<FatVolume> volume = OpenVolume(fat);
  ASSERT_TRUE(volume);
  volume->device().SetWriteBudget(100);
  ASSERT_EQ(RunEngine(std::move(volume), 5).size(), 1u) << "the FAT run was not cut short";

  const CliRun run =
      RunCliStopped({"--image", fat + "=C:", "--recover", "--json", "report.json"}, dir, "", {});
  EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << run.err;
  const nlohmann::json notices = ReadReport(dir / "report.json")["recoveryNotices"];
  ASSERT_EQ(notices.size(), 1u) << ReadWhole(dir / "report.json");
  EXPECT_EQ(notices[0].get<std::string>().find("Disk 'C:\\': an interrupted run (started "), 0u);
  EXPECT_EQ(FsckCheck(fat), 0);
}

}  // namespace
}  // namespace zorbinax::test
