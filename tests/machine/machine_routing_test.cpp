// Drives, unique names, mount points and the routing of paths and handles to their volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/utf.h"
#include "engine/platform/machine/machine.h"
#include "machine/sim_machine.h"

namespace zorbinax {
namespace {

// Sharing everything lets a test hold several handles at once without one open blocking the next.
constexpr uint32_t kFileOpen = ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE | ZW_FILE_SHARE_DELETE;

// C: (NTFS) with a FAT volume mounted at C:\mnt\, a read-only D:, an empty CD-ROM drive E:, an
// unmounted F: and a G: without a unique name.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C: has to be added before the folder on it, because a mount point is refused while its drive
    // is unknown.
    c_ = AddSimVolume(machine_, u"C:\\", true, 8192);
    mnt_ = AddSimVolume(machine_, u"C:\\mnt\\", false, 2048);
    DriveOptions cdrom;
    cdrom.type = ZW_DRIVE_CDROM;
    // A drive without a volume stands for a drive with no medium in it.
    ASSERT_EQ(0u, machine_.AddDrive(u"E:\\", nullptr, cdrom));
    DriveOptions readOnly;
    readOnly.readOnly = true;
    d_ = AddSimVolume(machine_, u"D:\\", false, 1024, readOnly);
    DriveOptions unmounted;
    unmounted.mounted = false;
    AddSimVolume(machine_, u"F:\\", false, 1024, unmounted);
    DriveOptions nameless;
    nameless.hasUniqueName = false;
    AddSimVolume(machine_, u"G:\\", false, 1024, nameless);
  }

  // Opens something that is expected to exist. A failure is reported but does not stop the test,
  // as the fatal checks cannot be used in a function that returns a value.
  ZHandle Open(ZStringView path, uint32_t flags = 0) {
    ZHandle handle = nullptr;
    EXPECT_EQ(
        0u, machine_.OpenFile(path, ZW_GENERIC_READ, kFileOpen, ZW_OPEN_EXISTING, flags, &handle));
    return handle;
  }

  ZHandle OpenVolume(ZStringView mount) {
    ZString name = machine_.UniqueName(mount);
    // The name without its last backslash means the volume itself; with the backslash it would
    // mean the root folder. Control requests such as a move need the former.
    name.pop_back();
    return Open(name);
  }

  // Names of a search's entries, each with the attributes it was listed with.
  std::vector<std::pair<ZString, uint32_t>> List(ZStringView pattern) {
    std::vector<std::pair<ZString, uint32_t>> entries;
    FindData data;
    ZHandle search = nullptr;
    // When nothing matches there is no search to close, and the caller gets an empty list.
    if (machine_.FindFirst(pattern, &data, &search) != 0) return entries;
    do {
      entries.emplace_back(data.FileName, data.FileAttributes);
    } while (machine_.FindNext(search, &data) == 0);
    machine_.FindClose(search);
    return entries;
  }

  Machine machine_;
  SimVolume* c_ = nullptr;
  SimVolume* mnt_ = nullptr;
  SimVolume* d_ = nullptr;
};

TEST_F(MachineTest, VolumePathNameGivesTheLongestMountHoldingThePath) {
  const struct {
    const char16_t* path;
    const char16_t* root;
  } cases[] = {
      {u"C:\\dir\\file.txt", u"C:\\"},
      {u"c:\\MNT\\dir\\x", u"C:\\mnt\\"},
      {u"C:\\mnt", u"C:\\mnt\\"},
      {u"C:\\mnt\\", u"C:\\mnt\\"},
      {u"C:", u"C:\\"},
      {u"C:\\mntx\\y", u"C:\\"},
      {u"E:\\", u"E:\\"},
  };
  for (const auto& c : cases) {
    ZString root;
    EXPECT_EQ(0u, machine_.VolumePathName(c.path, &root)) << ToUtf8(c.path);
    EXPECT_EQ(ZString(c.root), root) << ToUtf8(c.path);
  }
  ZString root;
  EXPECT_EQ(ZW_ERROR_PATH_NOT_FOUND, machine_.VolumePathName(u"Q:\\x", &root));
}

TEST_F(MachineTest, ListsDriveLettersOnlyInLetterOrder) {
  std::vector<ZString> roots;
  ASSERT_EQ(0u, machine_.ListLogicalDrives(&roots));
  EXPECT_EQ((std::vector<ZString>{u"C:\\", u"D:\\", u"E:\\", u"F:\\", u"G:\\"}), roots);
}

