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

std::string ReadWhole(const std::filesystem::path& path);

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
