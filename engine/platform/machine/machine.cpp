// The machine: drives and mount points, routing of paths and handles to volume backends, the
// synthesized mount-folder entries (the clock, environment and error texts are in
// machine_services.cpp).
#include "engine/platform/machine/machine.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "engine/platform/machine/host_files.h"
#include "engine/platform/machine/windows_paths.h"

namespace zorbinax {
namespace {

// Presents a set of volume backends as one Windows-like machine. A path is first routed to a drive
// and a path relative to its volume, then the drive's backend does the work; a handle is looked up
// to find the drive and the backend's own handle behind it. Drives are matched by mount, by unique
// name or by the longest mount that holds the path, without regard to case. Folders on which other
// drives are mounted get directory and reparse attributes, and appear in searches even if the
// backend does not list them. Drives must be added before paths can reach them, parents before the
// folders inside them.
constexpr uint32_t kMountFolderAttributes =
    ZW_FILE_ATTRIBUTE_DIRECTORY | ZW_FILE_ATTRIBUTE_REPARSE_POINT;

// "c:" or "C:\dir" -> "C:\" and "C:\dir\"; empty when it is no mount.
ZString NormalizeMount(ZStringView mount) {
  if (mount.size() < 2 || mount[1] != u':') return {};
  char16_t letter = mount[0];
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z') return {};
  ZString normal(1, letter);
  normal += mount.substr(1);
  // The closing backslash is what later prefix tests rely on: "c:\mnt" becomes "C:\mnt\".
  if (normal.size() == 2 || normal.back() != u'\\') normal += u'\\';
  // Refuses drive-relative forms: "c:mnt" has become "C:mnt\" by now, with 'm' where the backslash
  // must be.
  if (normal[2] != u'\\') return {};
  if (normal.find(u"\\\\") != ZString::npos) return {};
  if (normal.find_first_of(u"*?\"<>|/") != ZString::npos) return {};
  // The search starts at index 2 to pass over the colon after the drive letter.
  if (normal.find(u':', 2) != ZString::npos) return {};
  return normal;
}

// A stable GUID-shaped name, so runs and logs name the same volume alike.
ZString DerivedUniqueName(ZStringView mount) {
  uint64_t hash = 14695981039346656037ull;
  // Hashing the folded mount gives the same name for mounts that differ only in case.
  for (char16_t c : FoldPath(mount)) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  // A second 64-bit value supplies the last two groups. The first three take 32 + 16 + 16 bits of
  // hash, the others 16 + 48 bits of low.
  const uint64_t low = hash * 0x9E3779B97F4A7C15ull;
  char text[64];
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-%04x-%04x-%04x-%012llx}\\",
                static_cast<unsigned>(hash >> 32), static_cast<unsigned>((hash >> 16) & 0xFFFF),
                static_cast<unsigned>(hash & 0xFFFF), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return FromUtf8(text);
}

ZString WithTrailingBackslash(ZStringView path) {
  ZString result(path);
  if (result.empty() || result.back() != u'\\') result += u'\\';
  return result;
}

// "\\?\Volume{...}" without its trailing backslash opens the volume itself; only a path that
// ends so is copied to be checked.
bool NamesVolumeItself(ZStringView path) {
  return !path.empty() && path.back() == u'}' && IsVolumeUniqueName(ZString(path) + u'\\');
}

// The handle is just a number in pointer form and must never be dereferenced; FromZHandle turns it
// back.
ZHandle ToZHandle(uint64_t number) {
  return reinterpret_cast<ZHandle>(static_cast<uintptr_t>(number));
}

uint64_t FromZHandle(ZHandle handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

struct Machine::Drive {
  ZString mount;       // "C:\" or "C:\mnt\"
  ZString uniqueName;  // empty when the drive has none
  DriveOptions options;
  // Null for a drive with nothing in it. Such a drive can be found and has a type, so code that
  // uses the volume after routing has to test this first.
  std::unique_ptr<VolumeBackend> volume;

  // A normalized drive letter is exactly three characters, "C:\"; a mount folder is longer.
  bool IsDriveLetter() const { return mount.size() == 3; }
};

// The relative part is a view into the routed path, so a Route must not outlive the string it was
// made from.
struct Machine::Route {
  Drive* drive = nullptr;
  ZStringView relative;  // volume-relative, without leading or trailing backslash; in the path
};

// Backends number their handles independently, so a backend handle means something only together
// with its drive.
struct Machine::OpenHandle {
  Drive* drive = nullptr;
  uint64_t backendHandle = 0;
  bool isVolume = false;
};

// A directory search: the backend's entries first, then the mount folders it did not list.
struct Machine::DirectorySearch {
  Drive* drive = nullptr;
  uint64_t backendSearch = 0;
  // True while the backend's search still has to be closed; it keeps the search from being closed
  // twice.
  bool backendOpen = false;
  std::vector<ZString> mountFolders;  // names of the mount folders that match the pattern
  std::vector<bool> listed;           // per mount folder: the backend listed it already
  size_t nextSynthesized = 0;
};

// A snapshot of the mounts taken when the search starts; drives added later do not show up in it.
struct Machine::MountPointSearch {
  std::vector<ZString> relativePaths;
  size_t next = 0;
};

Machine::Machine() {
  environment_["windir"] = "C:\\WINDOWS";
}

// Backends are told to close what callers left open, which has to happen while the drives still
// exist.
Machine::~Machine() {
  for (auto& [number, search] : searches_) {
    if (search->backendOpen) search->drive->volume->FindClose(search->backendSearch);
  }
  for (auto& [number, open] : handles_) open.drive->volume->Close(open.backendHandle);
}

// The drive is stored only after all checks have passed, so a failure leaves the machine's drives
// as they were. The volume is taken by value and is destroyed with the call when an error is
// returned.
uint32_t Machine::AddDrive(ZStringView mount, std::unique_ptr<VolumeBackend> volume,
                           const DriveOptions& options) {
  auto drive = std::make_unique<Drive>();
  drive->mount = NormalizeMount(mount);
  if (drive->mount.empty()) return ZW_ERROR_INVALID_NAME;
  if (FindMount(drive->mount) != nullptr) return ZW_ERROR_INVALID_PARAMETER;
  // A folder mount needs a drive that holds it: "D:\mnt\" is refused until "D:\" has been added.
  if (!drive->IsDriveLetter() && ParentOf(*drive) == nullptr) return ZW_ERROR_PATH_NOT_FOUND;
  if (options.hasUniqueName) {
    // An empty name in the options asks for one derived from the mount, which stays the same from
    // run to run.
    drive->uniqueName =
        options.uniqueName.empty() ? DerivedUniqueName(drive->mount) : options.uniqueName;
    if (!IsVolumeUniqueName(drive->uniqueName)) return ZW_ERROR_INVALID_NAME;
    if (FindUniqueName(drive->uniqueName) != nullptr) return ZW_ERROR_INVALID_PARAMETER;
  }
  drive->options = options;
  drive->volume = std::move(volume);
  drives_.push_back(std::move(drive));
  return 0;
}

// Null both for an unknown mount and for a drive without a volume. The machine keeps ownership of
// the result.
VolumeBackend* Machine::Volume(ZStringView mount) {
  Drive* drive = FindMount(NormalizeMount(mount));
  return drive == nullptr ? nullptr : drive->volume.get();
}

ZString Machine::UniqueName(ZStringView mount) const {
  Drive* drive = FindMount(NormalizeMount(mount));
  return drive == nullptr ? ZString() : drive->uniqueName;
}

void Machine::SetBootLayoutHostFile(const std::string& hostPath) {
  bootLayoutHostFile_ = hostPath;
}

std::vector<std::string> Machine::RunFaults() const {
  std::vector<std::string> faults;
  for (const auto& drive : drives_) {
    const std::string fault = drive->volume ? drive->volume->RunFault() : std::string();
    if (!fault.empty()) faults.push_back(ToUtf8(drive->mount) + ": " + fault);
  }
  return faults;
}

std::vector<std::string> Machine::RecoveryNotices() const {
  std::vector<std::string> notices;
  for (const auto& drive : drives_) {
    if (!drive->volume) continue;
    for (const std::string& note : drive->volume->RecoveryNotes())
      notices.push_back("Disk '" + ToUtf8(drive->mount) + "': " + note + ".");
  }
  return notices;
}

// Counts file and volume handles together with both kinds of search, so a search left open shows
// here too.
size_t Machine::OpenHandleCount() const {
  return handles_.size() + searches_.size() + mountSearches_.size();
}

// ---- Lookup and routing.

Machine::Drive* Machine::FindMount(ZStringView mount) const {
  // NormalizeMount gives an empty string for text that is no mount, and that must not match a
  // drive.
  if (mount.empty()) return nullptr;
  for (const auto& drive : drives_) {
    if (EqualsFolded(drive->mount, mount)) return drive.get();
  }
  return nullptr;
}

// A mount always ends in a backslash; the path may leave it out. Compared without copying, as
// FindUniqueName.
Machine::Drive* Machine::FindMountAt(ZStringView path) const {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return nullptr;
  for (const auto& drive : drives_) {
    const ZStringView mount(drive->mount);
    // Mounts are stored with a closing backslash and path has lost its own, so both "C:\mnt" and
    // "C:\mnt\" meet "C:\mnt".
    if (EqualsFolded(mount.substr(0, mount.size() - 1), path)) return drive.get();
  }
  return nullptr;
}

// A drive's unique name always ends in a backslash (AddDrive checks it); the name asked for may
// leave it out. Compared without copying: every open of an item routes through here.
Machine::Drive* Machine::FindUniqueName(ZStringView uniqueName) const {
  if (!uniqueName.empty() && uniqueName.back() == u'\\') uniqueName.remove_suffix(1);
  for (const auto& drive : drives_) {
    const ZStringView name(drive->uniqueName);
    // The empty test must come first: a drive may have no unique name, and size() - 1 would then
    // wrap around.
    if (!name.empty() && EqualsFolded(name.substr(0, name.size() - 1), uniqueName)) {
      return drive.get();
    }
  }
  return nullptr;
}

Machine::Drive* Machine::FindRootOrUniqueName(ZStringView root) const {
  if (IsVolumeUniqueName(WithTrailingBackslash(root))) return FindUniqueName(root);
  return FindMount(WithTrailingBackslash(root));
}

// The drive of the longest mount that prefixes `path` ("C:\mnt\x" and "C:\mnt\" lie in C:\mnt\).
Machine::Drive* Machine::LongestMountHolding(ZStringView path) const {
  Drive* best = nullptr;
  for (const auto& drive : drives_) {
    // Because the mount ends in a backslash, "C:\mntx" is not taken to lie in "C:\mnt\".
    if (!StartsWithFolded(path, drive->mount)) continue;
    if (best == nullptr || drive->mount.size() > best->mount.size()) best = drive.get();
  }
  return best;
}

// The volume a mounted folder lies in: "C:\mnt\" lies in C:\.
const Machine::Drive* Machine::ParentOf(const Drive& drive) const {
  if (drive.IsDriveLetter()) return nullptr;
  // Without its closing backslash the mount no longer matches itself, so the search finds the next
  // one out. "C:\a\b\" lies in "C:\a\" if that is mounted, otherwise in "C:\".
  return LongestMountHolding(ZStringView(drive.mount).substr(0, drive.mount.size() - 1));
}

// With followMountFolder, "C:\mnt" leads to the root of the volume mounted there; without it, to
// the item "mnt" on C:. Opening follows the folder, while attributes and searches do not, because
// they describe the folder itself. The route is written only on success.
bool Machine::RoutePath(ZStringView path, bool followMountFolder, Route* route) const {
  ZStringView relative;
  Drive* drive = nullptr;
  if (StartsWithFolded(path, kVolumeUniqueNamePrefix)) {
    const size_t end = path.find(u"}\\");
    if (end == ZStringView::npos) {
      drive = FindUniqueName(path);
    } else {
      // The cut keeps "}\" with the name, and the rest is relative: "\\?\Volume{...}\dir\file"
      // leaves "dir\file".
      drive = FindUniqueName(path.substr(0, end + 2));
      relative = path.substr(end + 2);
    }
  } else {
    Drive* exact = followMountFolder ? FindMountAt(path) : nullptr;
    // "C:" names the root of C: even where a mount folder is not followed.
    if (exact == nullptr && path.size() == 2) exact = FindMountAt(path);
    drive = exact != nullptr ? exact : LongestMountHolding(path);
    // An exact match means the volume's root, for which relative stays empty. Otherwise the mount
    // is a prefix of path, so the cut lies within it.
    if (drive != nullptr && exact == nullptr) relative = path.substr(drive->mount.size());
  }
  if (drive == nullptr) return false;
  // Takes off one backslash, so that "C:\dir\" and "C:\dir" reach the backend alike as "dir".
  if (!relative.empty() && relative.back() == u'\\') relative.remove_suffix(1);
  route->drive = drive;
  route->relative = relative;
  return true;
}

std::vector<const Machine::Drive*> Machine::MountsInside(const Drive& parent) const {
  std::vector<const Drive*> inside;
  for (const auto& drive : drives_) {
    // Only direct children count: with "C:\a\" and "C:\a\b\" mounted, C: holds the first and
    // "C:\a\" the second.
    if (ParentOf(*drive) == &parent) {
      inside.push_back(drive.get());
    }
  }
  return inside;
}

const Machine::Drive* Machine::MountFolderAt(const Drive& parent, ZStringView relativePath) const {
  // An empty path is the root of the parent volume, not a folder inside it.
  if (relativePath.empty()) return nullptr;
  return FindMount(parent.mount + ZString(relativePath) + u'\\');
}

ZHandle Machine::NewHandle() {
  // Files and both kinds of search draw from this one counter, so their numbers never coincide,
  // and they rise as HandleTable::Add requires.
  return ToZHandle(nextHandle_++);
}

Machine::OpenHandle* Machine::FindHandle(ZHandle handle) {
  return handles_.Find(FromZHandle(handle));
}

// ---- Drives and volumes.

uint32_t Machine::ListLogicalDrives(std::vector<ZString>* roots) {
  std::vector<ZString> letters;
  for (const auto& drive : drives_) {
    if (drive->IsDriveLetter()) letters.push_back(drive->mount);
  }
  // Drives are kept in the order they were added, so the letters have to be sorted here.
  std::sort(letters.begin(), letters.end());
  *roots = std::move(letters);
  return 0;
}

uint32_t Machine::VolumeNameForMountPoint(ZStringView mountPoint, ZString* uniqueName) {
  // As in Windows, the mount point must be given with its closing backslash.
  if (mountPoint.empty() || mountPoint.back() != u'\\') return ZW_ERROR_INVALID_PARAMETER;
  Drive* drive = FindRootOrUniqueName(mountPoint);
  if (drive == nullptr) return ZW_ERROR_FILE_NOT_FOUND;
  // Windows gives this for drives that have no volume name (substituted or network drives).
  if (drive->uniqueName.empty()) return ZW_ERROR_INVALID_PARAMETER;
  *uniqueName = drive->uniqueName;
  return 0;
}

uint32_t Machine::VolumePathName(ZStringView path, ZString* root) {
  Route route;
  if (!RoutePath(path, true, &route)) return ZW_ERROR_PATH_NOT_FOUND;
  *root = StartsWithFolded(path, kVolumeUniqueNamePrefix) ? route.drive->uniqueName
                                                          : route.drive->mount;
  return 0;
}

uint32_t Machine::DriveType(ZStringView root) {
  const Drive* drive = FindRootOrUniqueName(root);
  return drive == nullptr ? ZW_DRIVE_NO_ROOT_DIR : drive->options.type;
}

uint32_t Machine::VolumeFlags(ZStringView root, uint32_t* flags) {
  const Drive* drive = FindRootOrUniqueName(root);
  if (drive == nullptr) return ZW_ERROR_PATH_NOT_FOUND;
  if (!drive->volume) return ZW_ERROR_NOT_READY;
  *flags =
      drive->volume->FileSystemFlags() | (drive->options.readOnly ? ZW_FILE_READ_ONLY_VOLUME : 0u);
  return 0;
}

uint32_t Machine::DiskTotalBytes(ZStringView path, uint64_t* totalBytes) {
  Route route;
  if (!RoutePath(path, true, &route)) return ZW_ERROR_PATH_NOT_FOUND;
  if (!route.drive->volume) return ZW_ERROR_NOT_READY;
  *totalBytes = route.drive->volume->TotalBytes();
  return 0;
}

uint32_t Machine::FindFirstMountPoint(ZStringView uniqueName, ZString* relativePath,
                                      ZHandle* search) {
  const Drive* drive = FindUniqueName(uniqueName);
  if (drive == nullptr) return ZW_ERROR_FILE_NOT_FOUND;
  if (!drive->volume) return ZW_ERROR_NOT_READY;
  MountPointSearch found;
  for (const Drive* inside : MountsInside(*drive)) {
    // The path is relative to the holding drive and keeps its closing backslash: "C:\mnt\" in
    // "C:\" gives "mnt\".
    found.relativePaths.push_back(inside->mount.substr(drive->mount.size()));
  }
  // Returns before a handle is taken, so the caller has nothing to close.
  if (found.relativePaths.empty()) return ZW_ERROR_NO_MORE_FILES;
  *relativePath = found.relativePaths[0];
  found.next = 1;
  *search = NewHandle();
  mountSearches_[FromZHandle(*search)] = std::move(found);
  return 0;
}

uint32_t Machine::FindNextMountPoint(ZHandle search, ZString* relativePath) {
  auto found = mountSearches_.find(FromZHandle(search));
  if (found == mountSearches_.end()) return ZW_ERROR_INVALID_HANDLE;
  MountPointSearch& state = found->second;
  if (state.next >= state.relativePaths.size()) return ZW_ERROR_NO_MORE_FILES;
  *relativePath = state.relativePaths[state.next++];
  return 0;
}

void Machine::CloseMountPointSearch(ZHandle search) {
  mountSearches_.erase(FromZHandle(search));
}

// ---- Files, directories and volumes.

uint32_t Machine::OpenFile(ZStringView path, uint32_t desiredAccess, uint32_t shareMode,
                           uint32_t creationDisposition, uint32_t flagsAndAttributes,
                           ZHandle* handle) {
  *handle = ZORBINAX_INVALID_HANDLE;
  // The machine never creates or truncates files: the engine only opens what exists.
  if (creationDisposition != ZW_OPEN_EXISTING) return ZW_ERROR_NOT_SUPPORTED;
  OpenHandle open;
  uint32_t error = 0;
  // The closing backslash decides: "\\?\Volume{...}" opens the volume, while the same name with a
  // backslash goes through RoutePath and opens the root directory.
  if (NamesVolumeItself(path)) {
    open.drive = FindUniqueName(path);
    if (open.drive == nullptr) return ZW_ERROR_FILE_NOT_FOUND;
    if (!open.drive->volume) return ZW_ERROR_NOT_READY;
    error = open.drive->volume->OpenVolume(&open.backendHandle);
    open.isVolume = true;
  } else {
    Route route;
    if (!RoutePath(path, true, &route)) return ZW_ERROR_PATH_NOT_FOUND;
    open.drive = route.drive;
    if (!open.drive->volume) return ZW_ERROR_NOT_READY;
    error = open.drive->volume->OpenItem(route.relative, desiredAccess, shareMode,
                                         flagsAndAttributes, &open.backendHandle);
  }
  // The backend has to succeed before a number is given out; until then *handle stays
  // ZORBINAX_INVALID_HANDLE.
  if (error != 0) return error;
  *handle = NewHandle();
  handles_.Add(FromZHandle(*handle), open);
  return 0;
}

uint32_t Machine::CloseHandle(ZHandle handle) {
  const OpenHandle* found = handles_.Find(FromZHandle(handle));
  if (found == nullptr) return ZW_ERROR_INVALID_HANDLE;
  // Copied because Erase invalidates the pointer from Find. The entry goes first, so the number is
  // closed here even when the backend's Close reports an error.
  const OpenHandle open = *found;
  handles_.Erase(FromZHandle(handle));
  return open.drive->volume->Close(open.backendHandle);
}

uint32_t Machine::FlushFileBuffers(ZHandle handle) {
  const OpenHandle* open = FindHandle(handle);
  if (open == nullptr) return ZW_ERROR_INVALID_HANDLE;
  return open->drive->volume->Flush(open->backendHandle);
}

uint32_t Machine::ControlDevice(ZHandle handle, uint32_t controlCode, const void* input,
                                uint32_t inputBytes, void* output, uint32_t outputBytes,
                                uint32_t* bytesReturned) {
  const OpenHandle* open = FindHandle(handle);
  if (open == nullptr) return ZW_ERROR_INVALID_HANDLE;
  // A drive marked as not mounted answers like a volume whose file system is dismounted.
  if (controlCode == ZW_FSCTL_IS_VOLUME_MOUNTED && !open->drive->options.mounted) {
    return ZW_ERROR_NOT_READY;
  }
  // Move requests carry a second handle inside their input, which the backend would not know, so
  // they take a path of their own.
  if (controlCode == ZW_FSCTL_MOVE_FILE) return MoveFile(*open, input, inputBytes);
  return open->drive->volume->Control(open->backendHandle, controlCode, input, inputBytes, output,
                                      outputBytes, bytesReturned);
}

// The request is sent to a volume handle and names the file to move by another handle in its data.
// Both must belong to the same drive.
uint32_t Machine::MoveFile(const OpenHandle& volume, const void* input, uint32_t inputBytes) {
  if (!volume.isVolume) return ZW_ERROR_INVALID_PARAMETER;
  if (input == nullptr || inputBytes < sizeof(MoveFileData)) return ZW_ERROR_INVALID_PARAMETER;
  if (volume.drive->options.readOnly) return ZW_ERROR_WRITE_PROTECT;
  MoveFileData move;
  // Works on a copy, so the caller's buffer keeps its own handle value; memcpy also accepts input
  // of any alignment.
  std::memcpy(&move, input, sizeof move);
  const OpenHandle* item = FindHandle(move.FileHandle);
  if (item == nullptr || item->isVolume || item->drive != volume.drive) {
    return ZW_ERROR_INVALID_HANDLE;
  }
  static_assert(sizeof(move.FileHandle) == sizeof(uint64_t));
  // Swaps the machine's number for the backend's: if machine handle 12 stands for backend handle
  // 5, the backend is given 5.
  std::memcpy(&move.FileHandle, &item->backendHandle, sizeof(uint64_t));
  return volume.drive->volume->Control(volume.backendHandle, ZW_FSCTL_MOVE_FILE, &move, sizeof move,
                                       nullptr, 0, nullptr);
}

uint32_t Machine::FileInformation(ZHandle handle, ByHandleFileInformation* info) {
  const OpenHandle* open = FindHandle(handle);
  if (open == nullptr) return ZW_ERROR_INVALID_HANDLE;
  return open->drive->volume->Information(open->backendHandle, info);
}

uint32_t Machine::FileAttributes(ZStringView path, FileAttributeData* data) {
  Route route;
  if (!RoutePath(path, false, &route)) return ZW_ERROR_PATH_NOT_FOUND;
  if (!route.drive->volume) return ZW_ERROR_NOT_READY;
  const uint32_t error = route.drive->volume->Attributes(route.relative, data);
  // For an ordinary item the backend's answer is final, error or not. A mount folder exists for
  // the machine even if the backend has no such directory.
  if (MountFolderAt(*route.drive, route.relative) == nullptr) return error;
  // After an error the backend's data cannot be relied on, so the folder starts from an empty
  // record.
  if (error != 0) *data = FileAttributeData{};
  data->FileAttributes |= kMountFolderAttributes;
  return 0;
}

uint32_t Machine::FindFirst(ZStringView pattern, FindData* data, ZHandle* search) {
  Route route;
  if (!RoutePath(pattern, false, &route)) return ZW_ERROR_PATH_NOT_FOUND;
  if (!route.drive->volume) return ZW_ERROR_NOT_READY;
  auto state = std::make_unique<DirectorySearch>();
  state->drive = route.drive;
  ZStringView directory;
  ZStringView namePattern;
  SplitLastPart(route.relative, &directory, &namePattern);
  for (const Drive* inside : MountsInside(*route.drive)) {
    ZStringView insideDirectory;
    ZStringView name;
    const ZStringView relative = ZStringView(inside->mount).substr(route.drive->mount.size());
    // Splits the mount into folder and name: "C:\data\mnt\" under "C:\" gives "data" and "mnt",
    // which a search for "C:\data\*" can match.
    SplitLastPart(relative.substr(0, relative.size() - 1), &insideDirectory, &name);
    if (EqualsFolded(insideDirectory, directory) && MatchesNamePattern(name, namePattern)) {
      state->mountFolders.emplace_back(name);
    }
  }
  state->listed.assign(state->mountFolders.size(), false);
  FindData first;
  const uint32_t error =
      route.drive->volume->FindFirst(route.relative, &first, &state->backendSearch);
  const bool nothingListed = error == ZW_ERROR_FILE_NOT_FOUND || error == ZW_ERROR_NO_MORE_FILES;
  // An empty result from the backend is not an error if a mount folder matches; any other backend
  // error ends the search before a handle is taken.
  if (error != 0 && !(nothingListed && !state->mountFolders.empty())) return error;
  state->backendOpen = error == 0;
  const ZHandle number = NewHandle();
  // The search object lives on the heap and is owned by the map from here on. state is empty after
  // the move, so the code below has to use added.
  DirectorySearch& added = *(searches_[FromZHandle(number)] = std::move(state));
  if (added.backendOpen) {
    MarkMountFolder(added, &first);
    *data = std::move(first);
  } else {
    // Cannot run dry: this branch is reached only with at least one matching mount folder, and
    // none has been marked as listed yet.
    [[maybe_unused]] const uint32_t synthesized = NextSearchEntry(added, data);
    assert(synthesized == 0);
  }
  *search = number;
  return 0;
}

uint32_t Machine::FindNext(ZHandle search, FindData* data) {
  auto found = searches_.find(FromZHandle(search));
  if (found == searches_.end()) return ZW_ERROR_INVALID_HANDLE;
  return NextSearchEntry(*found->second, data);
}

// Serves the backend's entries until they end, then the mount folders. That order matters, because
// only after the backend's last entry is it known which folders it listed itself.
uint32_t Machine::NextSearchEntry(DirectorySearch& search, FindData* data) {
  if (search.backendOpen) {
    FindData next;
    const uint32_t error = search.drive->volume->FindNext(search.backendSearch, &next);
    if (error == 0) {
      MarkMountFolder(search, &next);
      *data = std::move(next);
      return 0;
    }
    // Any other error leaves the backend's search open; a later FindClose still closes it.
    if (error != ZW_ERROR_NO_MORE_FILES) return error;
    search.drive->volume->FindClose(search.backendSearch);
    // Later calls now go straight to the mount folders and do not touch the closed backend search.
    search.backendOpen = false;
  }
  while (search.nextSynthesized < search.mountFolders.size()) {
    const size_t index = search.nextSynthesized++;
    // The backend has already given this folder, with the mount attributes added, so a second
    // entry would be a duplicate.
    if (search.listed[index]) continue;
    *data = FindData{};
    data->FileAttributes = kMountFolderAttributes;
    data->FileName = search.mountFolders[index];
    return 0;
  }
  return ZW_ERROR_NO_MORE_FILES;
}

// Adds the mount attributes to a backend entry that is a mount folder and records that it was
// seen, so NextSearchEntry does not make it up again.
void Machine::MarkMountFolder(DirectorySearch& search, FindData* entry) {
  for (size_t i = 0; i < search.mountFolders.size(); ++i) {
    if (!EqualsFolded(search.mountFolders[i], entry->FileName)) continue;
    search.listed[i] = true;
    entry->FileAttributes |= kMountFolderAttributes;
  }
}

void Machine::FindClose(ZHandle search) {
  auto found = searches_.find(FromZHandle(search));
  if (found == searches_.end()) return;
  // False once the backend's entries have run out, since NextSearchEntry has closed that search
  // itself.
  if (found->second->backendOpen) {
    found->second->drive->volume->FindClose(found->second->backendSearch);
  }
  searches_.erase(found);
}

// ---- Files the engine reads.

uint32_t Machine::ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::string windir;
  Environment("windir", &windir);
  const ZString widePath = FromUtf8(path);
  // With a host file set, this one path is served from the host and no drive is asked. The path is
  // compared folded, so its case does not matter.
  if (!bootLayoutHostFile_.empty() &&
      EqualsFolded(widePath, FromUtf8(windir + "\\Prefetch\\Layout.ini"))) {
    // A failed read of the host file is reported as a file that does not exist.
    return ReadHostFile(bootLayoutHostFile_, bytes) ? 0 : ZW_ERROR_FILE_NOT_FOUND;
  }
  Route route;
  if (!RoutePath(widePath, false, &route)) return ZW_ERROR_PATH_NOT_FOUND;
  if (!route.drive->volume) return ZW_ERROR_NOT_READY;
  return route.drive->volume->ReadContent(route.relative, bytes);
}

}  // namespace zorbinax
