// Input and output paths of a run, checked by device and inode.
#include "cli/path_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/host_file.h"
#include "base/utf.h"
#include "engine/platform/fatimage/fat_image_open.h"
#include "engine/platform/machine/host_files.h"
#include "engine/platform/ntfsimage/ntfs_image_open.h"

namespace zorbinax {
namespace {

// stat and access on a UTF-8 path; on Windows through the wide calls, so that a name outside
// the code page is the same file as everywhere else.
#ifdef _WIN32
using PathStatus = struct _stat64;
std::wstring WidePathOf(const std::string& path) {
  const std::u16string wide = FromUtf8(path);
  return std::wstring(wide.begin(), wide.end());
}
int StatOf(const std::string& path, PathStatus* status) {
  return _wstat64(WidePathOf(path).c_str(), status);
}
int AccessOf(const std::string& path, int mode) {
  return _waccess(WidePathOf(path).c_str(), mode);
}
#else
using PathStatus = struct stat;
int StatOf(const std::string& path, PathStatus* status) {
  return stat(path.c_str(), status);
}
int AccessOf(const std::string& path, int mode) {
  return access(path.c_str(), mode);
}
#endif

std::optional<HostFileIdentity> IdentityOf(const std::string& path) {
  HostFileIdentity identity;
  if (!HostFileIdentityOf(path, &identity)) return std::nullopt;
  return identity;
}

struct MountedImage {
  std::string Volume;  // "C:", "C:\\data"
  std::string Path;
  int Partition = 0;  // 0: the whole image; 1 to 4: that MBR partition
};

// What a machine file names on the host: the images of its drives and its boot layout file.
struct MachineFileHostFiles {
  std::vector<MountedImage> Images;
  std::string BootLayout;  // "" when none
};

// "C:\\" -> "C:", "c:\\data\\" -> "C:\\data", as the engine names the volume root.
std::string VolumeOfMount(std::string mount) {
  while (!mount.empty() && mount.back() == '\\') mount.pop_back();
  if (!mount.empty())
    mount[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mount[0])));
  return mount;
}

// The host files of a machine file, relative paths taken from its folder. A file that cannot be
// read names none: the machine loader reports it later.
MachineFileHostFiles MachineFileFiles(const std::string& machineFile) {
  std::vector<uint8_t> text;
  MachineFileHostFiles files;
  if (!ReadWholeHostFile(machineFile, &text)) return files;
  const nlohmann::json machine = nlohmann::json::parse(text, nullptr, false);
  if (!machine.is_object()) return files;
  if (machine.contains("bootLayout") && machine["bootLayout"].is_string()) {
    files.BootLayout = ResolveHostPath(machineFile, machine["bootLayout"].get<std::string>());
  }
  if (!machine.contains("drives") || !machine["drives"].is_array()) return files;
  for (const nlohmann::json& drive : machine["drives"]) {
    if (!drive.is_object() || !drive.contains("volume")) continue;
    const nlohmann::json& volume = drive["volume"];
    if (!volume.is_object() || !volume.contains("image") || !volume["image"].is_string()) continue;
    const std::string mount = drive.value("mount", nlohmann::json("")).is_string()
                                  ? drive.value("mount", std::string())
                                  : std::string();
    const nlohmann::json partition = volume.value("partition", nlohmann::json(0));
    files.Images.push_back({VolumeOfMount(mount),
                            ResolveHostPath(machineFile, volume["image"].get<std::string>()),
                            partition.is_number_integer() ? partition.get<int>() : 0});
  }
  return files;
}

std::string MachineFileOf(const CliArguments& arguments) {
  if (!arguments.MachineFile.empty() || !arguments.Images.empty()) return arguments.MachineFile;
  const char* variable = std::getenv("ZORBINAX_MACHINE");
  return variable != nullptr ? variable : "";
}

// An image named twice, under any name (a machine file may name two partitions of one image).
bool CheckImagesOnce(const std::vector<MountedImage>& images, std::string* error) {
  std::vector<std::pair<HostFileIdentity, const MountedImage*>> seen;
  for (const MountedImage& image : images) {
    const std::optional<HostFileIdentity> identity = IdentityOf(image.Path);
    if (!identity) continue;  // the machine reports a missing image
    for (const auto& [other, earlier] : seen) {
      if (other == *identity && earlier->Partition == image.Partition) {
        *error = "the image '" + image.Path + "' is given twice (also as '" + earlier->Path + "')";
        return false;
      }
    }
    seen.emplace_back(*identity, &image);
  }
  return true;
}

// The images of the run: those of the command line, else those of its machine file.
std::vector<MountedImage> RunImages(const CliArguments& arguments) {
  std::vector<MountedImage> images;
  for (const ImageDriveSpec& image : arguments.Images) images.push_back({"", image.hostPath});
  const std::string machineFile = MachineFileOf(arguments);
  if (!machineFile.empty()) images = MachineFileFiles(machineFile).Images;
  return images;
}

