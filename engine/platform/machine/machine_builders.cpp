// Building blocks shared by machine files, image machines and the demonstration machine.
#include "engine/platform/machine/machine_builders.h"

#include <filesystem>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_image_open.h"
#include "engine/platform/machine/host_files.h"
#include "engine/platform/ntfsimage/ntfs_image_open.h"

namespace zorbinax {
namespace {

// Each UTF-16 unit goes out low byte first by shifting and masking, so the bytes do not depend on
// the host's byte order: u'A' (0x0041) becomes 41 00, and the line break 0D 00 0A 00.
void AppendUtf16LeLine(ZStringView text, std::string* bytes) {
  for (char16_t c : ZString(text) + u"\r\n") {
    bytes->push_back(static_cast<char>(c & 0xFF));
    bytes->push_back(static_cast<char>(c >> 8));
  }
}

}  // namespace

uint32_t AddSimDrive(Machine& machine, ZStringView mount, const SimDriveSetup& setup,
                     const DriveOptions& options, std::vector<ZString>* bootLayoutPaths) {
  auto volume = std::make_unique<SimVolume>(setup.config);
  // Ages are counted back from the machine's today (whole days, so a machine built twice on one
  // day is the same): on a fixed date the files would all grow old and count as space hogs.
  GeneratorSettings settings = setup.settings;
  if (settings.now == 0) {
    constexpr uint64_t kFileTimeDay = 864000000000ull;
    uint64_t today = 0;
    // Cutting the remainder drops the time of day: 2.5 days (2160000000000) becomes 2 days
    // (1728000000000). If the clock fails, now stays 0.
    if (machine.NowFileTime(&today) == 0) settings.now = today - today % kFileTimeDay;
  }
  // The volume must be filled before AddDrive, which takes it over by move; the population stays
  // here for its paths.
  const GeneratedPopulation population = GeneratePopulation(*volume, settings, setup.seed);
  const uint32_t error = machine.AddDrive(mount, std::move(volume), options);
  // Leaving before the loop keeps the paths of a drive that was not added out of the list.
  if (error != 0) return error;
  ZString root;
  // The join below adds no separator, and `mount` may have come without its trailing backslash, so
  // the root is asked from the machine.
  machine.VolumePathName(mount, &root);
  for (const std::u16string& path : population.bootLayoutPaths) {
    bootLayoutPaths->push_back(root + path);
  }
  return 0;
}

std::unique_ptr<VolumeBackend> OpenImageVolume(const std::string& hostPath, int partition,
                                               bool readOnly, bool dryRun, std::string* error) {
  std::error_code ignored;
  // With an error code passed in, exists() reports a failed lookup as false instead of throwing.
  if (!std::filesystem::exists(HostPathOf(hostPath), ignored)) {
    *error = "image '" + hostPath + "' does not exist";
    return nullptr;
  }
  error->clear();
  FatImageOptions options;
  options.hostPath = hostPath;
  options.partition = partition;
  options.readOnly = readOnly;
  options.dryRun = dryRun;
  return HoldsNtfs(options) ? OpenNtfsImage(options, error) : OpenFatImage(options, error);
}

uint32_t AddImageDrive(Machine& machine, ZStringView mount, std::unique_ptr<VolumeBackend> volume,
                       DriveOptions options) {
  if (options.hasUniqueName && options.uniqueName.empty()) {
    ZString serialName = FatUniqueVolumeName(*volume);
    if (serialName.empty()) serialName = NtfsUniqueVolumeName(*volume);
    ZString taken;
    // The lookup serves as a probe: an error means no drive answers to the name, so it is free.
    // When it is taken, uniqueName stays empty and AddDrive derives one from the mount instead of
    // refusing a duplicate.
    if (machine.VolumeNameForMountPoint(serialName, &taken) != 0) options.uniqueName = serialName;
  }
  return machine.AddDrive(mount, std::move(volume), options);
}

std::string JoinNotes(const std::vector<std::string>& notes) {
  std::string joined;
  for (const std::string& note : notes) joined += (joined.empty() ? "" : "; ") + note;
  return joined;
}

std::string BootLayoutFileBytes(const std::vector<ZString>& paths) {
  std::string bytes = "\xFF\xFE";
  AppendUtf16LeLine(u"[OptimalLayoutFile]", &bytes);
  AppendUtf16LeLine(u"Version=1", &bytes);
  for (const ZString& path : paths) AppendUtf16LeLine(path, &bytes);
  return bytes;
}

bool WriteBootLayout(Machine& machine, const std::vector<ZString>& paths) {
  std::string windir;
  machine.Environment("windir", &windir);
  const ZString layoutPath = FromUtf8(windir + "\\Prefetch\\Layout.ini");
  ZString root;
  if (machine.VolumePathName(layoutPath, &root) != 0) return false;
  // The cast gives null both for a missing volume and for one that is not simulated.
  auto* volume = dynamic_cast<SimVolume*>(machine.Volume(root));
  if (volume == nullptr) return false;
  // SetFileContent gets the path below the root: "C:\WINDOWS\Prefetch\Layout.ini" with root "C:\"
  // leaves "WINDOWS\Prefetch\Layout.ini".
  return volume->SetFileContent(ZStringView(layoutPath).substr(root.size()),
                                BootLayoutFileBytes(paths));
}

}  // namespace zorbinax
