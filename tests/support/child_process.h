// Child processes of the process-level tests: started by path with an argument vector and an
// environment, waited for with a limit, and ended by their own process id when a test is done,
// so no test leaves a process behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorbinax::test {

// The current environment with some variables set (an empty value removes the variable).
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) variables.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  return variables;
}

// Whether a program can run in a PID namespace of its own (root and util-linux's unshare).
bool CanIsolate();

// A started child; the destructor ends it (SIGKILL, by its id) if the test did not wait for it.
// An isolated child runs in a PID namespace of its own, where it sees no other process: the
// screen saver refuses to start while another program of its family runs anywhere on the
// machine, and this keeps a test independent of what else runs there. Signals then go to the
// program itself, the namespace's first process; its exit code is passed through.
class Child {
 public:
  Child() = default;
  Child(std::vector<std::string> arguments, const std::vector<std::string>& environment,
        const std::string& outputPath = "", bool isolated = false) {
    isolated_ = isolated && CanIsolate();
    if (isolated_) {
      arguments.insert(arguments.begin(),
                       {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"});
    }
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& other) noexcept : pid_(other.pid_), isolated_(other.isolated_) { other.pid_ = 0; }
  Child& operator=(Child&& other) noexcept {
    End();
    pid_ = other.pid_;
    isolated_ = other.isolated_;
    other.pid_ = 0;
    return *this;
  }
  ~Child() { End(); }

  pid_t Pid() const { return pid_; }
  bool Isolated() const { return isolated_; }
  // The program's own process id: an isolated program's, seen from outside its namespace.
  pid_t ProgramPid() const {
    if (!isolated_) return pid_;
    const std::string children = ReadChildren();
    return children.empty() ? 0 : std::stoi(children);
  }
  bool Started() const { return pid_ > 0; }

  // The exit code (128 + signal for a signal), or no value while it still runs after the limit.
  std::optional<int> WaitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = 0;
    return false;
  }

  void Signal(int signal) {
    if (pid_ <= 0) return;
    if (!isolated_) {
      kill(pid_, signal);
      return;
    }
    // The namespace's first process is the only child of unshare.
    if (const pid_t program = ProgramPid(); program > 0) kill(program, signal);
  }

  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  static std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
  }

  std::string ReadChildren() const {
    const std::string task = std::to_string(pid_);
    std::ifstream in("/proc/" + task + "/task/" + task + "/children");
    std::string first;
    in >> first;
    return first;
  }

  pid_t pid_ = 0;
  bool isolated_ = false;
};

// The probe's answer decides how every isolated child of the test runs, so a probe that is only
// slow on a loaded machine must not count as "no namespaces": the program would then run beside
// every other program of its family on the machine, and refuse to start while one runs.
inline bool CanIsolate() {
  static const bool can = [] {
    Child probe({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"},
                EnvironmentWith({}), "/dev/null");
    return probe.WaitFor(std::chrono::minutes(5)) == 0;
  }();
  return can;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Waits until check() holds, at most limit; returns whether it did. The default is generous
// because CI runs every suite, sanitizer builds included, at once on a loaded machine.
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A scratch directory for one test, removed afterwards.
inline std::filesystem::path MakeScratchDirectory(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zorbinax-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace zorbinax::test
