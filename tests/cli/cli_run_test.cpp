// The zorbinax executable on machine files and FAT images: exit status, the report on standard
// output, progress on standard error, PNG maps and the JSON report.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli_process.h"

namespace zorbinax::test {
namespace {

// Width and height from a PNG's header; {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::filesystem::path& path) {
  const std::string data = ReadWhole(path);
  // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
  // then two 4-byte words at 16 and 20. Shorter data is turned away first, so the reads below stay
  // inside the string.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  const auto word = [&](size_t at) {
    uint32_t value = 0;
    // PNG words are big-endian: the bytes 0, 0, 1, 44 give 1 << 8 | 44 = 300. Without the cast, a
    // byte from 0x80 up would sign-extend where char is signed and spoil the higher bits.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

// The text in line becomes part of a regular expression, so a caller must escape special
// characters in it. The first match in the output counts.
uint64_t ReportFigure(const std::string& out, const std::string& line) {
  std::smatch match;
  const std::regex pattern(line + ": (\\d+)");
  // A missing line gives the largest 64-bit value, which no real count equals, so the caller's
  // comparison fails instead of passing on a zero.
  if (!std::regex_search(out, match, pattern)) return ~0ull;
  return std::stoull(match[1]);
}

TEST_F(CliTest, OptimisesAMachineWithReportMapsAndJson) {
  const std::string machine = WriteMachine({{"C:", 8192}});
  const CliRun run = RunCli({"--machine", machine, "-a", "3", "--map", "after.png", "--map-before",
                             "before.png", "--map-size", "300x200", "--json", "report.json"},
                            dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Standard output: the log's entries without time stamps, then the report.
  EXPECT_NE(run.out.find("Phase 1: Analyze\n"), std::string::npos);
  // 8192 clusters of 4096 bytes make 33554432. Searching for both lines as one text also proves
  // that nothing is printed between the last log entry and the report.
  EXPECT_NE(run.out.find("Finished.\n- Total disk space: 33554432 bytes, 8192 clusters\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("The 25 largest items on disk:"), std::string::npos);
  EXPECT_FALSE(std::regex_search(run.out, std::regex("^\\d\\d:\\d\\d:\\d\\d ")));
  // Standard error is no terminal here: one line per phase.
  EXPECT_NE(run.err.find("C: Phase 1: Analyze\n"), std::string::npos);
  EXPECT_NE(run.err.find("C: Finished.\n"), std::string::npos);

  // The picture has the size asked for: the band of title and legend takes its rows from the map.
  EXPECT_EQ(PngSize(dir / "after.png"), std::make_pair(300u, 200u));
  EXPECT_EQ(PngSize(dir / "before.png"), std::make_pair(300u, 200u));

  const nlohmann::json report = nlohmann::json::parse(ReadWhole(dir / "report.json"));
  // This must stop the test on failure, because indexing a const JSON array past its end is not
  // checked.
  ASSERT_EQ(report["volumes"].size(), 1u);
  const nlohmann::json& volume = report["volumes"][0];
  EXPECT_EQ(volume["volume"], "C:");
  const nlohmann::json& statistics = volume["statistics"];
  EXPECT_EQ(statistics["totalClusters"], 8192);
  EXPECT_EQ(statistics["bytesPerCluster"], 4096);
  // The JSON figures are held against the printed ones, so the two outputs cannot drift apart; the
  // population itself need not be known here.
  EXPECT_EQ(statistics["files"], ReportFigure(run.out, "Number of files analyzed"));
  EXPECT_EQ(statistics["gaps"], ReportFigure(run.out, "Number of gaps"));
  // Each gap is either big or small, so the two counts must add up to the total. The JSON values
  // need converting before they can be added.
  EXPECT_EQ(statistics["bigGaps"].get<uint64_t>() + statistics["smallGaps"].get<uint64_t>(),
            statistics["gaps"].get<uint64_t>());
  EXPECT_FALSE(volume["largest"].empty());
  EXPECT_LE(volume["largest"].size(), 25u);
  EXPECT_TRUE(volume["largest"][0]["path"].get<std::string>().starts_with("C:\\"));
  EXPECT_TRUE(volume["unmovable"].is_array());
  EXPECT_TRUE(volume["stillFragmented"].is_array());
  // The totals of the first two lists, as the report prints them.
  const std::regex totalsLine("  +(\\d+) +(\\d+) +(\\d+) Total\n");
  // Each totals line becomes an object with the same keys as the JSON report, so a whole total is
  // compared at once; the order of keys does not matter.
  std::vector<nlohmann::json> printed;
  for (std::sregex_iterator it(run.out.begin(), run.out.end(), totalsLine), end; it != end; ++it) {
    printed.push_back({{"fragments", std::stoull((*it)[1])},
                       {"bytes", std::stoull((*it)[2])},
                       {"clusters", std::stoull((*it)[3])}});
  }
  // Exactly two lines may match, the unmovable total first and the still fragmented one second. A
  // third list printing such a line would break the pairing below.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(volume["unmovableTotal"], printed[0]);
  EXPECT_EQ(volume["stillFragmentedTotal"], printed[1]);
}

TEST_F(CliTest, SeveralVolumesGetOneMapEach) {
  const std::string machine = WriteMachine({{"C:", 4096}, {"D:", 4096}});
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // program starts.
  std::ofstream(dir / "old.log") << "an earlier run\n";
  const CliRun run =
      RunCli({"-a", "1", "--map", "map.png", "-l", "old.log", "-l", "run.log"}, dir, "", machine);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With two volumes the given name is only a pattern: the drive letter goes in before the
  // extension, and map.png itself is not written.
  EXPECT_FALSE(std::filesystem::exists(dir / "map.png"));
  // No --map-size is given, so this is also the check of the default size.
  EXPECT_EQ(PngSize(dir / "map-C.png"), std::make_pair(1024u, 768u));
  EXPECT_EQ(PngSize(dir / "map-D.png"), std::make_pair(1024u, 768u));
  // The machine of ZORBINAX_MACHINE ran, C: before D:.
  EXPECT_LT(run.out.find("'C:\\'"), run.out.find("'D:\\'"));
  // Only the last -l holds; an earlier one is left alone. The log gets the same entries, with
  // time stamps.
  EXPECT_EQ(ReadWhole(dir / "old.log"), "an earlier run\n");
  EXPECT_TRUE(std::regex_search(ReadWhole(dir / "run.log"),
                                std::regex("\\d\\d:\\d\\d:\\d\\d Phase 1: Analyze\n")));
}

TEST_F(CliTest, ProgressUpdatesInPlaceOnATerminal) {
  const std::string machine = WriteMachine({{"C:", 8192}});
  const CliRun run = RunCliOnTerminal({"--machine", machine, "-a", "3"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // The carriage return goes back to the first column and the escape sequence erases to the end of
  // the line, so a shorter text leaves no rest of a longer one.
  EXPECT_NE(run.out.find("\r\x1b[KC: Phase 1: Analyze"), std::string::npos) << run.out;
  // The line is erased before each entry of the log, so the report starts on a line of its own.
  const size_t report = run.out.find("- Total disk space:");
  ASSERT_NE(report, std::string::npos);
  // "Finished." has 9 characters and the terminal turns the newline into two, hence 11. Leftover
  // progress text between the entry and the report would shift this window.
  EXPECT_EQ(run.out.substr(report - 11, 11), "Finished.\r\n");
}

TEST_F(CliTest, UsageAndMachineErrorsTouchNoVolume) {
  const std::string machine = WriteMachine({{"C:", 4096}});
  std::ofstream(dir / "broken.json") << "{\"drives\": [";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string errorText;
  };
  // Status 2 stands for a wrong command line, status 1 for a machine file that is missing or
  // cannot be parsed. The pair D: and d: shows that drive letters clash regardless of case.
  const Case cases[] = {
      {{"-a", "12"}, 2, "Error: the number after the \"-a\" commandline option is invalid."},
      {{"-d7"}, 2, "Error: commandline option not recognised: -d7"},
      {{"-A", "3"}, 2, "Error: commandline option not recognised: -A"},
      {{"-s"}, 2, "Error: you have not specified a number after the \"-s\" commandline option."},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--map-size", "10x10"}, 2, "invalid value for --map-size"},
      {{"--map"}, 2, "option --map needs a value"},
      {{"--image=disk.img=A:"}, 2, "invalid value for --image"},
      {{"--image", "a.img", "--machine", machine}, 2, "cannot be combined"},
      {{"--image", machine + "=D:", "--image", "broken.json=d:"},
       2,
       "drive D: is given to two images"},
      {{"--machine", "missing.json"}, 1, "missing.json"},
      {{"--machine", "broken.json"}, 1, "broken.json"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // Usage errors get a valid machine in front, so that the option under test is the only thing
    // wrong. The --image cases go without it, since the two options exclude each other, and the
    // status 1 cases bring their own.
    if (c.exitCode == 2 && arguments[0] != "--image") {
      arguments.insert(arguments.begin(), {"--machine", machine});
    }
    const CliRun run = RunCli(arguments, dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.errorText;
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    if (c.exitCode == 2) {
      EXPECT_NE(run.err.find("--help"), std::string::npos);
    }
    // Empty standard output shows that no run had begun: even the first log entry would appear
    // here.
    EXPECT_EQ(run.out, "") << c.errorText;
  }
}

TEST_F(CliTest, AnErrorMessageGivesExitStatusOne) {
  const std::string machine = WriteMachine({{"C:", 4096}});
  // The machine has only C:, so Q: cannot be opened. The message must reach standard output in
  // spite of --quiet.
  const CliRun run = RunCli({"--machine", machine, "--quiet", "-a", "1", "Q:"}, dir);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Q:"), std::string::npos);
}

TEST_F(CliTest, InterruptStopsAfterTheMoveAndStillReports) {
  // Slowed down to a few percent so that the run is still at work when the signal comes.
  const std::string machine = WriteMachine({{"C:", 16384}});
  const CliRun run = RunCli({"--machine", machine, "-a", "3", "-s", "2", "--json", "r.json"}, dir,
                            "Phase 2: Fixup");
  // 130 is 128 plus SIGINT, which is 2, the shell's convention for a program ended by that signal.
  // The report and the JSON file must be written all the same.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.out.find("Finished.\n- Total disk space:"), std::string::npos) << run.out;
  EXPECT_EQ(nlohmann::json::parse(ReadWhole(dir / "r.json"))["volumes"].size(), 1u);
}

TEST_F(CliTest, DryRunOnAFatImageLeavesTheImageUnchanged) {
  const std::string image = (dir / "disk.img").string();
  // The size counts blocks of 1024 bytes, so this is 8 MiB. One sector per cluster gives about
  // 16000 clusters, within the range FAT16 requires.
  const std::string make = "mkfs.fat -C -F 16 -s 1 '" + image + "' 8192 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no FAT image without mkfs.fat";
  for (int i = 0; i < 12; ++i) {
    const std::string name = (dir / ("f" + std::to_string(i))).string();
    // Sizes run from 3000 to 30500 bytes, each file filled with its own letter from a to l. The
    // stream is closed before mcopy reads the file.
    std::ofstream(name) << std::string(3000 + 2500 * i, static_cast<char>('a' + i));
    const std::string copy = "mcopy -i '" + image + "' '" + name + "' ::/ >/dev/null 2>&1";
    if (std::system(copy.c_str()) != 0) GTEST_SKIP() << "mtools is not available";
  }
  // Taken after the last mcopy, so any later difference comes from the run.
  const std::string before = ReadWhole(image);
  const CliRun run = RunCli({"--image", image + "=E:", "--dry-run", "-a", "4"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("'E:\\'"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("- Number of files analyzed: 12"), std::string::npos) << run.out;
  // Compared as a plain condition, because EXPECT_EQ would print both images of 8 MiB on failure.
  EXPECT_TRUE(ReadWhole(image) == before);
}

}  // namespace
}  // namespace zorbinax::test
