// The JSON report carries what opening the images finished, freed or mended of stopped runs, a
// FAT and an NTFS one together, exactly as the notices were told, also with --recover; an image
// that a clean run left carries none.
#include <gtest/gtest.h>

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
  const std::vector<std::string> images = {"--image",    fat + "=C:", "--image",
                                           ntfs + "=D:", "--json",    "report.json"};

  for (const std::string option : {"-a", "--recover"}) {
    SCOPED_TRACE(option);
    std::filesystem::copy_file(fatPristine, fat, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<FatVolume> volume = OpenVolume(fat);
    ASSERT_TRUE(volume);
    volume->device().SetWriteBudget(100);
    ASSERT_EQ(RunEngine(std::move(volume), 5).size(), 1u) << "the FAT run was not cut short";
    MoveStopped(ntfsPristine, ntfs, {u"plain.bin", false, 8}, 4);

    std::vector<std::string> arguments = images;
    arguments.push_back(option);
    if (option == "-a") arguments.push_back("1");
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
    EXPECT_EQ(report["volumes"].size(), option == "-a" ? 2u : 0u);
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

}  // namespace
}  // namespace zorbinax::test