TEST_F(MachineTest, UniqueNamesAreStableGuidNamesOfTheirMount) {
  ZString c;
  ASSERT_EQ(0u, machine_.VolumeNameForMountPoint(u"c:\\", &c));
  // 11 characters up to the brace, 36 for the GUID and 2 for the closing brace and backslash make
  // 49; the closing pair therefore starts at 47.
  EXPECT_EQ(49u, c.size());  // fits the engine's 52-character field with room to spare
  EXPECT_EQ(u"\\\\?\\Volume{", c.substr(0, 11));
  EXPECT_EQ(u"}\\", c.substr(47));
  ZString mnt;
  ASSERT_EQ(0u, machine_.VolumeNameForMountPoint(u"C:\\mnt\\", &mnt));
  EXPECT_NE(c, mnt);
  Machine other;
  AddSimVolume(other, u"C:\\", false, 1024);
  // The other machine's C: has another size and file system but the same name, so the name depends
  // on the mount and not on the volume or the run.
  EXPECT_EQ(c, other.UniqueName(u"C:\\"));
  ZString same;
  // A unique name is accepted in place of a mount and gives itself back.
  ASSERT_EQ(0u, machine_.VolumeNameForMountPoint(c, &same));
  EXPECT_EQ(c, same);

  DriveOptions named;
  named.uniqueName = u"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\";
  // A name given in the options is used as it is, even for a drive without a volume.
  ASSERT_EQ(0u, other.AddDrive(u"H:\\", nullptr, named));
  EXPECT_EQ(named.uniqueName, other.UniqueName(u"H:\\"));
}

// Each kind of failure has its own error code, and the output string has to keep its old content
// in all of them.
TEST_F(MachineTest, VolumeNameForMountPointErrors) {
  const struct {
    const char16_t* mount;
    uint32_t error;
  } cases[] = {
      {u"C:", ZW_ERROR_INVALID_PARAMETER},      // Windows wants the trailing backslash
      {u"Q:\\", ZW_ERROR_FILE_NOT_FOUND},       // no such drive
      {u"C:\\dir\\", ZW_ERROR_FILE_NOT_FOUND},  // a folder that is no mount point
      {u"G:\\", ZW_ERROR_INVALID_PARAMETER},    // a drive without a volume name
  };
  for (const auto& c : cases) {
    ZString name = u"untouched";
    EXPECT_EQ(c.error, machine_.VolumeNameForMountPoint(c.mount, &name)) << ToUtf8(c.mount);
    EXPECT_EQ(u"untouched", name);
  }
}

TEST_F(MachineTest, DriveTypesAndFlags) {
  EXPECT_EQ(ZW_DRIVE_FIXED, machine_.DriveType(u"C:\\"));
  // A unique name works as well as a drive root, also for a mount that has no letter.
  EXPECT_EQ(ZW_DRIVE_FIXED, machine_.DriveType(machine_.UniqueName(u"C:\\mnt\\")));
  EXPECT_EQ(ZW_DRIVE_CDROM, machine_.DriveType(machine_.UniqueName(u"E:\\")));
  EXPECT_EQ(ZW_DRIVE_NO_ROOT_DIR, machine_.DriveType(u"Q:\\"));

  uint32_t flags = 0;
  ASSERT_EQ(0u, machine_.VolumeFlags(machine_.UniqueName(u"D:\\"), &flags));
  EXPECT_NE(0u, flags & ZW_FILE_READ_ONLY_VOLUME);
  ASSERT_EQ(0u, machine_.VolumeFlags(u"C:\\", &flags));
  EXPECT_EQ(0u, flags & ZW_FILE_READ_ONLY_VOLUME);
  // The type of the empty drive can be asked for, but flags belong to a volume and there is none.
  EXPECT_EQ(ZW_ERROR_NOT_READY, machine_.VolumeFlags(u"E:\\", &flags));
}

