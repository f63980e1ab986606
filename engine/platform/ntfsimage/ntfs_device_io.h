// The device libntfs-3g reads and writes: a FatDevice window (one partition or the whole host
// file, locked, with the dry-run overlay and the write-fault seam) behind the library's device
// operations, so every byte the library moves goes through our own layer.
//
// Contract:
//  1. A LibraryDevice borrows its window, which must outlive it, and must itself outlive every
//     library device it allocated; the library's unmount frees those, never the window.
//  2. Offsets are relative to the window. Reads past its end return 0 bytes (end of device),
//     writes past it fail with EIO; a failed write of the window fails the call with EIO.
//  3. sync() is the window's Sync (nothing happens in dry-run mode).
//  4. While watching (a move runs), every sector the library reads is noted, and a write over
//     sectors that changed on the disk since (another program wrote them) is refused with EIO
//     and remembered: outsideChange() tells the caller why the library failed.
//  5. While a read alias is set, reads of its range answer what its source range holds (the
//     read-only mount of a volume whose $MFTMirr no longer matches $MFT sees $MFT's records
//     there, since the library refuses any mount otherwise). Writes are not redirected.
#pragma once

#include <span>
#include <string>

#include "base/sector_witness.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/ntfsimage/ntfs_library.h"

namespace zorbinax {

class LibraryDevice {
 public:
  explicit LibraryDevice(FatDevice* window) : window_(window) {}
  LibraryDevice(const LibraryDevice&) = delete;
  LibraryDevice& operator=(const LibraryDevice&) = delete;

  // A fresh library device on the window (for ntfs_device_mount); null when out of memory.
  struct ntfs_device* Allocate(const std::string& name);

  FatDevice* window() const { return window_; }
  s64 position = 0;  // of the library's read() and write()

  // Starts watching with nothing noted, or stops.
  void Watch(bool on);
  bool watching() const { return watching_; }
  bool outsideChange() const { return witness_.changed(); }
  uint64_t changedOffset() const { return witness_.changedOffset(); }
  void NoteRead(uint64_t offset, std::span<const uint8_t> bytes);
  // Whether the sectors a write covers still hold what was noted; notes what they will hold.
  bool CheckBeforeWrite(uint64_t offset, std::span<const uint8_t> data);
  // Reads of [to, to + bytes) answer from [from, from + bytes); bytes 0 ends the alias.
  void SetReadAlias(uint64_t from, uint64_t to, uint64_t bytes);
  // Replaces what a read of the window returned inside the alias range; false when the source
  // cannot be read.
  bool ApplyReadAlias(uint64_t offset, std::span<uint8_t> bytes);

 private:
  FatDevice* window_;
  bool watching_ = false;
  SectorWitness witness_;
  uint64_t aliasFrom_ = 0;
  uint64_t aliasTo_ = 0;
  uint64_t aliasBytes_ = 0;
};

}  // namespace zorbinax
