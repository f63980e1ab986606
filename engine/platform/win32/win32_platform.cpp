// The Win32 platform: a thin translation of each platform operation to its Windows call.
#ifdef _WIN32

#include "engine/platform/win32/win32_platform.h"

#include <windows.h>

#include "base/host_environment.h"
#include "base/host_file.h"
#include "base/utf.h"

namespace zorbinax {
namespace {

// The engine's wide strings are UTF-16, as wchar_t is on Windows; views are copied to get the
// terminating zero the calls need.
std::wstring Wide(ZStringView text) {
  return std::wstring(text.begin(), text.end());
}

// Reads up to the first zero, so the text must be terminated. The cast converts nothing: both
// character types hold 16-bit units here.
ZString FromWide(const wchar_t* text) {
  return ZString(reinterpret_cast<const char16_t*>(text));
}

// Joins the two halves into one count of 100 ns units: high 1 and low 5 give 4294967301. The high
// half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t FileTimeValue(const FILETIME& time) {
  return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Windows keeps this value per thread and later calls may replace it, so it has to be read
// straight after the call that failed.
uint32_t LastError() {
  return GetLastError();
}

// The last error is consulted only on failure, because a successful call may leave an older value
// in place.
uint32_t ResultOf(BOOL ok) {
  return ok ? 0 : LastError();
}

HANDLE Native(ZHandle handle) {
  return static_cast<HANDLE>(handle);
}

// WIN32_FIND_DATAW and WIN32_FILE_ATTRIBUTE_DATA name these fields alike.
template <typename Found, typename Record>
void CopyAttributes(const Found& found, Record* data) {
  data->FileAttributes = found.dwFileAttributes;
  data->CreationTime = FileTimeValue(found.ftCreationTime);
  data->LastAccessTime = FileTimeValue(found.ftLastAccessTime);
  data->LastWriteTime = FileTimeValue(found.ftLastWriteTime);
  data->FileSizeHigh = found.nFileSizeHigh;
  data->FileSizeLow = found.nFileSizeLow;
}

void CopyFindData(const WIN32_FIND_DATAW& found, FindData* data) {
  CopyAttributes(found, data);
  data->FileName = FromWide(found.cFileName);
}

// The buffer size the mount-point calls are given.
constexpr DWORD kMountPointChars = 772;

// Holds no state of its own. Methods that return a status give 0 for success and a nonzero Windows
// error code otherwise. The volume, attribute and search queries write their outputs only after
// the Windows call has succeeded; OpenFile and ControlDevice also write on failure.
class Win32Platform final : public Platform {
 public:
  uint32_t ListLogicalDrives(std::vector<ZString>* roots) override {
    const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    if (needed == 0) return LastError();
    std::wstring buffer(needed + 1, L'\0');
    const DWORD length = GetLogicalDriveStringsW(needed, buffer.data());
    // On success the length leaves out the final zero (8 in the example of two drives). A length
    // above the size offered means the list grew between the two calls.
    if (length == 0 || length > needed) return length == 0 ? LastError() : ZW_ERROR_MORE_DATA;
    roots->clear();
    for (const wchar_t* root = buffer.c_str(); *root != L'\0'; root += wcslen(root) + 1)
      roots->push_back(FromWide(root));
    return 0;
  }

  uint32_t VolumeNameForMountPoint(ZStringView mountPoint, ZString* uniqueName) override {
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumeNameForVolumeMountPointW(Wide(mountPoint).c_str(), name, MAX_PATH + 1))
      return LastError();
    *uniqueName = FromWide(name);
    return 0;
  }

  uint32_t VolumePathName(ZStringView path, ZString* root) override {
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumePathNameW(Wide(path).c_str(), name, MAX_PATH + 1)) return LastError();
    *root = FromWide(name);
    // Windows calls that take a volume root, such as GetVolumeInformationW, expect a trailing
    // backslash, so one is added if missing.
    if (root->empty() || root->back() != u'\\') root->push_back(u'\\');
    return 0;
  }

  // Returns a drive type, not a status, so 0 does not mean success here.
  uint32_t DriveType(ZStringView root) override { return GetDriveTypeW(Wide(root).c_str()); }

  uint32_t VolumeFlags(ZStringView root, uint32_t* flags) override {
    DWORD systemFlags = 0;
    if (!GetVolumeInformationW(Wide(root).c_str(), nullptr, 0, nullptr, nullptr, &systemFlags,
                               nullptr, 0)) {
      return LastError();
    }
    *flags = systemFlags;
    return 0;
  }

