// Mount table parsing and the in-use check for images and devices.
#include "engine/platform/fatimage/mount_table.h"

#include "base/host_file.h"

#include <fstream>
#include <sstream>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace zorbinax {
namespace {

// Decides whether a host path is busy because a mounted file system uses it. The system's mount
// table is read as text, split into entries with their escapes decoded, and the entries are held
// against the wanted path in three ways: the same path, a partition of it, or a loop device whose
// backing file it is. Paths on both sides go through the same canonical form before they are
// compared. The lookup of backing files is passed in as a function, so the matching itself does
// not depend on the running system's loop devices.
std::string DecodeOctalEscapes(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three more characters must follow the backslash, so a shortened escape at the end of the
    // field is copied as it stands.
    bool escape = field[i] == '\\' && i + 3 < field.size();
    if (escape && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // The first digit is at most 3, so the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0 =
      // 32, a space.
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string CanonicalPath(const std::string& path) {
  return CanonicalHostPath(path);
}

// "/dev/sdb1" belongs to "/dev/sdb", "/dev/nvme0n1p2" to "/dev/nvme0n1", "/dev/loop0p1" to
// "/dev/loop0".
bool IsPartitionOf(const std::string& source, const std::string& device) {
  if (source.size() <= device.size() || source.compare(0, device.size(), device) != 0) return false;
  std::string_view rest(source);
  rest.remove_prefix(device.size());
  if (!rest.empty() && rest[0] == 'p' && !device.empty() && std::isdigit(device.back()))
    rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (char c : rest)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "/dev/loop3" for "/dev/loop3" and its partitions ("/dev/loop3p1"); "" for other devices.
std::string LoopDeviceOf(const std::string& source) {
  const std::string prefix = "/dev/loop";
  if (source.rfind(prefix, 0) != 0) return {};
  size_t end = prefix.size();
  while (end < source.size() && std::isdigit(static_cast<unsigned char>(source[end]))) ++end;
  return end > prefix.size() ? source.substr(0, end) : std::string();
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> table;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    table.push_back({DecodeOctalEscapes(source), DecodeOctalEscapes(target)});
  }
  return table;
}

// The result points into table, so it is valid only while the caller keeps the table unchanged.
const MountEntry* FindMountUsing(const std::vector<MountEntry>& table, const std::string& hostPath,
                                 std::string (*loopBackingFile)(const std::string&)) {
  std::string wanted = CanonicalPath(hostPath);
  for (const MountEntry& entry : table) {
    // Sources such as proc or tmpfs are not absolute paths and cannot name a host file or device.
    if (entry.source.empty() || entry.source[0] != '/') continue;
    std::string source = CanonicalPath(entry.source);
    if (source == wanted || IsPartitionOf(source, wanted)) return &entry;
    std::string loop = LoopDeviceOf(source);
    if (!loop.empty() && CanonicalPath(loopBackingFile(loop)) == wanted) return &entry;
  }
  return nullptr;
}

std::string SystemLoopBackingFile(const std::string& loopDevice) {
  // "/dev/loop3" becomes "loop3", the name of its directory under /sys/block.
  std::string name = loopDevice.substr(loopDevice.rfind('/') + 1);
  std::ifstream file("/sys/block/" + name + "/loop/backing_file");
  std::string path;
  std::getline(file, path);
  return path;
}

std::string MountedReason(const std::string& hostPath) {
  std::ifstream file("/proc/self/mounts");
  std::stringstream text;
  text << file.rdbuf();
  std::vector<MountEntry> table = ParseMountTable(text.str());
  const MountEntry* entry = FindMountUsing(table, hostPath, SystemLoopBackingFile);
  if (!entry) return {};
  return "it is mounted at " + entry->target + " (" + entry->source + ")";
}

}  // namespace zorbinax
