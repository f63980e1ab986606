// Host file access for FAT volumes: open and lock, windowed I/O, dry-run overlay.
#include "engine/platform/fatimage/fat_device.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <random>

namespace zorbinax {
namespace {

constexpr uint64_t kCopyChunkBytes = 8u << 20;

}  // namespace

FatDevice::OpenResult FatDevice::Open(const std::string& hostPath, bool wantWrite, bool dryRun) {
  OpenResult result;
  const HostFileKind kind = HostFileKindOf(hostPath, &result.error);
  if (kind == HostFileKind::Missing) return result;
  result.blockDevice = kind == HostFileKind::BlockDevice;
  if (kind != HostFileKind::Regular && !result.blockDevice) {
    result.error = hostPath + ": not an image file or block device";
    return result;
  }
  HostFile file;
  HostFile::OpenError why = HostFile::OpenError::None;
  if (wantWrite && !dryRun) {
    file = HostFile::Open(hostPath, true, result.blockDevice, &why, &result.error);
    // A device in use is still analysed, read-only, with the reason kept for the report.
    if (why == HostFile::OpenError::Busy) result.inUse = "the device is in use (mounted?)";
    result.writable = file.IsOpen();
  }
  if (!file.IsOpen()) file = HostFile::Open(hostPath, false, false, &why, &result.error);
  if (!file.IsOpen()) return result;
  result.error.clear();
  const uint64_t hostBytes = file.Size();
  result.device.reset(new FatDevice(std::move(file), dryRun, hostBytes));
  result.device->writable_ = result.writable;
  result.device->windowBytes_ = result.device->hostBytes_;
  return result;
}

FatDevice::FatDevice(HostFile file, bool dryRun, uint64_t hostBytes)
    : file_(std::move(file)), dryRun_(dryRun), hostBytes_(hostBytes) {}

FatDevice::~FatDevice() = default;  // closing the file releases the lock

void FatDevice::SetWindow(uint64_t offset, uint64_t length) {
  windowOffset_ = offset;
  windowBytes_ = length;
}

// A byte-range lock on the window, owned by this open file, so that two partitions of one
// image can be worked on at once while a second run on the same volume is kept out.
bool FatDevice::LockWindow() {
  return file_.LockRange(windowOffset_, windowBytes_, writable_);
}

uint64_t FatDevice::AvailableBytes() const {
  if (hostBytes_ <= windowOffset_) return 0;
  return std::min(windowBytes_, hostBytes_ - windowOffset_);
}

// Past the end of the host file the window reads as zeros; only that part is cleared, since
// the read writes the rest (large reads of $MFT would otherwise be cleared first for nothing).
bool FatDevice::ReadHost(uint64_t offset, std::span<uint8_t> out) {
  const uint64_t available = AvailableBytes();
  const size_t want =
      offset >= available ? 0 : size_t(std::min<uint64_t>(out.size(), available - offset));
  std::fill(out.begin() + ptrdiff_t(want), out.end(), 0);
  if (want == 0) return true;
  size_t done = 0;
  return file_.ReadAt(windowOffset_ + offset, out.data(), want, &done) && done == want;
}

bool FatDevice::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset + out.size() > windowBytes_) return false;
  if (offset < readFault_.offset + readFault_.length && readFault_.offset < offset + out.size())
    return false;
  if (!(overlay_.empty() ? ReadHost(offset, out) : ReadOverlaid(offset, out))) return false;
  LayServedBytes(offset, out);
  return true;
}

void FatDevice::LayServedBytes(uint64_t offset, std::span<uint8_t> out) const {
  for (const ServedBytes& served : served_) {
    const uint64_t begin = std::max(offset, served.offset);
    const uint64_t end = std::min(offset + out.size(), served.offset + served.bytes.size());
    if (begin < end)
      std::memcpy(out.data() + (begin - offset), served.bytes.data() + (begin - served.offset),
                  size_t(end - begin));
  }
}

// Splits a byte range at sector boundaries: visit(sector index, offset in the sector, offset in
// the range, length) for each piece, in order, until one returns false.
template <typename Visit>
bool FatDevice::ForEachSectorPiece(uint64_t offset, size_t length, Visit visit) const {
  size_t done = 0;
  while (done < length) {
    uint64_t at = offset + done;
    size_t within = size_t(at % sectorBytes_);
    size_t take = std::min(length - done, size_t(sectorBytes_) - within);
    if (!visit(at / sectorBytes_, within, done, take)) return false;
    done += take;
  }
  return true;
}

// Sector by sector: the overlay's own bytes, or the host sector that holds the content.
bool FatDevice::ReadOverlaid(uint64_t offset, std::span<uint8_t> out) {
  return ForEachSectorPiece(
      offset, out.size(), [&](uint64_t index, size_t within, size_t done, size_t take) {
        DryRunOverlay::Lookup found = overlay_.Find(index);
        if (!found.bytes)
          return ReadHost(found.hostSector * sectorBytes_ + within, out.subspan(done, take));
        std::memcpy(out.data() + done, found.bytes->data() + within, take);
        return true;
      });
}