TEST_F(MachineTest, AddDriveRefusesBadMounts) {
  const struct {
    const char16_t* mount;
    uint32_t error;
  } cases[] = {
      {u"C", ZW_ERROR_INVALID_NAME},
      {u"1:\\", ZW_ERROR_INVALID_NAME},
      {u"H:\\a\\\\b\\", ZW_ERROR_INVALID_NAME},
      {u"H:\\a*\\", ZW_ERROR_INVALID_NAME},
      {u"c:\\", ZW_ERROR_INVALID_PARAMETER},
      {u"C:\\MNT", ZW_ERROR_INVALID_PARAMETER},
      {u"H:\\mnt\\", ZW_ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error, machine_.AddDrive(c.mount, nullptr)) << ToUtf8(c.mount);
  }
  DriveOptions badName;
  badName.uniqueName = u"Volume{1}";
  EXPECT_EQ(ZW_ERROR_INVALID_NAME, machine_.AddDrive(u"H:\\", nullptr, badName));
  DriveOptions takenName;
  // The letter H: is free here, so the clash is in the unique name alone.
  takenName.uniqueName = machine_.UniqueName(u"C:\\");
  EXPECT_EQ(ZW_ERROR_INVALID_PARAMETER, machine_.AddDrive(u"H:\\", nullptr, takenName));
}

