// The forwarding machine, its read-only analysis switch, its count of moved clusters and the
// volumes' recovery notices.
#include "cli/analysis_platform.h"

#include <cstring>

#include "engine/platform/fatimage/fat_volume.h"
#include "engine/platform/machine/machine.h"
#ifndef _WIN32  // the Windows build has no NTFS image backend
#include "engine/platform/ntfsimage/ntfs_volume.h"
#endif

namespace zorbinax {

// Asks the volume's backend first, since its reason is more precise than the plain flag. When the
// inner platform is not a Machine, or has no volume at this root, the null pointers make both
// casts yield null and only the flag check at the end decides.
std::string AnalysisPlatform::WriteRefusal(const ZString& root) {
  auto* machine = dynamic_cast<Machine*>(&Inner());
  VolumeBackend* volume = machine != nullptr ? machine->Volume(root) : nullptr;
  auto* fat = dynamic_cast<FatVolume*>(volume);
  if (fat != nullptr && !fat->WriteRefusal().empty()) return fat->WriteRefusal();
#ifndef _WIN32
  auto* ntfs = dynamic_cast<NtfsVolume*>(volume);
  if (ntfs != nullptr && !ntfs->WriteRefusal().empty()) return ntfs->WriteRefusal();
#endif
  uint32_t flags = 0;
  ZString name;
  // Goes to Inner() and not to this class's own VolumeFlags, which may have the read-only bit
  // cleared. The chain stops at the first call that fails, so a failed query gives "" and not a
  // reason.
  const bool readOnly = Inner().VolumeNameForMountPoint(root, &name) == 0 &&
                        Inner().VolumeFlags(name, &flags) == 0 &&
                        (flags & ZW_FILE_READ_ONLY_VOLUME) != 0;
  return readOnly ? "the volume is read-only" : "";
}

std::vector<std::string> AnalysisPlatform::RecoveryNotices() const {
  auto* machine = dynamic_cast<const Machine*>(&Inner());
  return machine != nullptr ? machine->RecoveryNotices() : std::vector<std::string>();
}

uint32_t AnalysisPlatform::VolumeFlags(ZStringView root, uint32_t* flags) {
  const uint32_t status = Inner().VolumeFlags(root, flags);
  // Clears that single bit and leaves the other flags as the machine reported them; after a failed
  // call *flags is not touched here.
  if (status == 0 && writable_) *flags &= ~ZW_FILE_READ_ONLY_VOLUME;
  return status;
}

uint32_t AnalysisPlatform::ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                                         uint32_t* bytesReturned) {
  const uint32_t status = Inner().ControlDevice(handle, controlCode, input, inputBytes, output,
                                                outputBytes, bytesReturned);
  // The request was forwarded before this test, and its status goes back unchanged on either path.
  // The size check keeps the copy below from reading past a short input buffer.
  if (status != ZW_ERROR_SUCCESS || controlCode != ZW_FSCTL_MOVE_FILE ||
      inputBytes < sizeof(MoveFileData)) {
    return status;
  }
  MoveFileData move;
  // Copied because the untyped input pointer promises no alignment for MoveFileData.
  std::memcpy(&move, input, sizeof move);
  // Two requests of 100 and 50 clusters of which the second is refused add 100.
  movedClusters_ += move.ClusterCount;
  return status;
}

}  // namespace zorbinax
