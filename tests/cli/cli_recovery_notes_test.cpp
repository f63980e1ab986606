// What the open of an image finished of an interrupted run is told once, before the volume's
// analysis, in the form of the other per-volume notices; --recover tells it too, and a dry run,
// which finishes nothing, says why it leaves the volume alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli_process.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

// The line of out that begins with start, without its newline; "" when there is none.
std::string LineStarting(const std::string& out, const std::string& start) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(CliTest, TheFinishedWorkOfAnInterruptedRunIsToldOnce) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  const std::string pristine = MakeFragmentedFatImage(dir, "pristine.img");
  const std::string image = (dir / "cut.img").string();
  const std::string notice = "Disk 'C:\\': ", refusal = "Not changing disk 'C:\\': ";
  for (const std::string option : {"-a", "--dry-run", "--recover"}) {
    SCOPED_TRACE(option);
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<FatVolume> volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    volume->device().SetWriteBudget(100);
    const uint64_t startMs = NowMs();
    ASSERT_EQ(RunEngine(std::move(volume), 5).size(), 1u) << "the run was not cut short";
    const uint64_t endMs = NowMs();
    const std::string hash = FileHash(image);
    std::vector<std::string> arguments = {"--image", image, option};
    if (option == "-a") arguments.push_back("1");
    const CliRun run = RunCli(arguments, dir);
    EXPECT_EQ(run.exitCode, option == "--dry-run" ? 1 : 0) << run.out << run.err;
    if (option == "--dry-run") {
      EXPECT_EQ(LineStarting(run.out, notice), "") << run.out;
      EXPECT_EQ(AfterRunName(LineStarting(run.out, refusal).substr(refusal.size()), startMs, endMs)
                    .find(" left work to finish, which a dry run does not write"),
                0u)
          << run.out;
      EXPECT_EQ(FileHash(image), hash);
      continue;
    }
    const std::string told = LineStarting(run.out, notice);
    EXPECT_EQ(AfterRunName(told.substr(std::min(told.size(), notice.size())), startMs, endMs)
                  .find(" was found and its work finished: "),
              0u)
        << run.out;
    EXPECT_NE(told.find(" clusters that no file held"), std::string::npos) << told;
    EXPECT_EQ(Occurrences(run.out, "interrupted run"), 1u) << run.out;
    if (option == "--recover") {
      EXPECT_EQ(run.out, told + "\n");
    } else {
      EXPECT_LT(run.out.find(told), run.out.find("Analyzing disk")) << run.out;
    }
    EXPECT_EQ(FsckCheck(image), 0);
    EXPECT_EQ(Occurrences(RunCli(arguments, dir).out, "interrupted run"), 0u) << "told twice";
  }
}

}  // namespace
}  // namespace zorbinax::test
