// The per-user key file: parsing, escaping, locking and the atomic replace.
#include "screensaver/settings_file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/utf.h"
#include "base/win_constants.h"

namespace zorbinax {
namespace {

using SettingsMap = std::map<std::string, std::string>;

// ERROR_GEN_FAILURE: what an I/O failure without a closer Windows code reports.
constexpr uint32_t kGeneralFailure = 31;

// SettingsStore promises Windows codes on every platform, so errno values are translated before
// they leave the store. ENOENT has to stay ZW_ERROR_FILE_NOT_FOUND, the code for a missing value.
uint32_t WindowsErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ZW_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ZW_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ZW_ERROR_ACCESS_DENIED;
    case EROFS:
      return ZW_ERROR_WRITE_PROTECT;
    case ENOSPC:
      return ZW_ERROR_DISK_FULL;
    case ENOMEM:
      return ZW_ERROR_NOT_ENOUGH_MEMORY;
    default:
      return kGeneralFailure;
  }
}

// The inverse of ParseLine. A raw line feed must not get through, because ParseFile cuts the
// content into lines before any escape is undone.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '=') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Splits one line at its first unescaped "=" and undoes the escapes; false without one.
bool ParseLine(std::string_view line, std::string* name, std::string* value) {
  std::string* target = name;
  bool sawSeparator = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A backslash that ends the line has nothing to escape and is kept as it is.
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      *target += (c == 'n') ? '\n' : c;
    } else if (c == '=' && !sawSeparator) {
      // Later plain "=" signs belong to the value: "a=b=c" gives the name "a" and the value "b=c".
      sawSeparator = true;
      target = value;
    } else {
      *target += c;
    }
  }
  return sawSeparator;
}

SettingsMap ParseFile(std::string_view content) {
  SettingsMap values;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string name, value;
    // A repeated name keeps its last value. Lines without a separator are skipped, so they
    // disappear from the file at the next write.
    if (ParseLine(content.substr(start, end - start), &name, &value)) values[name] = value;
    start = end + 1;
  }
  return values;
}

// The map is ordered, so each write puts the lines in byte order of their names, whatever order
// the file had before.
std::string FormatFile(const SettingsMap& values) {
  std::string content;
  for (const auto& [name, value] : values) content += Escape(name) + "=" + Escape(value) + "\n";
  return content;
}

// Holds a flock on "<file>.lock" for its lifetime.
class FileLock {
 public:
  // The lock is on a separate file because ReplaceFile renames a new file over the settings; a
  // lock on the settings file itself would stay with the replaced one. Failure is only recorded,
  // so the caller must check Error() before relying on the lock.
  FileLock(const std::string& filePath, int operation) {
    const std::string lockPath = filePath + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A reader without write permission can still share a lock file that exists, since flock does
    // not need a writable descriptor.
    if (fd_ < 0 && operation == LOCK_SH) fd_ = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (flock(fd_, operation) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
  }
  ~FileLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The whole file, or errno; a missing file is ENOENT.
int ReadWholeFile(const std::string& path, std::string* content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      content->append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  close(fd);
  return error;
}

// write may take only part of the data, so the loop drops what was written and goes on with the
// rest.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    data.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

// Writes a temporary file beside path and renames it over path.
int ReplaceFile(const std::string& path, std::string_view content) {
  // Being in the same directory keeps the rename within one file system, where it replaces the
  // file in one step. The process id keeps processes apart; writers are already serialized by the
  // exclusive lock.
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = WriteAll(fd, content);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (error == 0 && fsync(fd) != 0) error = errno;
  // The descriptor is closed even after an error, but the first error is the one reported.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

// Makes every missing directory above the file.
int MakeParentDirectories(const std::string& filePath) {
  // The search starts at 1 to pass over the root slash. For "/a/b/c.conf" it makes "/a" and
  // "/a/b"; the last part is the file and is left alone.
  for (size_t slash = filePath.find('/', 1); slash != std::string::npos;
       slash = filePath.find('/', slash + 1)) {
    const std::string directory = filePath.substr(0, slash);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

uint32_t SettingsFileStore::ReadValue(std::u16string_view name, std::u16string* value) {
  value->clear();
  if (filePath_.empty()) return ZW_ERROR_PATH_NOT_FOUND;
  std::string content;
  {
    FileLock lock(filePath_, LOCK_SH);
    // The lock file cannot be created when the directory is missing, which just means that nothing
    // has been stored yet.
    if (lock.Error() == ENOENT) return ZW_ERROR_FILE_NOT_FOUND;
    if (lock.Error() != 0) return WindowsErrorOf(lock.Error());
    if (const int error = ReadWholeFile(filePath_, &content)) return WindowsErrorOf(error);
  }
  // The content is a private copy by now, so parsing needs no lock.
  const SettingsMap values = ParseFile(content);
  const auto found = values.find(ToUtf8(name));
  if (found == values.end()) return ZW_ERROR_FILE_NOT_FOUND;
  *value = FromUtf8(found->second);
  return ZW_ERROR_SUCCESS;
}

uint32_t SettingsFileStore::WriteValue(std::u16string_view name, std::u16string_view value) {
  if (filePath_.empty()) return ZW_ERROR_PATH_NOT_FOUND;
  // The directories come first because the lock file lives in them too.
  if (const int error = MakeParentDirectories(filePath_)) return WindowsErrorOf(error);
  // Held from the read to the rename, so two writers changing different values cannot undo each
  // other's change.
  FileLock lock(filePath_, LOCK_EX);
  if (lock.Error() != 0) return WindowsErrorOf(lock.Error());
  std::string content;
  const int readError = ReadWholeFile(filePath_, &content);
  // A missing file starts an empty map, but any other read error must stop here: going on would
  // replace the file with this one value and lose the rest.
  if (readError != 0 && readError != ENOENT) return WindowsErrorOf(readError);
  SettingsMap values = ParseFile(content);
  values[ToUtf8(name)] = ToUtf8(value);
  if (const int error = ReplaceFile(filePath_, FormatFile(values))) return WindowsErrorOf(error);
  return ZW_ERROR_SUCCESS;
}

std::string UserSettingsFilePath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (configHome != nullptr && configHome[0] == '/') {
    return std::string(configHome) + "/zorbinax/screensaver.conf";
  }
  const char* home = std::getenv("HOME");
  // With an empty path, ReadValue and WriteValue both answer ZW_ERROR_PATH_NOT_FOUND.
  if (home == nullptr || home[0] == '\0') return {};
  return std::string(home) + "/.config/zorbinax/screensaver.conf";
}

// Never destroyed: the process may end while DefragThread still runs.
SettingsStore& UserSettingsStore() {
  // The environment is read once, at the first call; later changes to it do not move the store.
  static SettingsFileStore* const store = new SettingsFileStore(UserSettingsFilePath());
  return *store;
}

}  // namespace zorbinax
