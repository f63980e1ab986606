// Runs the built zorbinax executable as a child process with its output captured, and the
// scratch files of one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorbinax::test {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs zorbinax with these arguments in dir. With interruptAt, SIGINT is sent as soon as that
// text shows up on the child's standard output. ZORBINAX_MACHINE is removed from the child's
// environment unless machineVariable is given.
CliRun RunCli(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
              const std::string& interruptAt = "", const std::string& machineVariable = "");

// The same on a terminal of 100 columns: standard output and error both land in out.
CliRun RunCliOnTerminal(const std::vector<std::string>& arguments,
                        const std::filesystem::path& dir);

// Runs zorbinax with these arguments in dir and stops it once `at` shows up on its standard
// output: by each of `signals` in turn (a short pause between them), or, without signals, by
// closing the pipe that is its standard output. The output read before is in out.
CliRun RunCliStopped(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
                     const std::string& at, const std::vector<int>& signals);

std::string ReadWhole(const std::filesystem::path& path);

// A fragmented FAT16 image of 16 MiB at dir/name, made with mkfs.fat and mtools; the files put
// on it are kept in dir/name.files for FatFilesIntact.
std::string MakeFragmentedFatImage(const std::filesystem::path& dir, const std::string& name);

// True when fsck.fat -n finds nothing to mend (the dirty bit included) and every file still has
// its content; the problems are described in *report.
bool FatImageClean(const std::string& image, std::string* report);

// A fresh directory for one test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A machine file of simulated drives; each entry is "X:" plus its cluster count.
  std::string WriteMachine(const std::vector<std::pair<std::string, int>>& drives);

  std::filesystem::path dir;
};

}  // namespace zorbinax::test