  uint32_t DiskTotalBytes(ZStringView path, uint64_t* totalBytes) override {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(Wide(path).c_str(), nullptr, &total, nullptr)) return LastError();
    *totalBytes = total.QuadPart;
    return 0;
  }

  // A search opened here must be ended with CloseMountPointSearch; FindClose belongs to file
  // searches.
  uint32_t FindFirstMountPoint(ZStringView uniqueName, ZString* relativePath,
                               ZHandle* search) override {
    wchar_t name[kMountPointChars];
    HANDLE found = FindFirstVolumeMountPointW(Wide(uniqueName).c_str(), name, kMountPointChars);
    if (found == INVALID_HANDLE_VALUE) return LastError();
    *relativePath = FromWide(name);
    *search = found;
    return 0;
  }

  // Running out of mount points also arrives as a nonzero status, ERROR_NO_MORE_FILES, and the
  // search still has to be closed.
  uint32_t FindNextMountPoint(ZHandle search, ZString* relativePath) override {
    wchar_t name[kMountPointChars];
    if (!FindNextVolumeMountPointW(Native(search), name, kMountPointChars)) return LastError();
    *relativePath = FromWide(name);
    return 0;
  }

  void CloseMountPointSearch(ZHandle search) override { FindVolumeMountPointClose(Native(search)); }

  // On failure the handle is set to INVALID_HANDLE_VALUE, which is not null, so callers should
  // test the status.
  uint32_t OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                    uint32_t creationDisposition, uint32_t flagsAndAttributes,
                    ZHandle* handle) override {
    HANDLE opened = CreateFileW(Wide(path).c_str(), desiredAccess, shareMode, nullptr,
                                creationDisposition, flagsAndAttributes, nullptr);
    *handle = opened;
    return opened == INVALID_HANDLE_VALUE ? LastError() : 0;
  }

  // The leading :: selects the Windows function; without it the name would resolve to this member.
  uint32_t CloseHandle(ZHandle handle) override { return ResultOf(::CloseHandle(Native(handle))); }

  uint32_t FlushFileBuffers(ZHandle handle) override {
    return ResultOf(::FlushFileBuffers(Native(handle)));
  }

  uint32_t ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                         uint32_t inputBytes, void* output, uint32_t outputBytes,
                         uint32_t* bytesReturned) override {
    // A synchronous DeviceIoControl call needs somewhere to put its count, so a local takes it and
    // the caller may pass null for bytesReturned.
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(Native(handle), controlCode, const_cast<void*>(input),
                                    inputBytes, output, outputBytes, &returned, nullptr);
    const uint32_t status = ResultOf(ok);
    // Stored whatever the status, because a call that ends in ERROR_MORE_DATA has still filled
    // part of the output.
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return status;
  }

  uint32_t FileInformation(ZHandle handle, ByHandleFileInformation* info) override {
    BY_HANDLE_FILE_INFORMATION found{};
    if (!GetFileInformationByHandle(Native(handle), &found)) return LastError();
    info->FileAttributes = found.dwFileAttributes;
    info->CreationTime = FileTimeValue(found.ftCreationTime);
    info->LastAccessTime = FileTimeValue(found.ftLastAccessTime);
    info->LastWriteTime = FileTimeValue(found.ftLastWriteTime);
    // The size is joined into 64 bits here, whereas CopyAttributes keeps its halves apart: high 1
    // and low 0 make 4294967296 bytes.
    info->FileSize = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    return 0;
  }

  uint32_t FileAttributes(ZStringView path, FileAttributeData* data) override {
    WIN32_FILE_ATTRIBUTE_DATA found{};
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &found))
      return LastError();
    CopyAttributes(found, data);
    return 0;
  }

  // The first match comes back together with the search handle, so callers must use it before
  // calling FindNext. Directory entries "." and ".." are not filtered out.
  uint32_t FindFirst(ZStringView pattern, FindData* data, ZHandle* search) override {
    WIN32_FIND_DATAW found{};
    HANDLE opened = FindFirstFileW(Wide(pattern).c_str(), &found);
    if (opened == INVALID_HANDLE_VALUE) return LastError();
    CopyFindData(found, data);
    *search = opened;
    return 0;
  }

  uint32_t FindNext(ZHandle search, FindData* data) override {
    WIN32_FIND_DATAW found{};
    // The end of the listing is reported as ERROR_NO_MORE_FILES, with the caller's record left as
    // it was.
    if (!FindNextFileW(Native(search), &found)) return LastError();
    CopyFindData(found, data);
    return 0;
  }

  void FindClose(ZHandle search) override { ::FindClose(Native(search)); }

  // Lets the run open files that its user may not read; nothing changes when it is not held.
  void EnableBackupPrivilege() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
      return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The privilege's LUID is looked up by name because it is not a fixed number across systems.
    // Adjusting can only enable a privilege the token already contains.
    if (LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &privileges.Privileges[0].Luid))
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
  }

  std::string ErrorMessage(uint32_t errorCode) override {
    char text[1024];
    // No insert arguments are passed, so placeholders such as %1 must stay as text. If no message
    // is found the length is 0 and the result is an empty string.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, errorCode, 0, text, sizeof(text), nullptr);
    return std::string(text, length);
  }

  bool Environment(const char* name, std::string* value) override {
    return HostEnvironmentVariable(name, value);
  }

  uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) override {
    if (ReadWholeHostFile(path, bytes)) return 0;
    const uint32_t error = LastError();
    // A failed read may leave no last error; returning that 0 would signal success, so a
    // file-not-found code takes its place.
    return error != 0 ? error : ZW_ERROR_FILE_NOT_FOUND;
  }

  int64_t NowMs() override {
    uint64_t now = 0;
    NowFileTime(&now);
    // There are 10000 units of 100 ns in a millisecond: 25000 units past the 1970 offset give 2.
    // The signed cast keeps a clock set before 1970 negative instead of wrapping.
    return (static_cast<int64_t>(now) - ZW_FILETIME_OF_1970) / 10000;
  }

  uint32_t NowFileTime(uint64_t* fileTime) override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    *fileTime = FileTimeValue(now);
    return 0;
  }

  void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

// The class is local to this source file, so other code obtains it here and owns the result.
std::unique_ptr<Platform> MakeWin32Platform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace zorbinax

#endif  // _WIN32