TEST_F(MachineTest, OpensItemsOnTheVolumeOfTheLongestMount) {
  ASSERT_NE(kNoSimItem, mnt_->AllocateFile(u"dir\\only-on-mnt.txt", 5000));
  ZHandle file = Open(u"C:\\MNT\\dir\\only-on-mnt.txt");
  ByHandleFileInformation info;
  ASSERT_EQ(0u, machine_.FileInformation(file, &info));
  EXPECT_EQ(5000u, info.FileSize);
  EXPECT_EQ(0u, machine_.CloseHandle(file));

  ZHandle handle = nullptr;
  // The same file is asked for on C: itself and must not be found, which shows that the mounted
  // volume is not searched for paths outside its mount.
  EXPECT_EQ(ZW_ERROR_PATH_NOT_FOUND, machine_.OpenFile(u"C:\\dir\\only-on-mnt.txt", ZW_GENERIC_READ,
                                                       kFileOpen, ZW_OPEN_EXISTING, 0, &handle));
  // A failed open overwrites the handle with the invalid value instead of leaving the old one in
  // it.
  EXPECT_EQ(ZORBINAX_INVALID_HANDLE, handle);
  EXPECT_EQ(ZW_ERROR_NOT_READY, machine_.OpenFile(u"E:\\setup.exe", ZW_GENERIC_READ, kFileOpen,
                                                  ZW_OPEN_EXISTING, 0, &handle));

  // The mount folder itself is followed into the mounted volume's root.
  ZHandle root = Open(u"C:\\mnt", ZW_FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_EQ(0u, machine_.FileInformation(root, &info));
  EXPECT_NE(0u, info.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY);
  // The reparse mark belongs to the folder on C:. Once it has been followed, the caller sees a
  // plain directory.
  EXPECT_EQ(0u, info.FileAttributes & ZW_FILE_ATTRIBUTE_REPARSE_POINT);
  machine_.CloseHandle(root);
  // Besides the closed handles, this shows that the failed opens above left none behind.
  EXPECT_EQ(0u, machine_.OpenHandleCount());
}

// Handles closed out of order: the others still reach their own items, a closed number is never
// handed out again, and using or closing it fails.
TEST_F(MachineTest, AClosedHandleIsStaleAndTheOthersKeepTheirItems) {
  std::vector<ZHandle> open;
  for (uint64_t i = 0; i < 4; ++i) {
    const ZString path = u"dir\\file" + ZString(1, char16_t(u'0' + i)) + u".txt";
    // The sizes 1000, 2000, 3000 and 4000 tell the files apart, so a handle that reaches the wrong
    // one is noticed.
    ASSERT_NE(kNoSimItem, c_->AllocateFile(path, 1000 * (i + 1)));
    open.push_back(Open(u"C:\\" + path));
  }
  ASSERT_EQ(0u, machine_.CloseHandle(open[1]));
  ASSERT_EQ(0u, machine_.CloseHandle(open[3]));
  // Opens the file of a closed handle again. If the number of open[1] were reused, the old handle
  // would silently reach a file again.
  const ZHandle again = Open(u"C:\\dir\\file1.txt");
  EXPECT_TRUE(again != open[1] && again != open[3]);
  ByHandleFileInformation info;
  EXPECT_EQ(ZW_ERROR_INVALID_HANDLE, machine_.FileInformation(open[1], &info));
  EXPECT_EQ(ZW_ERROR_INVALID_HANDLE, machine_.CloseHandle(open[3]));
  // The reopened file is the second one, hence 2000. The entries closed earlier are left out.
  const std::pair<ZHandle, uint64_t> alive[] = {{open[0], 1000}, {open[2], 3000}, {again, 2000}};
  for (const auto& [handle, size] : alive) {
    ASSERT_EQ(0u, machine_.FileInformation(handle, &info));
    EXPECT_EQ(size, info.FileSize);
  }
  for (const auto& [handle, size] : alive) EXPECT_EQ(0u, machine_.CloseHandle(handle));
  EXPECT_EQ(0u, machine_.OpenHandleCount());
}

// What a volume handle can do depends on the drive: C: answers the NTFS request, the unmounted F:
// can be opened but reports that it is not ready, and the empty E: cannot even be opened.
TEST_F(MachineTest, UniqueNamesOpenTheirVolume) {
  ZHandle c = OpenVolume(u"C:\\");
  NtfsVolumeDataBuffer ntfs;
  EXPECT_EQ(0u, machine_.ControlDevice(c, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &ntfs,
                                       sizeof ntfs, nullptr));
  EXPECT_EQ(0u,
            machine_.ControlDevice(c, ZW_FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, nullptr));
  // C:\mnt\ is FAT: the request reaches that volume, not C:.
  ZHandle mnt = OpenVolume(u"C:\\mnt\\");
  EXPECT_NE(0u, machine_.ControlDevice(mnt, ZW_FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &ntfs,
                                       sizeof ntfs, nullptr));
  ZHandle f = OpenVolume(u"F:\\");
  EXPECT_EQ(ZW_ERROR_NOT_READY,
            machine_.ControlDevice(f, ZW_FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, nullptr));
  ZHandle handle = nullptr;
  ZString cdrom = machine_.UniqueName(u"E:\\");
  cdrom.pop_back();
  EXPECT_EQ(ZW_ERROR_NOT_READY,
            machine_.OpenFile(cdrom, ZW_GENERIC_READ, kFileOpen, ZW_OPEN_EXISTING, 0, &handle));
  for (ZHandle open : {c, mnt, f}) EXPECT_EQ(0u, machine_.CloseHandle(open));
  // The handle was closed in the loop above, so a second close has to fail.
  EXPECT_EQ(ZW_ERROR_INVALID_HANDLE, machine_.CloseHandle(c));

  uint64_t bytes = 0;
  // Any path below a mount will do; the size is that of the volume holding it. With clusters of
  // 4096 bytes that is 8 MiB for the mounted volume and 32 MiB for C:.
  ASSERT_EQ(0u, machine_.DiskTotalBytes(u"C:\\mnt\\dir\\x", &bytes));
  EXPECT_EQ(2048u * 4096u, bytes);
  ASSERT_EQ(0u, machine_.DiskTotalBytes(u"C:\\dir\\x", &bytes));
  EXPECT_EQ(8192u * 4096u, bytes);
}

TEST_F(MachineTest, MountPointsAreListedOnTheirParentVolume) {
  AddSimVolume(machine_, u"C:\\mnt\\deep\\", false, 1024);
  AddSimVolume(machine_, u"C:\\data\\archive\\", false, 1024);
  auto mountPoints = [this](ZStringView mount) {
    std::vector<ZString> found;
    ZString relative;
    ZHandle search = nullptr;
    if (machine_.FindFirstMountPoint(machine_.UniqueName(mount), &relative, &search) != 0) {
      return found;
    }
    do {
      found.push_back(relative);
    } while (machine_.FindNextMountPoint(search, &relative) == 0);
    machine_.CloseMountPointSearch(search);
    return found;
  };
  // C: lists its mounts in the order they were added, mnt from SetUp first.
  EXPECT_EQ((std::vector<ZString>{u"mnt\\", u"data\\archive\\"}), mountPoints(u"C:\\"));
  EXPECT_EQ((std::vector<ZString>{u"deep\\"}), mountPoints(u"C:\\mnt\\"));
  ZString relative;
  ZHandle search = nullptr;
  // A volume without mount points and a volume that is not known give different errors, so a
  // caller can tell an empty result from a wrong name.
  EXPECT_EQ(ZW_ERROR_NO_MORE_FILES,
            machine_.FindFirstMountPoint(machine_.UniqueName(u"D:\\"), &relative, &search));
  EXPECT_EQ(ZW_ERROR_FILE_NOT_FOUND,
            machine_.FindFirstMountPoint(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
                                         &relative, &search));
  // The searches were closed in the lambda, and the two failed ones must not have left a handle
  // open.
  EXPECT_EQ(0u, machine_.OpenHandleCount());
}

TEST_F(MachineTest, ListingsShowMountFoldersAsReparsePointDirectories) {
  ASSERT_NE(kNoSimItem, c_->AllocateFile(u"readme.txt", 100));
  // This folder really exists on the volume, so it has to appear once and without the reparse
  // mark, although a mount lies inside it.
  ASSERT_NE(kNoSimItem, c_->AddDirectory(u"data"));
  AddSimVolume(machine_, u"C:\\data\\archive\\", false, 1024);
  constexpr uint32_t kMountFolder = ZW_FILE_ATTRIBUTE_DIRECTORY | ZW_FILE_ATTRIBUTE_REPARSE_POINT;

  const auto root = List(u"C:\\*");
  std::set<ZString> names;
  for (const auto& [name, attributes] : root) {
    names.insert(name);
    if (name == u"mnt") {
      EXPECT_EQ(kMountFolder, attributes & kMountFolder);
    }
    if (name == u"data") {
      EXPECT_EQ(0u, attributes & ZW_FILE_ATTRIBUTE_REPARSE_POINT);
    }
  }
  // The set drops repeated names, so unequal sizes mean that some entry came twice.
  EXPECT_EQ(root.size(), names.size()) << "an entry was listed twice";
  EXPECT_TRUE(names.count(u"readme.txt") && names.count(u"mnt") && names.count(u"data"));
  // The mount is one level further down and must not show up in the root.
  EXPECT_FALSE(names.count(u"archive"));

  const auto data = List(u"C:\\data\\*");
  const auto archive = std::find_if(data.begin(), data.end(),
                                    [](const auto& entry) { return entry.first == u"archive"; });
  ASSERT_NE(data.end(), archive);
  EXPECT_EQ(kMountFolder, archive->second & kMountFolder);

  const std::pair<ZString, uint32_t> mntEntry{u"mnt", kMountFolder};
  // Without a wildcard the search gives the folder's own entry and not its content. The comparison
  // is exact, so the entry may carry no attribute beyond the two.
  EXPECT_EQ((std::vector{mntEntry}), List(u"C:\\mnt"));
  EXPECT_EQ((std::vector{mntEntry}), List(u"C:\\M?T"));
  EXPECT_TRUE(List(u"C:\\x*").empty());

  FileAttributeData folder;
  ASSERT_EQ(0u, machine_.FileAttributes(u"C:\\mnt", &folder));
  EXPECT_EQ(kMountFolder, folder.FileAttributes & kMountFolder);
  // The last backslash makes the difference: without it the folder on C: is described, with it the
  // root of the mounted volume.
  ASSERT_EQ(0u, machine_.FileAttributes(u"C:\\mnt\\", &folder));
  EXPECT_EQ(0u, folder.FileAttributes & ZW_FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(0u, machine_.OpenHandleCount());
}

// Here the volume has a folder of its own at the place of the mount. The machine has to mark that
// entry and not add a second one from its list of mounts.
TEST_F(MachineTest, BackendEntryOfAMountFolderIsMarkedNotRepeated) {
  ASSERT_NE(kNoSimItem, c_->AddDirectory(u"mnt"));
  const auto root = List(u"C:\\*");
  const auto count = std::count_if(root.begin(), root.end(), [](const auto& entry) {
    return entry.first == u"mnt" && (entry.second & ZW_FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  });
  EXPECT_EQ(1, count);
  // The count above takes in marked entries alone; this one also rules out a second, unmarked
  // entry of that name.
  EXPECT_EQ(1u, List(u"C:\\mnt").size());
}

// Adds a file of four clusters on C: and one of a single cluster on the mounted volume, and
// records each move that C: reports. A test can then tell a request refused by the machine from
// one that reached the volume.
class MoveTest : public MachineTest {
 protected:
  void SetUp() override {
    // Has to come first, as c_ and mnt_ are null until it has run.
    MachineTest::SetUp();
    ASSERT_NE(kNoSimItem, c_->AllocateFile(u"a.bin", 4 * 4096));
    ASSERT_NE(kNoSimItem, mnt_->AllocateFile(u"b.bin", 4096));
    c_->SetMoveObserver([this](const SimMoveRecord& record) { moves_.push_back(record); });
  }

  // A run of four free clusters on C: outside the MFT zone.
  int64_t FreeTarget() const {
    for (uint64_t lcn = 0; lcn + 4 < c_->Clusters(); ++lcn) {
      // The run covers lcn to lcn + 3 and the zone ends before MftZoneEnd. With a zone from 100 to
      // 200, a run at 96 just fits before it, 97 would touch it, and 200 is clear again.
      const bool inZone = lcn + 4 > c_->MftZoneStart() && lcn < c_->MftZoneEnd();
      bool free = !inZone;
      for (uint64_t i = 0; free && i < 4; ++i) free = c_->IsClusterFree(lcn + i);
      if (free) return static_cast<int64_t>(lcn);
    }
    // Signed, so that -1 can mean that no such run exists.
    return -1;
  }

  // Asks for the file's first four clusters to go to the first free run. The target is worked out
  // anew on each call, and a test can pass a smaller input size to send a buffer that is cut
  // short.
  uint32_t Move(ZHandle volume, ZHandle item, uint32_t inputBytes = sizeof(MoveFileData)) {
    const MoveFileData move{item, 0, FreeTarget(), 4};
    return machine_.ControlDevice(volume, ZW_FSCTL_MOVE_FILE, &move, inputBytes, nullptr, 0,
                                  nullptr);
  }

  std::vector<SimMoveRecord> moves_;
};

TEST_F(MoveTest, TheItemHandleIsTranslatedForTheVolume) {
  ZHandle volume = OpenVolume(u"C:\\");
  ZHandle file = Open(u"C:\\a.bin", ZW_FILE_FLAG_NO_BUFFERING);
  // Taken before the move, because afterwards these clusters are in use and the search would give
  // another place.
  const int64_t target = FreeTarget();
  ASSERT_GE(target, 0);
  ASSERT_EQ(0u, Move(volume, file));
  ASSERT_EQ(1u, moves_.size());
  // The volume reports the right file by its own path, so it was given a handle it knows and not
  // the machine's number.
  EXPECT_EQ(u"a.bin", moves_[0].path);
  EXPECT_EQ(0u, moves_[0].result);
  // The file is 4 x 4096 bytes, so the move covers all of it and leaves a single extent at the
  // target.
  EXPECT_EQ((std::vector<SimExtent>{{static_cast<uint64_t>(target), 4}}), c_->Extents(u"a.bin"));
  EXPECT_TRUE(c_->CheckIntegrity().empty());
}

TEST_F(MoveTest, MovesWithForeignOrWrongHandlesAreRefused) {
  ZHandle volume = OpenVolume(u"C:\\");
  ZHandle foreign = Open(u"C:\\mnt\\b.bin");
  ZHandle file = Open(u"C:\\a.bin");
  // The file is on the mounted volume. Its path lies below C:\, but a move works within one
  // volume.
  EXPECT_EQ(ZW_ERROR_INVALID_HANDLE, Move(volume, foreign));
  // A volume handle is no item that could be moved, and the next line tries a number that was not
  // handed out.
  EXPECT_EQ(ZW_ERROR_INVALID_HANDLE, Move(volume, volume));
  EXPECT_EQ(ZW_ERROR_INVALID_HANDLE, Move(volume, reinterpret_cast<ZHandle>(0x7777)));
  // Here the request goes to a file where a volume is needed, so the error is about the parameter
  // and not the handle.
  EXPECT_EQ(ZW_ERROR_INVALID_PARAMETER, Move(file, file));
  // One byte less than the structure is enough to have the request refused before its content is
  // used.
  EXPECT_EQ(ZW_ERROR_INVALID_PARAMETER, Move(volume, file, sizeof(MoveFileData) - 1));
  EXPECT_TRUE(moves_.empty());

  // A drive marked read-only refuses even when its volume could be written.
  ASSERT_NE(kNoSimItem, d_->AllocateFile(u"d.bin", 4096));
  ZHandle readOnly = OpenVolume(u"D:\\");
  ZHandle onD = Open(u"D:\\d.bin");
  // The volume and the file are on the same drive and both handles are good, so the drive's
  // read-only mark is what refuses the move.
  EXPECT_EQ(ZW_ERROR_WRITE_PROTECT, Move(readOnly, onD));
  // The volume has not seen a request at all: the machine turned it down by itself.
  EXPECT_EQ(0u, d_->MoveRequests());
}

}  // namespace
}  // namespace zorbinax