// A file that does not exist yet: its folder must be there and writable.
bool CheckNewFile(const std::string& option, const std::string& path, std::string* error) {
  const std::filesystem::path parent = HostPathOf(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : ToUtf8(parent.u16string());
  PathStatus status{};
  const bool usable =
      StatOf(folder, &status) == 0 && S_ISDIR(status.st_mode) && AccessOf(folder, W_OK | X_OK) == 0;
  if (usable) return true;
  const int cause = errno != 0 ? errno : ENOTDIR;
  *error = option + " " + path + ": cannot create the file: " + std::strerror(cause);
  return false;
}

struct OutputPath {
  std::string Option;
  std::string Path;
  bool RefuseCharacterDevice;  // the log: a terminal or /dev/... is no place for it
};

bool CheckOutput(const OutputPath& output, const std::vector<std::string>& inputs,
                 std::string* error) {
  const std::string prefix = output.Option + " " + output.Path + ": ";
  PathStatus status{};
  errno = 0;
  if (StatOf(output.Path, &status) != 0) {
    if (errno != ENOENT) {
      *error = prefix + std::strerror(errno);
      return false;
    }
    return CheckNewFile(output.Option, output.Path, error);
  }
  const std::optional<HostFileIdentity> identity = IdentityOf(output.Path);
  for (const std::string& input : inputs) {
    if (identity && IdentityOf(input) == identity) {
      *error = prefix + "refused: it is an input of this run ('" + input + "')";
      return false;
    }
  }
  if (S_ISBLK(status.st_mode) || (output.RefuseCharacterDevice && S_ISCHR(status.st_mode))) {
    *error = prefix + "refused: it is a device";
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    *error = prefix + "is a folder";
    return false;
  }
  if (AccessOf(output.Path, W_OK) != 0) {
    *error = prefix + std::strerror(errno);
    return false;
  }
  return true;
}

// The drive of each image's volumes as the image machine gives them: the letter named, else the
// first free one from C:, one for each FAT partition. False, with the reason, when a named
// letter is taken already.
bool ImageDrives(const std::vector<ImageDriveSpec>& images,
                 std::map<std::string, std::string>* drives, std::string* error) {
  for (const ImageDriveSpec& image : images) {
    std::string ignored;
    const size_t partitions = std::max<size_t>(
        1, FatPartitions(image.hostPath, &ignored).size() + NtfsPartitions(image.hostPath).size());
    std::string drive = image.drive;
    for (size_t i = 0; i < partitions; ++i, drive.clear()) {
      for (char free = 'C'; drive.empty() && free <= 'Z'; ++free) {
        if (drives->count(std::string(1, free) + ":") == 0) drive = std::string(1, free) + ":";
      }
      if (drive.empty()) return true;  // the machine reports that no letter is left
      const auto [place, added] = drives->emplace(drive, image.hostPath);
      if (!added) {
        *error = "drive " + drive + " is given to two images ('" + place->second + "' and '" +
                 image.hostPath + "')";
        return false;
      }
    }
  }
  return true;
}

// Two output paths that name one file, existing or not: by device and inode, else by the
// absolute path with its existing folders resolved.
bool SameOutputFile(const std::string& a, const std::string& b) {
  const std::optional<HostFileIdentity> first = IdentityOf(a);
  if (first) return first == IdentityOf(b);
  const auto resolved = [](const std::string& path) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(HostPathOf(path), ignored),
                                             ignored);
  };
  const std::filesystem::path path = resolved(a);
  return !path.empty() && path == resolved(b);
}

}  // namespace

std::vector<std::string> RunInputs(const CliArguments& arguments) {
  std::vector<std::string> inputs;
  for (const ImageDriveSpec& image : arguments.Images) inputs.push_back(image.hostPath);
  const std::string machineFile = MachineFileOf(arguments);
  if (!machineFile.empty()) {
    const MachineFileHostFiles files = MachineFileFiles(machineFile);
    inputs.push_back(machineFile);
    for (const MountedImage& image : files.Images) inputs.push_back(image.Path);
    if (!files.BootLayout.empty()) inputs.push_back(files.BootLayout);
  }
  return inputs;
}

std::map<std::string, std::string> VolumeHostPaths(const CliArguments& arguments) {
  std::map<std::string, std::string> paths;
  if (!arguments.Images.empty()) {
    std::string ignored;  // CheckRunPaths has refused a letter given twice
    ImageDrives(arguments.Images, &paths, &ignored);
    return paths;
  }
  const std::string machineFile = MachineFileOf(arguments);
  if (machineFile.empty()) return paths;
  for (const MountedImage& image : MachineFileFiles(machineFile).Images) {
    paths[image.Volume] = image.Path;
  }
  return paths;
}

bool CheckRunPaths(const CliArguments& arguments, std::string* error) {
  if (!CheckImagesOnce(RunImages(arguments), error)) return false;
  std::map<std::string, std::string> drives;
  if (!ImageDrives(arguments.Images, &drives, error)) return false;
  const std::vector<std::string> inputs = RunInputs(arguments);
  const OutputPath outputs[] = {{"-l", arguments.LogFile, true},
                                {"--json", arguments.JsonFile, false},
                                {"--map", arguments.MapAfter, false},
                                {"--map-before", arguments.MapBefore, false}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    const OutputPath& output = outputs[i];
    if (output.Path.empty()) continue;
    if (!CheckOutput(output, inputs, error)) return false;
    for (size_t k = 0; k < i; ++k) {
      if (outputs[k].Path.empty() || !SameOutputFile(outputs[k].Path, output.Path)) continue;
      *error = output.Option + " " + output.Path + ": refused: it is also the file of " +
               outputs[k].Option;
      return false;
    }
  }
  return true;
}

}  // namespace zorbinax
