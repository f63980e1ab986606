// The POSIX form of the host-file layer: pread/pwrite, fdatasync, open-file-description locks.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/host_file.h"

namespace zorbinax {
namespace {

// Carries out the host-file calls on POSIX descriptors. Open keeps the descriptor in native_ and
// notes in blockDevice_ whether it names a block device, which decides how Size asks on Linux.
// Reads and writes loop over short and interrupted calls until the count is met, the input ends or
// an error occurs. Error texts come from errno, so they must be built before another call can
// change it.
std::string ErrnoText(const std::string& path) {
  return path + ": " + LastHostErrorText();
}

}  // namespace

std::string LastHostErrorText() {
  return std::strerror(errno);
}

HostFileKind HostFileKindOf(const std::string& path, std::string* error) {
  struct stat st {};
  // stat follows symbolic links, so a link has the kind of its target and a dangling one is
  // Missing. Other failures, such as a directory that may not be searched, count as Missing too.
  if (stat(path.c_str(), &st) != 0) {
    *error = ErrnoText(path);
    return HostFileKind::Missing;
  }
  if (S_ISREG(st.st_mode)) return HostFileKind::Regular;
  if (S_ISBLK(st.st_mode)) return HostFileKind::BlockDevice;
  if (S_ISDIR(st.st_mode)) return HostFileKind::Directory;
  return HostFileKind::Other;
}

bool HostFileIdentityOf(const std::string& path, HostFileIdentity* identity) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

std::string CanonicalHostPath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath needs the whole path to exist, so the name of a file not yet created comes back
  // unchanged.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::FILE* OpenHostStream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool RemoveHostFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

void HostFile::Close() {
  if (native_ >= 0) close(static_cast<int>(native_));  // also releases the locks
  // Cleared so that a second Close cannot close a descriptor number the system has since given to
  // another file.
  native_ = -1;
}

HostFile HostFile::Open(const std::string& path, bool writable, bool exclusiveDevice,
                        OpenError* why, std::string* error) {
  HostFile file;
  // O_EXCL on a Linux block device fails while the kernel has it mounted.
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | (exclusiveDevice ? O_EXCL : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    *why = errno == EBUSY ? OpenError::Busy : OpenError::Other;
    *error = ErrnoText(path);
    return file;
  }
  struct stat st {};
  // A failed fstat does not fail the open: it skips the read-only check and leaves blockDevice_
  // false.
  const bool known = fstat(fd, &st) == 0;
  // A regular file without any write permission was marked read-only by its owner; root may
  // still open it for writing, but we honour the mark as Windows honours the read-only attribute.
  if (writable && known && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    // The descriptor is not in file yet, so the destructor would not close it.
    close(fd);
    *why = OpenError::Other;
    *error = path + ": the file is marked read-only";
    return file;
  }
  *why = OpenError::None;
  file.native_ = fd;
  file.blockDevice_ = known && S_ISBLK(st.st_mode);
  return file;
}

bool HostFile::ReadAt(uint64_t offset, void* data, size_t bytes, size_t* done) {
  auto* out = static_cast<uint8_t*>(data);
  *done = 0;
  while (*done < bytes) {
    // pread leaves the file position alone, so ReadAt does not disturb a run of ReadNext calls. If
    // 3000 of 8192 bytes arrive, the next turn asks for 5192 at offset + 3000.
    const ssize_t n =
        pread(static_cast<int>(native_), out + *done, bytes - *done, off_t(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    *done += size_t(n);
  }
  return true;
}

bool HostFile::ReadNext(void* data, size_t bytes, size_t* done) {
  auto* out = static_cast<uint8_t*>(data);
  *done = 0;
  while (*done < bytes) {
    const ssize_t n = read(static_cast<int>(native_), out + *done, bytes - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A pipe may hand over less than was asked while more is still to come; only a count of 0
    // means the end.
    if (n == 0) return true;
    *done += size_t(n);
  }
  return true;
}

bool HostFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n =
        pwrite(static_cast<int>(native_), in + done, bytes - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is no progress and is treated as failure, since retrying could loop forever.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool HostFile::Flush() {
  return fdatasync(static_cast<int>(native_)) == 0;
}

void HostFile::StartWriteback(uint64_t offset, uint64_t bytes) {
#ifdef __linux__
  sync_file_range(static_cast<int>(native_), off_t(offset), off_t(bytes), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)bytes;
#endif
}

bool HostFile::LockRange(uint64_t offset, uint64_t length, bool exclusive) {
  // The zeroed l_pid matters: fcntl refuses an open-file-description lock whose l_pid is not 0.
  struct flock lock {};
  // A write lock needs a descriptor open for writing, a read lock one open for reading.
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = off_t(length);
  return fcntl(static_cast<int>(native_), F_OFD_SETLK, &lock) == 0;
}

uint64_t HostFile::Size() {
#ifdef __linux__
  // st_size says nothing useful for a block device on Linux, so the driver is asked for its size.
  if (blockDevice_) {
    uint64_t bytes = 0;
    return ioctl(static_cast<int>(native_), BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
#endif
  struct stat st {};
  return fstat(static_cast<int>(native_), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace zorbinax

#endif  // _WIN32
