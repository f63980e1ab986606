// One mounted file system as a machine presents it: the file-level half of the platform
// interface, for one volume. The machine (machine.h) owns the drives, their unique names and
// mount points, and routes every file-level call to the volume that holds the path or handle.
//
// Contract:
//  1. Paths are relative to the volume root, without a leading backslash: u"" is the root
//     directory, u"dir\\name" an item below it. Patterns for FindFirst end in a last part that
//     may hold * and ? (u"*", u"dir\\*.txt").
//  2. Handles are the volume's own numbers, never 0; the machine maps them to platform handles.
//  3. Results are Windows error codes (win_constants.h); ControlDevice buffers keep the Windows
//     layouts and behaviour described in platform.h.
//  4. Every write a backend does goes through MOVE_FILE: the engine never changes file contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace zorbinax {

// The largest file ReadContent hands out: it is meant for small text files such as the boot
// layout list, and a damaged size field must not make a backend allocate gigabytes.
inline constexpr uint64_t kMaxReadContentBytes = 64ull << 20;

class VolumeBackend {
 public:
  virtual ~VolumeBackend() = default;

  // Volume facts.
  virtual uint64_t TotalBytes() = 0;
  // File-system flags; ZW_FILE_READ_ONLY_VOLUME when the volume cannot be written.
  virtual uint32_t FileSystemFlags() = 0;

  // Opens the volume itself (for bitmap, NTFS data, mounted check and moves).
  virtual uint32_t OpenVolume(uint64_t* handle) = 0;
  // Opens an item with the access, share mode and flags of the caller.
  virtual uint32_t OpenItem(ZStringView relativePath, uint32_t desiredAccess, uint32_t shareMode,
                            uint32_t flagsAndAttributes, uint64_t* handle) = 0;
  virtual uint32_t Close(uint64_t handle) = 0;
  virtual uint32_t Flush(uint64_t handle) = 0;
  // FSCTL_* requests on a volume or item handle. A FSCTL_MOVE_FILE carries the platform handle
  // of the item in MoveFileData::FileHandle; the machine has already replaced it by the item
  // handle of this volume (a uint64_t stored in the same field).
  virtual uint32_t Control(uint64_t handle, uint32_t controlCode, const void* input,
                           uint32_t inputBytes, void* output, uint32_t outputBytes,
                           uint32_t* bytesReturned) = 0;
  virtual uint32_t Information(uint64_t handle, ByHandleFileInformation* info) = 0;
  virtual uint32_t Attributes(ZStringView relativePath, FileAttributeData* data) = 0;

  // Directory search; ZW_ERROR_NO_MORE_FILES ends it.
  virtual uint32_t FindFirst(ZStringView relativePattern, FindData* data, uint64_t* search) = 0;
  virtual uint32_t FindNext(uint64_t search, FindData* data) = 0;
  virtual void FindClose(uint64_t search) = 0;

  // The whole content of a file (for small text files the machine reads, such as Layout.ini).
  // ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it is missing, ERROR_ACCESS_DENIED for a
  // directory, ERROR_NOT_ENOUGH_MEMORY above kMaxReadContentBytes, and what an open would
  // answer for a file that cannot be opened (a locked one). *bytes changes only on success.
  // Backends that keep no file data answer ERROR_NOT_SUPPORTED.
  virtual uint32_t ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) {
    (void)relativePath;
    (void)bytes;
    return ZW_ERROR_NOT_SUPPORTED;
  }

  // Why the volume stopped writing during the run (a failed write, another program writing
  // it); "" when it did not. The moves report only a Windows error code, so a front end shows
  // this reason, once the volume is closed, as the run's error.
  virtual std::string RunFault() const { return {}; }

  // What the open put right of an interrupted run of ours, one plain clause for each thing it
  // mended, freed, finished or undid (base/recovery_note.h); empty when it did nothing of the
  // kind. A front end shows them before the volume's analysis.
  virtual std::vector<std::string> RecoveryNotes() const { return {}; }
};

}  // namespace zorbinax
