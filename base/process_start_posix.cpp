// POSIX program starts with posix_spawn, a double fork for detached ones, and execv, and the
// SIGTERM hand-on.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/process_start.h"

extern char** environ;

namespace zorbinax {
namespace {

// Lock-free atomics, so the signal handler may read and write them.
std::atomic<pid_t> waitedChild{0};
std::atomic<bool> endRequested{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void PassTerminationOn(int) {
  endRequested.store(true);
  const pid_t child = waitedChild.load();
  if (child > 0) kill(child, SIGTERM);
}

std::vector<char*> ArgumentPointers(const std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  for (const std::string& argument : arguments)
    pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<pid_t> Spawn(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return std::nullopt;
  std::vector<char*> argv = ArgumentPointers(arguments);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  return child;
}

int WaitUninterrupted(pid_t child, int* status) {
  pid_t waited;
  do {
    waited = waitpid(child, status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

// The intermediate process of StartDetached. The caller may have other threads (a toolkit's),
// so only async-signal-safe calls follow the fork. An exec failure reaches the caller as the
// errno written to the pipe; a successful exec closes the pipe unwritten.
[[noreturn]] void StartGrandchild(char* const* argv, int failurePipe) {
  const pid_t grandchild = fork();
  if (grandchild == 0) {
    execv(argv[0], argv);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(failurePipe, &error, sizeof error);
    _exit(127);
  }
  _exit(grandchild < 0 ? 1 : 0);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

void ForwardTermination() {
  struct sigaction action = {};
  action.sa_handler = PassTerminationOn;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

bool TerminationRequested() {
  return endRequested.load();
}

std::optional<int> RunAndWait(const std::vector<std::string>& arguments) {
  if (TerminationRequested()) return std::nullopt;
  const std::optional<pid_t> child = Spawn(arguments);
  if (!child) return std::nullopt;
  waitedChild.store(*child);
  // A signal that came between the start and the store above is passed on here.
  if (TerminationRequested()) kill(*child, SIGTERM);
  int status = 0;
  const pid_t waited = WaitUninterrupted(*child, &status);
  waitedChild.store(0);
  if (waited != *child) return std::nullopt;
  return ExitCodeOf(status);
}

bool StartDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return false;
  std::vector<char*> argv = ArgumentPointers(arguments);
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) return false;
  const pid_t middle = fork();
  if (middle == 0) {
    close(failure[0]);
    StartGrandchild(argv.data(), failure[1]);
  }
  close(failure[1]);
  int status = 0;
  const bool forked = middle > 0 && WaitUninterrupted(middle, &status) == middle &&
                      WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int error = 0;
  ssize_t got;
  do {
    got = read(failure[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(failure[0]);
  return forked && got == 0;
}

void ReplaceProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty() || TerminationRequested()) return;
  std::vector<char*> argv = ArgumentPointers(arguments);
  execv(argv[0], argv.data());
}

}  // namespace zorbinax

#endif
