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
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "engine/platform/fatimage/fat_image_open.h"

namespace zorbinax {
namespace {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

struct MountedImage {
  std::string Volume;  // "C:", "C:\\data"
  std::string Path;
};

// "C:\\" -> "C:", "c:\\data\\" -> "C:\\data", as the engine names the volume root.
std::string VolumeOfMount(std::string mount) {
  while (!mount.empty() && mount.back() == '\\') mount.pop_back();
  if (!mount.empty())
    mount[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mount[0])));
  return mount;
}

// The images of a machine file's FAT drives, relative paths taken from its folder. A file that
// cannot be read gives none: the machine loader reports it later.
std::vector<MountedImage> MachineFileImages(const std::string& machineFile) {
  std::ifstream in(machineFile);
  const nlohmann::json machine = nlohmann::json::parse(in, nullptr, false);
  std::vector<MountedImage> images;
  if (!machine.is_object() || !machine.contains("drives") || !machine["drives"].is_array()) {
    return images;
  }
  const std::filesystem::path folder = std::filesystem::path(machineFile).parent_path();
  for (const nlohmann::json& drive : machine["drives"]) {
    if (!drive.is_object() || !drive.contains("volume")) continue;
    const nlohmann::json& volume = drive["volume"];
    if (!volume.is_object() || !volume.contains("image") || !volume["image"].is_string()) continue;
    const std::string mount = drive.value("mount", nlohmann::json("")).is_string()
                                  ? drive.value("mount", std::string())
                                  : std::string();
    images.push_back(
        {VolumeOfMount(mount), (folder / volume["image"].get<std::string>()).string()});
  }
  return images;
}

std::string MachineFileOf(const CliArguments& arguments) {
  if (!arguments.MachineFile.empty() || !arguments.Images.empty()) return arguments.MachineFile;
  const char* variable = std::getenv("ZORBINAX_MACHINE");
  return variable != nullptr ? variable : "";
}

bool CheckImagesOnce(const CliArguments& arguments, std::string* error) {
  std::vector<std::pair<FileIdentity, std::string>> seen;
  for (const ImageDriveSpec& image : arguments.Images) {
    const std::optional<FileIdentity> identity = IdentityOf(image.hostPath);
    if (!identity) continue;  // the machine reports a missing image
    for (const auto& [other, path] : seen) {
      if (other == *identity) {
        *error = std::string("the image '") + image.hostPath + "' is given twice (also as '" +
                 path + "')";
        return false;
      }
    }
    seen.emplace_back(*identity, image.hostPath);
  }
  return true;
}

// A file that does not exist yet: its folder must be there and writable.
bool CheckNewFile(const std::string& option, const std::string& path, std::string* error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  struct stat status {};
  const bool usable = stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                      access(folder.c_str(), W_OK | X_OK) == 0;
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
  struct stat status {};
  errno = 0;
  if (stat(output.Path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      *error = prefix + std::strerror(errno);
      return false;
    }
    return CheckNewFile(output.Option, output.Path, error);
  }
  const FileIdentity identity{status.st_dev, status.st_ino};
  for (const std::string& input : inputs) {
    if (IdentityOf(input) == identity) {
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
  if (access(output.Path.c_str(), W_OK) != 0) {
    *error = prefix + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> RunInputs(const CliArguments& arguments) {
  std::vector<std::string> inputs;
  for (const ImageDriveSpec& image : arguments.Images) inputs.push_back(image.hostPath);
  const std::string machineFile = MachineFileOf(arguments);
  if (!machineFile.empty()) {
    inputs.push_back(machineFile);
    for (MountedImage& image : MachineFileImages(machineFile)) inputs.push_back(image.Path);
  }
  return inputs;
}

std::map<std::string, std::string> VolumeHostPaths(const CliArguments& arguments) {
  std::map<std::string, std::string> paths;
  if (arguments.Images.empty()) {
    const std::string machineFile = MachineFileOf(arguments);
    if (machineFile.empty()) return paths;
    for (const MountedImage& image : MachineFileImages(machineFile))
      paths[image.Volume] = image.Path;
    return paths;
  }
  // The letters the image machine gives: the one named, else the first free one from C:, one
  // for each FAT partition.
  std::set<char> taken;
  for (const ImageDriveSpec& image : arguments.Images) {
    std::string ignored;
    const size_t partitions = std::max<size_t>(1, FatPartitions(image.hostPath, &ignored).size());
    char letter = image.drive.empty() ? 0 : image.drive[0];
    for (size_t i = 0; i < partitions; ++i, letter = 0) {
      for (char free = 'C'; letter == 0 && free <= 'Z'; ++free) {
        if (taken.count(free) == 0) letter = free;
      }
      taken.insert(letter);
      paths[std::string(1, letter) + ":"] = image.hostPath;
    }
  }
  return paths;
}

bool CheckRunPaths(const CliArguments& arguments, std::string* error) {
  if (!CheckImagesOnce(arguments, error)) return false;
  const std::vector<std::string> inputs = RunInputs(arguments);
  const OutputPath outputs[] = {{"-l", arguments.LogFile, true},
                                {"--json", arguments.JsonFile, false},
                                {"--map", arguments.MapAfter, false},
                                {"--map-before", arguments.MapBefore, false}};
  for (const OutputPath& output : outputs) {
    if (!output.Path.empty() && !CheckOutput(output, inputs, error)) return false;
  }
  return true;
}

}  // namespace zorbinax
