// The bytes of one FAT volume on an image file or block device: a window (offset, length) into
// the host file, an advisory lock held for the device's life, and the dry-run overlay.
//
// Contract:
//  1. The window is locked against other runs (LockWindow). Offsets are relative to the window.
//  Reads past the end of the host file (a truncated
//     image) give zeros, so analysis works where it can; writes never go past the window.
//  2. In dry-run mode nothing is ever written to the host file: writes land in an in-memory
//     overlay of whole sectors, and copies are recorded as runs of redirected sectors
//     (dry_run_overlay.h), so a dry run of a large volume needs memory for its metadata
//     writes only. Reads see the overlay.
//  3. The test seam SetWriteBudget makes every write after the first N fail, as if the machine
//     had stopped there; the device then refuses all further writes. SetPowerCut chooses what
//     the stop does to the writes since the last sync: all kept (a kill), all lost (a power cut
//     with a volatile cache), or each sector old or new at random (a cache that flushed some).
//     SetTornWrite makes the stop tear the write it meets: its first bytes reach the disk.
//     SetSyncHook runs a test's action (another program writing the image) at each sync, and
//     SetReadFault makes every read of a byte range fail.
//  4. ServeInPlace makes reads of a byte range answer given bytes, from memory, so that a
//     read-only open can see a record as it is meant to be without writing it (also over a
//     dry run's overlay). From then on every write fails: the host file no longer holds what
//     the reads show.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "engine/platform/fatimage/dry_run_overlay.h"

namespace zorbinax {

enum class PowerCut { kKeepAll, kLoseUnsynced, kTearUnsynced };

struct ByteRun {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class FatDevice {
 public:
  struct OpenResult {
    std::unique_ptr<FatDevice> device;
    bool writable = false;  // the host file could be opened for writing
    bool blockDevice = false;
    std::string inUse;  // set when a write open was refused because the device is in use
    std::string error;  // set when device is null
  };
  // Opens the host file, for writing when wantWrite and allowed.
  static OpenResult Open(const std::string& hostPath, bool wantWrite, bool dryRun);

  ~FatDevice();
  FatDevice(const FatDevice&) = delete;
  FatDevice& operator=(const FatDevice&) = delete;

  // REQUIRES: called before any read or write of the volume.
  void SetWindow(uint64_t offset, uint64_t length);
  // Locks the window for the device's life: exclusively when writable, shared otherwise.
  // False when another run holds a conflicting lock.
  bool LockWindow();
  uint64_t WindowOffset() const { return windowOffset_; }
  // Bytes of the window that the host file really holds.
  uint64_t AvailableBytes() const;
  void SetSectorBytes(uint32_t bytes) { sectorBytes_ = bytes; }

  bool Read(uint64_t offset, std::span<uint8_t> out);
  bool Write(uint64_t offset, std::span<const uint8_t> data);
  // Copies the runs, in order, to consecutive bytes from target, with large sequential reads
  // and writes. REQUIRES: sector-aligned runs and target.
  bool Copy(std::span<const ByteRun> sources, uint64_t target);
  bool Sync();
  // REQUIRES: nothing is to be written through this device any more.
  bool ServeInPlace(uint64_t offset, std::span<const uint8_t> bytes);
  bool serving() const { return !served_.empty(); }

  // Writes go to the dry-run overlay, never to the host file.
  bool dryRun() const { return dryRun_; }
  bool failed() const { return failed_; }
  // What the first failed write met, as the system words it ("No space left on device").
  const std::string& failure() const { return failure_; }
  uint64_t writeCount() const { return writeCount_; }
  void SetWriteBudget(int64_t writes) { writeBudget_ = writes; }
  // Test seam: every read that touches these bytes of the window fails, as on a bad sector.
  void SetReadFault(ByteRun bytes) { readFault_ = bytes; }
  // Test seam: called at the start of every sync, where another program may write the image.
  void SetSyncHook(std::function<void()> hook) { syncHook_ = std::move(hook); }
  // Test seam: the write the spent budget stops lets its first keptBytes (whole sectors) reach
  // the disk before the stop, when it is longer; 0 stops it whole.
  void SetTornWrite(uint64_t keptBytes) { tornBytes_ = keptBytes; }
  void SetPowerCut(PowerCut model, uint32_t seed) {
    powerCut_ = model;
    cutSeed_ = seed;
  }

 private:
  FatDevice(HostFile file, bool dryRun, uint64_t hostBytes);
  bool ReadHost(uint64_t offset, std::span<uint8_t> out);
  template <typename Visit>
  bool ForEachSectorPiece(uint64_t offset, size_t length, Visit visit) const;
  bool ReadOverlaid(uint64_t offset, std::span<uint8_t> out);
  void LayServedBytes(uint64_t offset, std::span<uint8_t> out) const;
  bool TakeWrite();
  bool Store(uint64_t offset, std::span<const uint8_t> data);
  bool Fail(const std::string& why);
  bool WriteOverlay(uint64_t offset, std::span<const uint8_t> data);
  bool CopyOverlay(std::span<const ByteRun> sources, uint64_t target);
  void KeepOldSectors(uint64_t offset, size_t length);
  void CutPower();

  HostFile file_;
  bool dryRun_ = false;
  bool writable_ = false;
  bool failed_ = false;
  std::string failure_;
  uint64_t hostBytes_ = 0;
  uint64_t windowOffset_ = 0;
  uint64_t windowBytes_ = 0;
  uint32_t sectorBytes_ = 512;
  int64_t writeBudget_ = -1;
  uint64_t tornBytes_ = 0;
  uint64_t writeCount_ = 0;
  DryRunOverlay overlay_;  // sectors of the window
  PowerCut powerCut_ = PowerCut::kKeepAll;
  uint32_t cutSeed_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> unsynced_;  // sector -> bytes at the last sync
  std::function<void()> syncHook_;
  ByteRun readFault_;
  // ServeInPlace's byte ranges, laid over every read (few: a whole-range copy, not per sector).
  struct ServedBytes {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<ServedBytes> served_;
};

}  // namespace zorbinax
