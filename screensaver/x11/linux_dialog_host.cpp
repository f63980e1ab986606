// Installed screen savers on Linux, their descriptions, and their setup.
#include "screensaver/x11/linux_dialog_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/process_start.h"
#include "base/utf.h"
#include "base/win_constants.h"

namespace zorbinax {
namespace {

// Finds screen savers in two folders, this program's own and the xscreensaver hacks, and describes
// or configures one given its path. ScreenSaverFiles builds each path as folder, slash and name;
// ScreenSaverDescription and StartSetup later tell the two kinds apart through IsHack, which
// compares the path's folder with folders_.Hacks as plain text. A path must therefore keep the
// folder spelling it was built with. Text is UTF-16 at the interface and UTF-8 for file calls.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool IsExecutableFile(const std::string& path) {
  struct stat status;
  // stat follows symbolic links, so a link to a program counts. The regular-file test keeps out
  // directories, which usually carry the execute bit too.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// readdir promises no order, so the names are sorted for a stable list. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file gives an empty string, in which ConfigLabel finds no element.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string DecodeEntities(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // "&amp;" is decoded last, so "&amp;lt;" becomes the literal "&lt;" and not "<". Searching on
  // from at + 1 likewise keeps a fresh "&" from being decoded twice.
  for (const auto& [entity, character] : entities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::char_traits<char>::length(entity), character);
    }
  }
  return text;
}

// A program found on PATH, for a start without a shell.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // Empty PATH entries, which by convention mean the current directory, are skipped.
    if (!folder.empty() && IsExecutableFile(folder + "/" + name)) return folder + "/" + name;
  }
  return {};
}

}  // namespace

std::string ConfigLabel(const std::string& configText) {
  const size_t element = configText.find("<screensaver");
  if (element == std::string::npos) return {};
  const std::string attribute = "_label=\"";
  const size_t start = configText.find(attribute, element);
  const size_t tagEnd = configText.find('>', element);
  // A label beyond the tag's end belongs to another element: in <screensaver name="x"><number
  // _label="Speed"/> the first '>' comes before the label, so the result is empty.
  if (start == std::string::npos || start > tagEnd) return {};
  const size_t valueStart = start + attribute.size();
  const size_t end = configText.find('"', valueStart);
  if (end == std::string::npos) return {};
  return DecodeEntities(configText.substr(valueStart, end - valueStart));
}

uint32_t LinuxDialogHost::ScreenSaverFolders(std::vector<std::u16string>* folders) {
  *folders = {FromUtf8(FolderOf(ToUtf8(ProgramPaths().LongPath))), FromUtf8(folders_.Hacks)};
  return ZW_ERROR_SUCCESS;
}

std::vector<std::u16string> LinuxDialogHost::ScreenSaverFiles(const std::u16string& folder) {
  const std::string folderPath = ToUtf8(folder);
  const bool hacks = folderPath == folders_.Hacks;
  std::vector<std::u16string> paths;
  for (const std::string& name : SortedNames(folderPath)) {
    // Hacks are every program there but xscreensaver's own helpers; elsewhere only launchers.
    const bool wanted = hacks ? !name.starts_with("xscreensaver") : name.ends_with(".scr");
    const std::string path = folderPath + "/" + name;
    if (wanted && IsExecutableFile(path)) paths.push_back(FromUtf8(path));
  }
  return paths;
}

uint32_t LinuxDialogHost::ScreenSaverDescription(const std::u16string& path,
                                                 std::u16string* description) {
  const std::string file = ToUtf8(path);
  description->clear();
  if (access(file.c_str(), X_OK) != 0) {
    // errno is still the one access set.
    return errno == ENOENT ? ZW_ERROR_FILE_NOT_FOUND : ZW_ERROR_ACCESS_DENIED;
  }
  if (IsHack(file)) {
    *description = FromUtf8(ConfigLabel(ReadWhole(folders_.Configs + "/" + NameOf(file) + ".xml")));
  }
  return ZW_ERROR_SUCCESS;
}

void LinuxDialogHost::StartSetup(const std::u16string& path) {
  const std::string file = ToUtf8(path);
  if (!IsHack(file)) {
    // Program and argument are separate items, so spaces in the path need no quoting.
    StartDetached({file, "/c"});
    return;
  }
  const std::string settings = FindOnPath("xscreensaver-settings");
  // When the settings program is not on PATH, nothing is started.
  if (!settings.empty()) StartDetached({settings});
}

bool LinuxDialogHost::IsHack(const std::string& path) const {
  return FolderOf(path) == folders_.Hacks;
}

}  // namespace zorbinax
