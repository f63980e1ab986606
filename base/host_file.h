// A file of the host system opened for positioned I/O: the one place where the backends and the
// machine library touch host files, in a POSIX form and a Win32 form (host_file_posix.cpp,
// host_file_win32.cpp), so that image backends and machine files work on both.
//
// Contract:
//  1. Paths are UTF-8 (converted to UTF-16 for the Win32 calls). Errors are the host's text,
//     prefixed with the path, in *error.
//  2. ReadAt and WriteAt transfer every byte or fail; ReadAt past the end of the file reads
//     fewer bytes and says how many in *done. Interrupted calls are retried.
//  3. LockRange takes an advisory byte-range lock owned by this open file (POSIX: an open-file
//     description lock; Win32: LockFileEx, which the system enforces against other handles),
//     without waiting; the lock goes when the file is closed.
//  4. A HostFile is moved, never copied; it closes its file when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zorbinax {

enum class HostFileKind { Missing, Regular, BlockDevice, Directory, Other };

// What the path names; *error says why when Missing.
HostFileKind HostFileKindOf(const std::string& path, std::string* error);

// The absolute, resolved form of a path (symbolic links followed where the host has them); the
// path unchanged when it cannot be resolved.
std::string CanonicalHostPath(const std::string& path);

// The host's text for the error of the last failed host-file call on this thread (strerror of
// errno; the system's message for GetLastError on Windows).
std::string LastHostErrorText();

// What tells two names of one file apart from two files: device and inode (POSIX), volume serial
// number and file index (Windows, whose C library has no inode numbers).
struct HostFileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const HostFileIdentity&) const = default;
};

// The identity of the file a path names; false when it cannot be found out.
bool HostFileIdentityOf(const std::string& path, HostFileIdentity* identity);

class HostFile {
 public:
  enum class OpenError { None, Busy, Other };

  HostFile() = default;
  ~HostFile();
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens an existing file for reading, or for reading and writing. exclusiveDevice asks for
  // sole use of a block device (Linux refuses it while the device is mounted: OpenError::Busy).
  static HostFile Open(const std::string& path, bool writable, bool exclusiveDevice, OpenError* why,
                       std::string* error);

  bool IsOpen() const;
  bool ReadAt(uint64_t offset, void* data, size_t bytes, size_t* done);
  // Reads on from the current position, as a pipe must be read; fewer bytes only at the end.
  bool ReadNext(void* data, size_t bytes, size_t* done);
  bool WriteAt(uint64_t offset, const void* data, size_t bytes);
  // Data reaches the medium (fdatasync, FlushFileBuffers).
  bool Flush();
  // Asks the system to start writing the range to the medium without waiting for it, so that a
  // later Flush has less to wait for; a hint only, it promises nothing (a no-op on Win32).
  void StartWriteback(uint64_t offset, uint64_t bytes);
  bool LockRange(uint64_t offset, uint64_t length, bool exclusive);
  // Bytes of the file or block device; 0 when unknown.
  uint64_t Size();

 private:
  void Close();

  // A POSIX descriptor or a Win32 handle.
  intptr_t native_ = -1;
  bool blockDevice_ = false;
};

// A C stream on a host file (fopen; _wfopen on Windows, so that any file name works); null when
// it cannot be opened.
std::FILE* OpenHostStream(const std::string& path, const char* mode);

// Removes a host file; false when it could not be removed (or did not exist).
bool RemoveHostFile(const std::string& path);

// Reads a whole file up to its end (a pipe too); false when it cannot be opened or read, or is
// a directory.
bool ReadWholeHostFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace zorbinax
