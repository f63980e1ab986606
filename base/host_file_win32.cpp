// The Win32 form of the host-file layer: overlapped-offset ReadFile/WriteFile, FlushFileBuffers,
// LockFileEx. Paths are UTF-8 and go to the wide calls, so any file name works.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>

#include "base/host_file.h"
#include "base/utf.h"

namespace zorbinax {
namespace {

// Single transfers stay below 4 GiB, the limit of a DWORD count.
constexpr size_t kMaxTransferBytes = 1u << 30;

// wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs whole.
std::wstring WidePath(const std::string& path) {
  const std::u16string wide = FromUtf8(path);
  return std::wstring(wide.begin(), wide.end());
}

std::string LastErrorText(const std::string& path) {
  return path + ": " + LastHostErrorText();
}

HANDLE NativeOf(intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// Splits the offset into the halves Win32 wants: 0x180000000 becomes OffsetHigh 1 and Offset
// 0x80000000.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

std::string LastHostErrorText() {
  // Fetched before anything else, because later calls may replace the thread's error code.
  const DWORD code = GetLastError();
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // text, hence the cast of a pointer to a pointer; LocalFree must release it. Inserts are ignored
  // because no arguments are passed for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

HostFileKind HostFileKindOf(const std::string& path, std::string* error) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  // Any failure counts as Missing, a refused access as well as an absent file; *error tells them
  // apart.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = LastErrorText(path);
    return HostFileKind::Missing;
  }
  // Tested first, so a directory is reported as one whatever its other attributes. BlockDevice is
  // never the answer in this form.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return HostFileKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return HostFileKind::Other;
  return HostFileKind::Regular;
}

// Opens the path only to query it; FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
// directory. The index halves are joined, so high 1 and low 2 give 0x100000002.
bool HostFileIdentityOf(const std::string& path, HostFileIdentity* identity) {
  // No access is asked for, so a file that others hold open exclusively still answers.
  HANDLE handle =
      CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  // Closed before the result is judged, so that both outcomes release the handle.
  CloseHandle(handle);
  if (!known) return false;
  *identity = {information.dwVolumeSerialNumber,
               (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  return true;
}

std::string CanonicalHostPath(const std::string& path) {
  wchar_t full[32768];
  // Works on the text of the path alone: it makes it absolute but neither follows links nor checks
  // that the file exists.
  const DWORD length = GetFullPathNameW(WidePath(path).c_str(), 32768, full, nullptr);
  // When the buffer is too small the call returns the size it needs, so such a length means that
  // full holds no path.
  if (length == 0 || length >= 32768) return path;
  return ToUtf8(std::u16string(full, full + length));
}

std::FILE* OpenHostStream(const std::string& path, const char* mode) {
  const std::u16string wideMode = FromUtf8(mode);
  return _wfopen(WidePath(path).c_str(), reinterpret_cast<const wchar_t*>(wideMode.c_str()));
}

bool RemoveHostFile(const std::string& path) {
  return DeleteFileW(WidePath(path).c_str()) != 0;
}

void HostFile::Close() {
  // INVALID_HANDLE_VALUE is -1 as well, so the closed state looks the same as on POSIX. The test
  // is for -1 and not for the sign, since a handle is not a small count.
  if (native_ != -1) CloseHandle(NativeOf(native_));  // also releases the locks
  native_ = -1;
}

// Other programs may read the image meanwhile, as on POSIX; the lock keeps out other writers.
HostFile HostFile::Open(const std::string& path, bool writable, bool, OpenError* why,
                        std::string* error) {
  HostFile file;
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  // FILE_SHARE_DELETE is left out, so others cannot delete or rename the file while it is open.
  // The unnamed parameter, exclusiveDevice, has no effect here.
  HANDLE handle = CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = GetLastError() == ERROR_SHARING_VIOLATION ? OpenError::Busy : OpenError::Other;
    *error = LastErrorText(path);
    return file;
  }
  *why = OpenError::None;
  file.native_ = reinterpret_cast<intptr_t>(handle);
  return file;
}

bool HostFile::ReadAt(uint64_t offset, void* data, size_t bytes, size_t* done) {
  auto* out = static_cast<uint8_t*>(data);
  *done = 0;
  while (*done < bytes) {
    // The handle is synchronous, so ReadFile waits and takes only the offset from this structure.
    // Unlike pread it also moves the file position, from which a later ReadNext would go on.
    OVERLAPPED position = At(offset + *done);
    DWORD got = 0;
    // A request of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD want = static_cast<DWORD>(std::min(bytes - *done, kMaxTransferBytes));
    // A positioned read that starts at or past the end fails with ERROR_HANDLE_EOF; that is
    // success here, with *done telling how much came.
    if (!ReadFile(NativeOf(native_), out + *done, want, &got, &position))
      return GetLastError() == ERROR_HANDLE_EOF;
    if (got == 0) return true;
    *done += got;
  }
  return true;
}

bool HostFile::ReadNext(void* data, size_t bytes, size_t* done) {
  auto* out = static_cast<uint8_t*>(data);
  *done = 0;
  while (*done < bytes) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(bytes - *done, kMaxTransferBytes));
    // A pipe whose writer has closed its end reports ERROR_BROKEN_PIPE, which is the normal end of
    // the input.
    if (!ReadFile(NativeOf(native_), out + *done, want, &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF;
    if (got == 0) return true;
    *done += got;
  }
  return true;
}

bool HostFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < bytes) {
    OVERLAPPED position = At(offset + done);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(bytes - done, kMaxTransferBytes));
    // A successful call that wrote nothing counts as failure, or the loop might never end.
    if (!WriteFile(NativeOf(native_), in + done, want, &put, &position) || put == 0) return false;
    done += put;
  }
  return true;
}

bool HostFile::Flush() {
  // FlushFileBuffers needs write access, so this returns false on a file opened for reading only.
  return FlushFileBuffers(NativeOf(native_)) != 0;
}

void HostFile::StartWriteback(uint64_t, uint64_t) {}

bool HostFile::LockRange(uint64_t offset, uint64_t length, bool exclusive) {
  OVERLAPPED position = At(offset);
  // Without LOCKFILE_FAIL_IMMEDIATELY the call would wait for the other holder instead of
  // returning false.
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(NativeOf(native_), flags, 0, static_cast<DWORD>(length),
                    static_cast<DWORD>(length >> 32), &position) != 0;
}

uint64_t HostFile::Size() {
  LARGE_INTEGER size{};
  return GetFileSizeEx(NativeOf(native_), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

}  // namespace zorbinax

#endif  // _WIN32
