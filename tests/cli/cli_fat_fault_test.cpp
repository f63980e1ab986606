// The command line when a FAT volume stops writing during a run: the backend's reason on
// standard error after the run, and exit status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "cli_process.h"

namespace zorbinax::test {
namespace {

// A FAT16 image of 8 MiB with a dozen files spread over it; false when the tools are missing.
bool MakeImage(const std::filesystem::path& dir, const std::string& image) {
  const std::string make = "mkfs.fat -C -F 16 -s 1 '" + image + "' 8192 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  for (int i = 0; i < 12; ++i) {
    const std::string name = (dir / ("f" + std::to_string(i))).string();
    std::ofstream(name) << std::string(30000 + 25000 * i, static_cast<char>('a' + i));
    const std::string copy = "mcopy -i '" + image + "' '" + name + "' ::/ >/dev/null 2>&1";
    if (std::system(copy.c_str()) != 0) return false;
  }
  return true;
}

// The host file system refuses writes past the first 2 MiB of any file, as a full disk would
// refuse them: the run stops writing at the first refused write and says why; --recover then
// brings the volume back to clean.
TEST_F(CliTest, AFailedWriteIsReportedWithExitStatusOne) {
  const std::string image = (dir / "disk.img").string();
  if (!MakeImage(dir, image)) GTEST_SKIP() << "mkfs.fat or mtools is not available";
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limit = saved;
  limit.rlim_cur = 2u << 20;
  signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
  setrlimit(RLIMIT_FSIZE, &limit);
  const CliRun run = RunCli({"--image", image, "--quiet", "-a", "6"}, dir);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("zorbinax: C:\\: a write to the image failed (File too large)"),
            std::string::npos)
      << run.err;
  // The stopped run's work is finished by --recover, which runs nothing else.
  const CliRun recovered = RunCli({"--image", image, "--recover"}, dir);
  EXPECT_EQ(recovered.exitCode, 0) << recovered.out << recovered.err;
  EXPECT_EQ(recovered.out, "");
  EXPECT_EQ(std::system(("fsck.fat -n '" + image + "' >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace zorbinax::test
