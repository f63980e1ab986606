// Whether a host file or block device is in use by a mounted file system, from the text of the
// mount table (/proc/self/mounts format), so tests can feed their own table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

struct MountEntry {
  std::string source;  // device or file, octal escapes (\040) decoded
  std::string target;
};

// One entry per well-formed line; malformed lines are skipped.
std::vector<MountEntry> ParseMountTable(std::string_view text);

// The mount entry that uses hostPath, or null. A block device counts as used when it or one
// of its partitions is mounted; an image file when a loop device backed by it is mounted.
// loopBackingFile maps a loop device path to its backing file ("" when unknown).
const MountEntry* FindMountUsing(const std::vector<MountEntry>& table, const std::string& hostPath,
                                 std::string (*loopBackingFile)(const std::string& loopDevice));

// The system's answer for loop devices (from /sys/block/loopN/loop/backing_file).
std::string SystemLoopBackingFile(const std::string& loopDevice);

// The reason hostPath must not be written because it is mounted, or "" when it is not.
std::string MountedReason(const std::string& hostPath);

}  // namespace zorbinax
