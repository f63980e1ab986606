// The launcher's rules: the program path, the preview flag, the chain to the alternate.
#include "launcher/launcher.h"

#include "screensaver/text_compare.h"

namespace zorbinax {
namespace {

// Keeps the first at characters; at must not exceed the path's length, or substr throws, so
// callers check for npos first.
std::u16string WithExeAfter(std::u16string_view path, size_t at) {
  std::u16string result(path.substr(0, at));
  result += u".exe";
  return result;
}

// The alternate screen saver to start, or empty when there is none or it would start this
// launcher again.
std::u16string UsableAlternate(LauncherHost& host) {
  std::u16string alternate;
  // A failed read is dropped before its value is looked at; 511 characters still pass, 512 count
  // as no alternate.
  if (host.ReadAlternate(&alternate) != 0 || alternate.size() > kMaxLauncherSetting) return {};
  if (EqualsIgnoreCase(alternate, host.OwnLongPath()) ||
      EqualsIgnoreCase(alternate, host.OwnShortPath())) {
    return {};
  }
  return alternate;
}

}  // namespace

std::u16string ProgramPathOf(std::u16string_view launcherPath) {
  size_t at = FindIgnoreCase(launcherPath, u".exe");
  // With "C:\Zorbinax.scr" the first search fails, this one gives 11, and the result is
  // "C:\Zorbinax.exe".
  if (at == std::u16string_view::npos) at = FindIgnoreCase(launcherPath, u".scr");
  if (at == std::u16string_view::npos) return {};
  return WithExeAfter(launcherPath, at);
}

bool IsPreview(const std::vector<std::u16string>& arguments) {
  for (const std::u16string& argument : arguments) {
    if (EqualsIgnoreCase(argument, u"/p")) return true;
  }
  return false;
}

std::u16string WindowsCommandLine(const std::vector<std::u16string>& arguments) {
  if (arguments.empty()) return {};
  std::u16string line = u"\"" + arguments[0] + u"\"";
  for (size_t index = 1; index < arguments.size(); ++index) line += u" " + arguments[index];
  return line;
}

int RunLauncher(LauncherHost& host) {
  const std::u16string program = ProgramPathOf(host.OwnLongPath());
  std::vector<std::u16string> arguments = host.Arguments();
  // Both chains below write arguments[0], so an empty list needs this slot.
  if (arguments.empty()) arguments.emplace_back();
  const bool preview = IsPreview(arguments);
  if (!preview) {
    if (program.empty()) return 0;
    arguments[0] = program;
    // A program that could not be started yields no value, which also differs from 1, so the
    // alternate is not started either.
    if (host.StartAndWait(arguments) != kStartAlternateExitCode) return 0;
  }
  // Asked only after the wait, since the request may arrive while the program runs.
  if (host.EndRequested()) return 0;
  const std::u16string alternate = UsableAlternate(host);
  if (alternate.empty()) return 0;
  // Only the name changes; the remaining arguments reach the alternate as received.
  arguments[0] = alternate;
  if (preview) {
    host.StartInPlace(arguments);
  } else {
    host.StartAndWait(arguments);
  }
  return 0;
}

}  // namespace zorbinax
