// What the command line reports: the real reason a volume was not changed and the exit status
// that goes with it, the summary after each volume (also in the JSON report and with --quiet),
// and progress that never repeats a line when both streams are one file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_process.h"

namespace zorbinax::test {
namespace {

// Sets the FAT16 boot sector's dirty bit, as a run cut off in the middle leaves it.
void MarkDirty(const std::string& image) {
  // Opened for reading and writing together, because opening for output alone would empty the
  // image.
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(37);
  file.put('\x01');
}

// A volume that cannot be changed must still be analysed, with its own reason told both in the
// notice and in the summary. The copies are taken before one is marked and another shortened, so
// disk.img itself stays sound for the read-only cases.
TEST_F(CliTest, AVolumeThatMayNotBeWrittenIsAnalysedWithTheRealReason) {
  const std::string image = MakeFragmentedFatImage(dir, "disk.img");
  std::filesystem::copy_file(image, dir / "dirty.img");
  MarkDirty((dir / "dirty.img").string());
  std::filesystem::copy_file(image, dir / "short.img");
  // 8 MiB, half of the 16 MiB that the file system was made for.
  std::filesystem::resize_file(dir / "short.img", 8 << 20);
  std::ofstream(dir / "readonly.json") << R"({"drives": [{"mount": "C:\\", "readOnly": true,
      "volume": {"fs": "fat", "image": "disk.img"}}]})";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string reason;  // empty: the action asked for was the analysis
  };
  // The same volume gives status 1 when a change was asked for and 0 when only the analysis was,
  // so being unable to write counts as a failure only if writing was requested. The case with "C:"
  // shows that naming the drive does not change the outcome.
  const Case cases[] = {
      {{"dirty.img", "-a", "3"}, 1, "the volume is marked dirty (run fsck.fat first)"},
      {{"dirty.img", "-a", "3", "C:"}, 1, "the volume is marked dirty (run fsck.fat first)"},
      {{"short.img", "-a", "2"}, 1, "the image is truncated"},
      {{"--machine", "readonly.json", "-a", "3"}, 1, "opened read-only"},
      {{"dirty.img", "-a", "1"}, 0, ""},
      {{"--machine", "readonly.json", "-a", "1"}, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string before = ReadWhole(dir / c.arguments[1]);
    const CliRun run = RunCli(c.arguments, dir);
    const std::string what = c.arguments[1] + " " + c.arguments.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.out << run.err;
    // Analysed all the same: the report is there.
    EXPECT_NE(run.out.find("- Number of files analyzed: 70"), std::string::npos) << what;
    // This general wording would hide the particular reason, so it must not appear in any of the
    // cases.
    EXPECT_EQ(run.out.find("because it is read-only"), std::string::npos) << what;
    if (!c.reason.empty()) {
      EXPECT_NE(run.out.find("Not changing disk 'C:\\': " + c.reason), std::string::npos)
          << what << "\n"
          << run.out;
      EXPECT_NE(run.out.find("  analysed only, not changed: " + c.reason), std::string::npos)
          << what;
    }
    EXPECT_TRUE(ReadWhole(dir / c.arguments[1]) == before) << what;
  }
}

// The machine file is valid and has a drive, but that drive carries no volume. The status is 1 and
// not the 2 of a usage error, and the message goes to standard error.
TEST_F(CliTest, NoVolumeAtAllIsAnError) {
  std::ofstream(dir / "empty.json") << R"({"drives": [{"mount": "D:\\", "type": "cdrom"}]})";
  const CliRun run = RunCli({"--machine", "empty.json", "-a", "1"}, dir);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.err.find("zorbinax: no volume was processed"), std::string::npos) << run.err;
}

