// Machines made from a description: a machine file (JSON), a list of FAT images, or the built-in
// demonstration machine. Every failure gives null and one line in *error that names the file and
// the problem; nothing is left open. On success *error is empty, or names the images that were
// opened read-only and why (the run then skips them as read-only drives).
//
// Machine file:
//   {"windir": "C:\\WINDOWS", "bootLayout": "<host path of a Layout.ini>",
//    "drives": [{"mount": "C:\\", "type": "fixed", "readOnly": false, "mounted": true,
//                "uniqueName": true,
//                "volume": {"fs": "sim", "flavour": "ntfs", "clusters": 262144,
//                           "clusterBytes": 4096, "seed": 1, ...generator settings}},
//               {"mount": "D:\\", "volume": {"fs": "fat", "image": "disk.img", "partition": 1}},
//               {"mount": "F:\\", "volume": {"fs": "ntfs", "image": "windows.img"}},
//               {"mount": "E:\\", "type": "cdrom"}]}
// Relative host paths are relative to the machine file. Unknown keys and values are errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace zorbinax {

struct MachineOptions {
  bool dryRun = false;  // FAT images get an in-memory overlay and are never written
};

std::unique_ptr<Platform> LoadMachineFile(const std::string& path, const MachineOptions& options,
                                          std::string* error);

struct ImageDriveSpec {
  std::string hostPath;  // image file or unmounted block device
  std::string drive;     // "X:"; empty: the next free letter from C:
};

// A machine of FAT and NTFS images alone; a partitioned image adds each FAT or NTFS partition as
// its own drive.
std::unique_ptr<Platform> MakeImageMachine(const std::vector<ImageDriveSpec>& images,
                                           const MachineOptions& options, std::string* error);

// The fixed demonstration machine: a fragmented simulated NTFS drive C: of 1 GiB and an empty
// CD-ROM drive D:; the same on every call.
std::unique_ptr<Platform> MakeDemoMachine();

}  // namespace zorbinax