bool FatDevice::Fail(const std::string& why) {
  if (!failed_) failure_ = why;
  failed_ = true;
  return false;
}

bool FatDevice::TakeWrite() {
  if (failed_) return false;
  if (serving()) return Fail("the volume is read with bytes served in place; it is not written");
  if (writeBudget_ == 0) {
    CutPower();
    return Fail("the write budget of the test is spent");
  }
  if (writeBudget_ > 0) --writeBudget_;
  ++writeCount_;
  return true;
}

bool FatDevice::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (offset + data.size() > windowBytes_) return Fail("a write beyond the volume");
  if (writeBudget_ == 0 && !failed_ && !serving() && tornBytes_ > 0 && data.size() > tornBytes_)
    Store(offset, data.first(size_t(tornBytes_)));
  if (!TakeWrite()) return false;
  return Store(offset, data);
}

bool FatDevice::Store(uint64_t offset, std::span<const uint8_t> data) {
  if (dryRun_) return WriteOverlay(offset, data);
  if (powerCut_ != PowerCut::kKeepAll) KeepOldSectors(offset, data.size());
  if (!file_.WriteAt(windowOffset_ + offset, data.data(), data.size()))
    return Fail(LastHostErrorText());
  return true;
}

bool FatDevice::ServeInPlace(uint64_t offset, std::span<const uint8_t> bytes) {
  if (offset + bytes.size() > windowBytes_) return false;
  served_.push_back({offset, {bytes.begin(), bytes.end()}});
  return true;
}

bool FatDevice::WriteOverlay(uint64_t offset, std::span<const uint8_t> data) {
  return ForEachSectorPiece(offset, data.size(),
                            [&](uint64_t index, size_t within, size_t done, size_t take) {
                              std::vector<uint8_t> bytes(sectorBytes_);
                              if (!Read(index * sectorBytes_, bytes)) return false;
                              std::memcpy(bytes.data() + within, data.data() + done, take);
                              overlay_.Write(index, std::move(bytes));
                              return true;
                            });
}

bool FatDevice::CopyOverlay(std::span<const ByteRun> sources, uint64_t target) {
  uint64_t to = target / sectorBytes_;
  for (const ByteRun& run : sources) {
    assert(run.offset % sectorBytes_ == 0 && run.length % sectorBytes_ == 0);
    overlay_.Copy(run.offset / sectorBytes_, to, run.length / sectorBytes_);
    to += run.length / sectorBytes_;
  }
  return true;
}

bool FatDevice::Copy(std::span<const ByteRun> sources, uint64_t target) {
  assert(target % sectorBytes_ == 0);
  uint64_t total = 0;
  for (const ByteRun& run : sources) total += run.length;
  if (target + total > windowBytes_) return false;
  if (dryRun_) {
    if (!TakeWrite()) return false;
    return CopyOverlay(sources, target);
  }
  std::vector<uint8_t> buffer(size_t(std::min(total, kCopyChunkBytes)));
  size_t filled = 0;
  uint64_t written = 0;
  auto flush = [&]() {
    if (!Write(target + written, std::span(buffer.data(), filled))) return false;
    written += filled;
    filled = 0;
    return true;
  };
  for (const ByteRun& run : sources) {
    uint64_t done = 0;
    while (done < run.length) {
      size_t take = size_t(std::min<uint64_t>(run.length - done, buffer.size() - filled));
      if (!Read(run.offset + done, std::span(buffer.data() + filled, take))) return false;
      filled += take;
      done += take;
      if (filled == buffer.size() && !flush()) return false;
    }
  }
  if (filled > 0 && !flush()) return false;
  // The batch's sync waits for these bytes; the disk may as well start on them now.
  file_.StartWriteback(windowOffset_ + target, total);
  return true;
}

bool FatDevice::Sync() {
  if (syncHook_) syncHook_();
  if (dryRun_ || failed_) return !failed_;
  unsynced_.clear();
  return file_.Flush() || Fail("sync: " + LastHostErrorText());
}

// Test seam: the bytes each sector held at the last sync, before its first write since.
void FatDevice::KeepOldSectors(uint64_t offset, size_t length) {
  for (uint64_t s = offset / sectorBytes_; s * sectorBytes_ < offset + length; ++s) {
    if (unsynced_.count(s)) continue;
    std::vector<uint8_t> old(sectorBytes_);
    ReadHost(s * sectorBytes_, old);
    unsynced_[s] = std::move(old);
  }
}

// Test seam: what the power cut does to the writes since the last sync.
void FatDevice::CutPower() {
  std::mt19937 random(cutSeed_);
  for (const auto& [sector, old] : unsynced_) {
    if (powerCut_ == PowerCut::kTearUnsynced && random() % 2) continue;
    if (!file_.WriteAt(windowOffset_ + sector * sectorBytes_, old.data(), old.size()))
      Fail("power cut: " + LastHostErrorText());
  }
  unsynced_.clear();
}

}  // namespace zorbinax