TEST_F(CliTest, QuietPrintsErrorsAndTheSummaryThatTheJsonRepeats) {
  MakeFragmentedFatImage(dir, "disk.img");
  const CliRun run = RunCli({"disk.img", "-a", "3", "--quiet", "--json", "r.json"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Phase 1"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("- Total disk space"), std::string::npos) << run.out;
  // This copies the element out of the temporary document, so it stays valid after the statement.
  // The references before and after below point into this copy.
  const nlohmann::json volume = nlohmann::json::parse(ReadWhole(dir / "r.json"))["volumes"][0];
  EXPECT_EQ(volume["path"], "disk.img");
  EXPECT_EQ(volume["action"], 3);
  EXPECT_EQ(volume["dryRun"], false);
  EXPECT_EQ(volume["stopped"], false);
  EXPECT_TRUE(volume["notChanged"].is_null());
  EXPECT_GE(volume["elapsedSeconds"].get<double>(), 0.0);
  const nlohmann::json& before = volume["before"];
  const nlohmann::json& after = volume["after"];
  // Without fragments at the start, the comparison of before and after would show nothing.
  EXPECT_GT(before["fragmentedItems"].get<uint64_t>(), 0u);
  // The report holds the final figures in two places, and they must agree.
  EXPECT_EQ(after["fragmentedItems"], volume["statistics"]["fragmentedItems"]);
  EXPECT_EQ(after["gaps"], volume["statistics"]["gaps"]);
  EXPECT_GT(volume["movedClusters"].get<uint64_t>(), 0u);
  // MakeFragmentedFatImage uses clusters of one 512-byte sector, so 100 moved clusters would be
  // 51200 bytes.
  EXPECT_EQ(volume["movedBytes"].get<uint64_t>(), volume["movedClusters"].get<uint64_t>() * 512);
  // Standard output is the summary alone, with the same figures.
  const std::string expected =
      "Summary of C: (disk.img), action 3:\n"
      "  fragmented items: " +
      before["fragmentedItems"].dump() + " (" + before["fragmentedClusters"].dump() +
      " clusters) -> " + after["fragmentedItems"].dump() + " (" +
      after["fragmentedClusters"].dump() + " clusters)\n" + "  gaps: " + before["gaps"].dump() +
      ", biggest " + before["biggestGap"].dump() + " clusters -> " + after["gaps"].dump() +
      ", biggest " + after["biggestGap"].dump() + " clusters\n" +
      "  moved: " + volume["movedClusters"].dump() + " clusters (";
  // The figures are taken from the JSON, where dump() writes a number as plain digits, so the two
  // reports are compared with each other and not with fixed values. The expected text stops at the
  // last bracket, and what follows it is not compared.
  EXPECT_TRUE(run.out.starts_with(expected)) << run.out << "\n" << expected;
  // The title, the fragmented items, the gaps and the moved clusters: one more line would mean
  // that --quiet let something else through.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;

  // A log file still gets the whole report.
  ASSERT_EQ(RunCli({"disk.img", "-a", "1", "--quiet", "-l", "quiet.log"}, dir).exitCode, 0);
  const std::string log = ReadWhole(dir / "quiet.log");
  // --quiet limits standard output only. The same heading was required to be absent there above.
  EXPECT_NE(log.find("- Total disk space"), std::string::npos) << log;
  EXPECT_NE(log.find("The 25 largest items on disk:"), std::string::npos) << log;

  // Errors still show.
  const CliRun error = RunCli({"disk.img", "-a", "1", "--quiet", "Q:"}, dir);
  // The image is mounted as C:, so Q: matches no volume. The message is expected on standard
  // output, even with --quiet.
  EXPECT_EQ(error.exitCode, 1);
  EXPECT_NE(error.out.find("'Q:'"), std::string::npos) << error.out;
}

// Runs through the shell because RunCli puts the two streams in separate files. Here 2>&1 follows
// the redirection of standard output, so both share one open file.
TEST_F(CliTest, OneFileForBothStreamsGetsNoLineTwice) {
  const std::string machine = WriteMachine({{"C:", 8192}});
  const std::string command = "cd '" + dir.string() +
                              "' && '" ZORBINAX_BINARY_DIR "/cli/zorbinax' --machine '" + machine +
                              "' -a 3 >both.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string both = ReadWhole(dir / "both.txt");
  EXPECT_NE(both.find("Phase 1: Analyze\n"), std::string::npos);
  // The phase is already there as a plain line, so the form that begins with the drive would be
  // the same news a second time.
  EXPECT_EQ(both.find("C: Phase 1: Analyze"), std::string::npos) << both;
}

}  // namespace
}  // namespace zorbinax::test
