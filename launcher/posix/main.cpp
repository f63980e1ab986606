// ZorbinaxScreenSaver.scr on POSIX systems: the launcher's rules over posix_spawn and execv,
// with the settings read from the per-user key file. SIGTERM is passed on to the program or
// alternate screen saver being waited for, and no further program starts after it.
#include <sys/stat.h>

#include <vector>

#include "base/process_start.h"
#include "base/utf.h"
#include "launcher/launcher.h"
#include "screensaver/own_paths.h"
#include "screensaver/settings_file_store.h"

namespace zorbinax {
namespace {

std::vector<std::string> Utf8Arguments(const std::vector<std::u16string>& arguments) {
  std::vector<std::string> converted;
  for (const std::u16string& argument : arguments) converted.push_back(ToUtf8(argument));
  return converted;
}

// True when path names the running launcher's own file, under any name (a link).
bool IsOwnFile(const std::u16string& path) {
  struct stat own;
  struct stat named;
  return stat("/proc/self/exe", &own) == 0 && stat(ToUtf8(path).c_str(), &named) == 0 &&
         own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

class PosixLauncherHost : public LauncherHost {
 public:
  PosixLauncherHost(int argc, char** argv) {
    for (int index = 0; index < argc; ++index) arguments_.push_back(FromUtf8(argv[index]));
  }
  std::u16string OwnLongPath() override { return ResolvedProgramPath(); }
  std::u16string OwnShortPath() override { return ResolvedProgramPath(); }
  std::vector<std::u16string> Arguments() override { return arguments_; }
  std::optional<int> StartAndWait(const std::vector<std::u16string>& arguments) override {
    return RunAndWait(Utf8Arguments(arguments));
  }
  void StartInPlace(const std::vector<std::u16string>& arguments) override {
    ReplaceProcess(Utf8Arguments(arguments));
  }
  // A link to this launcher is this launcher, which would only start itself again and again.
  uint32_t ReadAlternate(std::u16string* value) override {
    const uint32_t error = UserSettingsStore().ReadValue(u"AlternateScreenSaver", value);
    if (error == 0 && IsOwnFile(*value)) *value = OwnLongPath();
    return error;
  }
  bool EndRequested() override { return TerminationRequested(); }

 private:
  std::vector<std::u16string> arguments_;
};

}  // namespace
}  // namespace zorbinax

int main(int argc, char** argv) {
  zorbinax::ForwardTermination();
  zorbinax::PosixLauncherHost host(argc, argv);
  return zorbinax::RunLauncher(host);
}
