// Machines that need no machine file: one made of FAT images, and the demonstration machine.
#include <algorithm>
#include <string>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_image_open.h"
#include "engine/platform/machine/machine_builders.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/ntfsimage/ntfs_image_open.h"

namespace zorbinax {
namespace {

// Fixed so that the demonstration machine is the same on every run.
constexpr uint64_t kDemoSeed = 20061222;
constexpr uint64_t kDemoClusters = 262144;  // 1 GiB of 4 KiB clusters

// "X:", "x:" or "X:\" -> 'X'; 0 when it is no drive letter.
char DriveLetterOf(const std::string& drive) {
  if (drive.size() < 2 || drive.size() > 3 || drive[1] != ':') return 0;
  if (drive.size() == 3 && drive[2] != '\\') return 0;
  // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43); a digit such as '1' (0x31) becomes 0x11
  // and fails the range test.
  const char letter = static_cast<char>(drive[0] & ~0x20);
  return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

// Asks the machine itself, so drives added earlier count as taken, even one without a volume. A
// and B are not handed out.
char NextFreeLetter(Machine& machine) {
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (machine.DriveType(FromUtf8(std::string(1, letter) + ":\\")) == ZW_DRIVE_NO_ROOT_DIR) {
      return letter;
    }
  }
  return 0;
}

// Adds the image's FAT and NTFS partitions (or the whole image) from `letter` on.
bool AddImagePartitions(Machine& machine, const ImageDriveSpec& image, char letter,
                        const MachineOptions& options, std::string* error,
                        std::vector<std::string>* notes) {
  std::string reason;
  std::vector<int> partitions = FatPartitions(image.hostPath, &reason);
  for (int number : NtfsPartitions(image.hostPath)) partitions.push_back(number);
  // Sorted so that the letters chosen below follow the partition numbers, whichever file system
  // each partition holds.
  std::sort(partitions.begin(), partitions.end());
  // A reason counts only when neither file system was found; without one, the image is taken as a
  // single volume, partition 0.
  if (partitions.empty() && !reason.empty()) {
    *error = reason;
    return false;
  }
  if (partitions.empty()) partitions.push_back(0);
  for (int partition : partitions) {
    if (letter == 0) letter = NextFreeLetter(machine);
    if (letter == 0) {
      *error = "image '" + image.hostPath + "': no drive letter is left";
      return false;
    }
    std::unique_ptr<VolumeBackend> volume =
        OpenImageVolume(image.hostPath, partition, false, options.dryRun, error);
    if (!volume) return false;
    // Text left in *error beside a volume is kept as a note and does not stop the machine from
    // being built.
    if (!error->empty()) notes->push_back(*error);
    const std::string drive = std::string(1, letter) + ":";
    if (AddImageDrive(machine, FromUtf8(drive + "\\"), std::move(volume), DriveOptions{}) != 0) {
      *error = "image '" + image.hostPath + "': drive " + drive + " is given twice";
      return false;
    }
    // Only the first partition gets the letter asked for; the next turn looks for a free one.
    letter = 0;
  }
  return true;
}

}  // namespace

// Null means failure. On success *error may still hold text, the joined notes, so a caller must
// test the pointer and not the string.
std::unique_ptr<Platform> MakeImageMachine(const std::vector<ImageDriveSpec>& images,
                                           const MachineOptions& options, std::string* error) {
  auto machine = std::make_unique<Machine>();
  std::vector<std::string> notes;
  for (const ImageDriveSpec& image : images) {
    char letter = 0;
    if (!image.drive.empty()) {
      letter = DriveLetterOf(image.drive);
      if (letter == 0) {
        *error = "image '" + image.hostPath + "': '" + image.drive + "' is not a drive letter";
        return nullptr;
      }
    }
    if (!AddImagePartitions(*machine, image, letter, options, error, &notes)) return nullptr;
  }
  *error = JoinNotes(notes);
  return machine;
}

std::unique_ptr<Platform> MakeDemoMachine() {
  auto machine = std::make_unique<Machine>();
  SimDriveSetup system;
  system.config.ntfs = true;
  system.config.clusters = kDemoClusters;
  system.config.clusterBytes = 4096;
  system.seed = kDemoSeed;
  std::vector<ZString> bootLayoutPaths;
  // Adding the drive collects bootLayoutPaths, so it has to come before the boot layout is written
  // from them.
  AddSimDrive(*machine, u"C:\\", system, DriveOptions{}, &bootLayoutPaths);
  WriteBootLayout(*machine, bootLayoutPaths);
  DriveOptions cdrom;
  cdrom.type = ZW_DRIVE_CDROM;
  // A drive without a volume: its type is still reported as CD-ROM, while calls that need its
  // volume answer ZW_ERROR_NOT_READY.
  machine->AddDrive(u"D:\\", nullptr, cdrom);
  return machine;
}

}  // namespace zorbinax
