// The child process runner of the CLI tests.
#include "cli_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Starts the built program in a test's directory, collects its output and wait status into a
// CliRun, and makes and checks the FAT images that the tests run on. RunCli and RunCliStopped
// share StartCli: the first captures standard output in a file and polls it, the second reads it
// from a pipe it can close. RunCliOnTerminal forks onto a pseudo-terminal instead. A child that
// was started is waited for before its runner returns. MakeFragmentedFatImage leaves the source
// files beside the image, and FatImageClean finds them by the image's name, so the two must stay
// together.
extern char** environ;

namespace zorbinax::test {
namespace {

// Copies the caller's environment without ZORBINAX_MACHINE, so a value set in the tester's shell
// cannot reach the child. An empty machineVariable leaves the variable unset, not set to an empty
// text.
std::vector<std::string> ChildEnvironment(const std::string& machineVariable) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string_view(*variable).starts_with("ZORBINAX_MACHINE=")) continue;
    variables.emplace_back(*variable);
  }
  if (!machineVariable.empty()) variables.push_back("ZORBINAX_MACHINE=" + machineVariable);
  return variables;
}

// Builds the null-terminated array that exec calls expect. The pointers lead into the caller's
// strings, so texts must stay alive and unchanged while the array is in use.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

// A file that is missing or cannot be opened reads as "", the same as an empty one. Callers that
// compare contents depend on this to see a lost file as a difference.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

