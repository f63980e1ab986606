// libntfs-3g device operations over a FatDevice window.
#include "engine/platform/ntfsimage/ntfs_device_io.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace zorbinax {
namespace {

// The unit of the change check: the smallest sector NTFS has.
constexpr uint64_t kWitnessSectorBytes = 512;

// Works only for devices made by Allocate, which hands the LibraryDevice to the library as
// d_private.
LibraryDevice& StateOf(struct ntfs_device* dev) {
  return *static_cast<LibraryDevice*>(dev->d_private);
}

int WindowOpen(struct ntfs_device* dev, int flags) {
  // A second open is refused because one LibraryDevice keeps a single position, which a new open
  // would reset under the first user.
  if (NDevOpen(dev)) {
    errno = EBUSY;
    return -1;
  }
  // This flag is what later makes WindowPwrite fail with EROFS and WindowSync return without
  // touching the window.
  if ((flags & O_ACCMODE) == O_RDONLY) NDevSetReadOnly(dev);
  StateOf(dev).position = 0;
  NDevSetOpen(dev);
  return 0;
}

int WindowClose(struct ntfs_device* dev) {
  NDevClearOpen(dev);
  return 0;
}

// Any whence other than SEEK_SET and SEEK_CUR counts from the window's end. A target past the end
// is accepted, and reads there give 0 bytes; a negative one fails and leaves the position as it
// was.
s64 WindowSeek(struct ntfs_device* dev, s64 offset, int whence) {
  LibraryDevice& state = StateOf(dev);
  const s64 size = s64(state.window()->AvailableBytes());
  s64 to = whence == SEEK_SET   ? offset
           : whence == SEEK_CUR ? state.position + offset
                                : size + offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  state.position = to;
  return to;
}

s64 WindowPread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) {
  LibraryDevice& state = StateOf(dev);
  const s64 size = s64(state.window()->AvailableBytes());
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  if (offset >= size) return 0;
  // A read across the end is cut short: with a size of 1000, 200 bytes asked at 900 give 100.
  const s64 take = std::min(count, size - offset);
  const std::span bytes(static_cast<uint8_t*>(buf), size_t(take));
  // The alias comes second because it overwrites part of what the window's read has just put in
  // the buffer.
  if (!state.window()->Read(uint64_t(offset), bytes) ||
      !state.ApplyReadAlias(uint64_t(offset), bytes)) {
    errno = EIO;
    return -1;
  }
  if (state.watching()) state.NoteRead(uint64_t(offset), bytes);
  return take;
}

s64 WindowPwrite(struct ntfs_device* dev, const void* buf, s64 count, s64 offset) {
  LibraryDevice& state = StateOf(dev);
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  // Set before the attempt, so a failed write also leaves the device dirty; a successful
  // WindowSync clears it.
  NDevSetDirty(dev);
  std::span data(static_cast<const uint8_t*>(buf), size_t(count));
  // Must precede the window's write: afterwards the disk would hold our bytes, and another
  // program's change could no longer be seen.
  if (state.watching() && !state.CheckBeforeWrite(uint64_t(offset), data)) {
    errno = EIO;
    return -1;
  }
  if (!state.window()->Write(uint64_t(offset), data)) {
    errno = EIO;
    return -1;
  }
  return count;
}

s64 WindowRead(struct ntfs_device* dev, void* buf, s64 count) {
  s64 done = WindowPread(dev, buf, count, StateOf(dev).position);
  // Moves by the bytes really read, so a failure or the end of the device leaves the position
  // alone.
  if (done > 0) StateOf(dev).position += done;
  return done;
}

s64 WindowWrite(struct ntfs_device* dev, const void* buf, s64 count) {
  s64 done = WindowPwrite(dev, buf, count, StateOf(dev).position);
  if (done > 0) StateOf(dev).position += done;
  return done;
}

int WindowSync(struct ntfs_device* dev) {
  if (NDevReadOnly(dev)) return 0;
  if (!StateOf(dev).window()->Sync()) {
    errno = EIO;
    return -1;
  }
  NDevClearDirty(dev);
  return 0;
}

// The library sizes the device from st_size when it is no block device.
int WindowStat(struct ntfs_device* dev, struct stat* buf) {
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = S_IFREG | 0600;
  buf->st_size = off_t(StateOf(dev).window()->AvailableBytes());
  return 0;
}

int WindowIoctl(struct ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

// Filled by position, so the order must stay that of the library's struct.
struct ntfs_device_operations kWindowOperations = {
    WindowOpen,  WindowClose,  WindowSeek, WindowRead, WindowWrite,
    WindowPread, WindowPwrite, WindowSync, WindowStat, WindowIoctl,
};

}  // namespace

// Stopping also replaces the witness, so outsideChange() and changedOffset() must be asked before
// Watch(false).
void LibraryDevice::Watch(bool on) {
  witness_ = SectorWitness();
  witness_.SetSectorBytes(kWitnessSectorBytes);
  watching_ = on;
}

void LibraryDevice::SetReadAlias(uint64_t from, uint64_t to, uint64_t bytes) {
  aliasFrom_ = from;
  aliasTo_ = to;
  aliasBytes_ = bytes;
}

// Only the overlap is replaced. With an alias at 8192 of 4096 bytes, a read of 8192 bytes at 4096
// overlaps in [8192, 12288), so the source's first 4096 bytes land at index 4096 of the buffer. An
// alias of 0 bytes never overlaps.
bool LibraryDevice::ApplyReadAlias(uint64_t offset, std::span<uint8_t> bytes) {
  const uint64_t begin = std::max(offset, aliasTo_);
  const uint64_t end = std::min(offset + bytes.size(), aliasTo_ + aliasBytes_);
  if (begin >= end) return true;
  return window_->Read(aliasFrom_ + (begin - aliasTo_),
                       bytes.subspan(size_t(begin - offset), size_t(end - begin)));
}

// Only whole sectors are noted; a read that starts or ends inside one leaves it out.
void LibraryDevice::NoteRead(uint64_t offset, std::span<const uint8_t> bytes) {
  // Rounds up to a sector start: a read at 100 is noted from 512, skipping its first 412 bytes.
  const uint64_t first =
      (offset + kWitnessSectorBytes - 1) / kWitnessSectorBytes * kWitnessSectorBytes;
  if (first - offset >= bytes.size()) return;
  witness_.Note(first, bytes.subspan(size_t(first - offset)));
}

// Widens the write to whole sectors, since the witness compares those. For 100 bytes at 700 it
// reads [512, 1024), checks that against the notes, lays the data in at index 188 and notes the
// result, so the library's next write there is not taken for an outside change.
bool LibraryDevice::CheckBeforeWrite(uint64_t offset, std::span<const uint8_t> data) {
  const uint64_t first = offset / kWitnessSectorBytes * kWitnessSectorBytes;
  const uint64_t end =
      (offset + data.size() + kWitnessSectorBytes - 1) / kWitnessSectorBytes * kWitnessSectorBytes;
  std::vector<uint8_t> sectors(size_t(end - first));
  if (!window_->Read(first, sectors)) return false;
  if (!witness_.Check(first, sectors)) return false;
  std::copy(data.begin(), data.end(), sectors.begin() + std::ptrdiff_t(offset - first));
  witness_.Note(first, sectors);
  return true;
}

struct ntfs_device* LibraryDevice::Allocate(const std::string& name) {
  return ntfs_device_alloc(name.c_str(), 0, &kWindowOperations, this);
}

}  // namespace zorbinax