// Starts zorbinax in dir with standard error in dir/stderr.txt and standard output in
// dir/stdout.txt, or on outputFd unless it is -1 (closeInChild is closed in the child); 0 when
// it cannot be started.
pid_t StartCli(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
               const std::string& machineVariable, int outputFd, int closeInChild) {
  std::vector<std::string> argv = {ZORBINAX_BINARY_DIR "/cli/zorbinax"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = ChildEnvironment(machineVariable);
  const std::string outPath = (dir / "stdout.txt").string();
  const std::string errPath = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFd < 0) {
    // Truncation matters when a test runs the program several times: text left by an earlier run
    // would otherwise satisfy the search for interruptAt at once.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    // The child must not keep the reading end. If it did, the pipe would still have a reader after
    // the parent closed its own, and the child's writes would not fail.
    posix_spawn_file_actions_addclose(&actions, closeInChild);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in the order they were added. The output files are opened before the change
  // of directory, so a relative dir is resolved only once, from the caller's directory.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t child = 0;
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  // posix_spawn returns an error number directly and 0 on success; it does not report through
  // errno.
  const int spawned = posix_spawn(&child, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) return child;
  ADD_FAILURE() << "cannot start " << argv[0];
  return 0;
}

int ExitCodeOf(int status) {
  // Follows the shell's convention for a death by signal: SIGINT (2) gives 130, SIGPIPE (13) gives
  // 141 and SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

CliRun RunCli(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
              const std::string& interruptAt, const std::string& machineVariable) {
  CliRun run;
  const pid_t child = StartCli(arguments, dir, machineVariable, -1, -1);
  if (child == 0) return run;
  const std::filesystem::path outPath = dir / "stdout.txt";
  int status = 0;
  bool reaped = false;
  if (!interruptAt.empty()) {
    while (!reaped && ReadWhole(outPath).find(interruptAt) == std::string::npos) {
      // WNOHANG makes this return 0 while the child still runs. Without the check, a child that
      // ended before printing the text would keep the loop going for ever.
      reaped = waitpid(child, &status, WNOHANG) == child;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child already reaped has given up its process id: it is not signalled.
    if (!reaped) kill(child, SIGINT);
  }
  if (!reaped) waitpid(child, &status, 0);
  run.exitCode = ExitCodeOf(status);
  run.out = ReadWhole(outPath);
  run.err = ReadWhole(dir / "stderr.txt");
  return run;
}

CliRun RunCliStopped(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
                     const std::string& at, const std::vector<int>& signals) {
  CliRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const pid_t child = StartCli(arguments, dir, "", pipeEnds[1], pipeEnds[0]);
  // The parent's copy of the writing end must go, or the reads below would not see the end of the
  // output after the child has exited.
  close(pipeEnds[1]);
  if (child == 0) {
    close(pipeEnds[0]);
    return run;
  }
  char buffer[4096];
  ssize_t got = 0;
  // The text is looked for in all output so far, so it is found even when it is split over two
  // reads.
  while (run.out.find(at) == std::string::npos &&
         (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    run.out.append(buffer, got);
  }
  for (const int signal : signals) {
    // The child is not waited for until the end, so its process id stays reserved even if it has
    // already exited. The pause keeps two equal signals apart, since a standard signal that is
    // still pending is not queued a second time.
    kill(child, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // With signals the rest is read to the end; without, the closed pipe is the stop.
  while (!signals.empty() && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    run.out.append(buffer, got);
  }
  // Must come before the wait: a child blocked on a full pipe would not end while the reading end
  // stayed open.
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = ExitCodeOf(status);
  run.err = ReadWhole(dir / "stderr.txt");
  return run;
}

CliRun RunCliOnTerminal(const std::vector<std::string>& arguments,
                        const std::filesystem::path& dir) {
  std::vector<std::string> argv = {ZORBINAX_BINARY_DIR "/cli/zorbinax"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = ChildEnvironment("");
  // The arrays are built before the fork, which leaves the child only chdir, execve and _exit to
  // call.
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  int terminal = -1;
  CliRun run;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) {
    ADD_FAILURE() << "no terminal";
    return run;
  }
  if (child == 0) {
    if (chdir(dir.c_str()) == 0) execve(argvPointers[0], argvPointers.data(), envPointers.data());
    // Reached when chdir or execve fails. _exit skips the exit handlers and stream buffers
    // inherited from the test program, which would otherwise run or be written twice.
    _exit(127);
  }
  char buffer[4096];
  ssize_t got = 0;
  // The terminal reports an error instead of the end once the child has closed it.
  while ((got = read(terminal, buffer, sizeof buffer)) > 0) run.out.append(buffer, got);
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = ExitCodeOf(status);
  return run;
}

std::string MakeFragmentedFatImage(const std::filesystem::path& dir, const std::string& name) {
  const std::string image = (dir / name).string();
  const std::filesystem::path files = dir / (name + ".files");
  std::filesystem::create_directories(files / "first");
  std::filesystem::create_directories(files / "second");
  // Small files back to back, every other one deleted, then larger ones spread over the holes.
  for (int i = 0; i < 80; ++i) {
    // Lengths repeat after 7 files and letters after 26, so length and letter together repeat only
    // after 182. No two of the 80 files are equal, and swapped contents show.
    std::ofstream(files / "first" / ("a" + std::to_string(i)))
        << std::string(4096 + 1777 * (i % 7), static_cast<char>('a' + i % 26));
  }
  for (int i = 0; i < 30; ++i) {
    // These hold 30000 to 42004 bytes, while a deleted file frees at most 4096 + 1777 * 6 = 14758.
    // Its neighbours remain, so none of these files fits into a single hole.
    std::ofstream(files / "second" / ("b" + std::to_string(i)))
        << std::string(30000 + 3001 * (i % 5), static_cast<char>('A' + i % 26));
  }
  const std::string quiet = " >/dev/null 2>&1";
  std::string remove = "mdel -i '" + image + "'";
  for (int i = 1; i < 80; i += 2) remove += " ::/a" + std::to_string(i);
  // The size is 16384 blocks of 1024 bytes, or 16 MiB, with one sector of 512 bytes to a cluster.
  const int status = Shell("mkfs.fat -C -F 16 -s 1 '" + image + "' 16384" + quiet) |
                     Shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + files.string() +
                           "'/first/* ::/" + quiet) |
                     Shell("MTOOLS_SKIP_CHECK=1 " + remove + quiet) |
                     Shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + files.string() +
                           "'/second/* ::/" + quiet);
  // Leaves beside the image just the files it should hold, 40 small and 30 large. FatImageClean
  // would report the deleted ones as changed if their sources stayed.
  for (int i = 1; i < 80; i += 2)
    std::filesystem::remove(files / "first" / ("a" + std::to_string(i)));
  EXPECT_EQ(status, 0) << "mkfs.fat and mtools make the image (scripts/bootstrap installs them)";
  return image;
}

bool FatImageClean(const std::string& image, std::string* report) {
  const std::string fsckOut = image + ".fsck";
  if (Shell("fsck.fat -n '" + image + "' >'" + fsckOut + "' 2>&1") != 0) {
    *report = "fsck.fat: " + ReadWhole(fsckOut);
    return false;
  }
  const std::filesystem::path extracted = image + ".out";
  // A copy extracted by an earlier call could otherwise stand in for a file that is now lost.
  std::filesystem::remove_all(extracted);
  std::filesystem::create_directories(extracted);
  // The status is not needed: a file that was not extracted reads as "" and differs from its
  // source, which is not empty.
  Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image + "' '::/*' '" + extracted.string() +
        "' >/dev/null 2>&1");
  const std::filesystem::path files = image + ".files";
  for (const auto& part : {"first", "second"}) {
    for (const auto& entry : std::filesystem::directory_iterator(files / part)) {
      const std::filesystem::path copy = extracted / entry.path().filename();
      if (ReadWhole(copy) != ReadWhole(entry.path())) {
        *report = "the content of " + entry.path().filename().string() + " changed";
        return false;
      }
    }
  }
  return true;
}

void CliTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and test name keep tests that run at the same time in separate processes out of
  // each other's files. Removing the folder first clears what an earlier process with the same id
  // may have left.
  dir = std::filesystem::temp_directory_path() /
        ("zorbinax-cli-" + std::to_string(getpid()) + "-" + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

void CliTest::TearDown() {
  std::filesystem::remove_all(dir);
}

std::string CliTest::WriteMachine(const std::vector<std::pair<std::string, int>>& drives) {
  std::string text = "{\"drives\": [";
  for (size_t i = 0; i < drives.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"mount\": \"" + drives[i].first + "\\\\\", \"type\": \"fixed\", \"volume\": " +
            "{\"fs\": \"sim\", \"flavour\": \"ntfs\", \"clusters\": " +
            std::to_string(drives[i].second) +
            ", \"clusterBytes\": 4096, \"seed\": " + std::to_string(i + 7) + "}}";
  }
  text += "]}";
  const std::string path = (dir / "machine.json").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // child reads it.
  std::ofstream(path) << text;
  return path;
}

}  // namespace zorbinax::test
