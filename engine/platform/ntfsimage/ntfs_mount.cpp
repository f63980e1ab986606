// NtfsVolume's life: mounting through libntfs-3g (also a volume whose $MFTMirr is damaged, read
// only), the checks that decide whether the volume may be written, and the clean close.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/platform/fatimage/fat_layout.h"
#include "engine/platform/ntfsimage/ntfs_consistency.h"
#include "engine/platform/ntfsimage/ntfs_image_open.h"
#include "engine/platform/ntfsimage/ntfs_items.h"
#include "engine/platform/ntfsimage/ntfs_mirror_repair.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"

namespace zorbinax {
namespace {

constexpr size_t kBootSectorSize = 512;
constexpr uint64_t kSerialOffset = 0x48;
constexpr uint64_t kTotalSectorsOffset = 0x28;

// The library reports through its own log, on standard error. Nothing of it is printed: its
// last error is kept, so that a volume it cannot mount is refused with the library's reason.
thread_local std::string lastLibraryError;

int KeepLibraryError(const char*, const char*, int, u32 level, void*, const char* format,
                     va_list args) {
  constexpr u32 kErrors = NTFS_LOG_LEVEL_ERROR | NTFS_LOG_LEVEL_PERROR | NTFS_LOG_LEVEL_CRITICAL;
  if (!(level & kErrors)) return 0;
  char text[256];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  if (length <= 0) return 0;
  lastLibraryError = text;
  while (!lastLibraryError.empty() &&
         (lastLibraryError.back() == '\n' || lastLibraryError.back() == '.'))
    lastLibraryError.pop_back();
  return length;
}

// Whether $LogFile records changes that were never finished; empty when it is clean.
std::string JournalProblem(ntfs_volume* volume) {
  std::unique_ptr<ntfs_inode, InodeCloser> log(ntfs_inode_open(volume, FILE_LogFile));
  if (!log) return "its journal ($LogFile) cannot be opened";
  std::unique_ptr<ntfs_attr, AttributeCloser> data(
      ntfs_attr_open(log.get(), AT_DATA, AT_UNNAMED, 0));
  if (!data) return "its journal ($LogFile) cannot be opened";
  RESTART_PAGE_HEADER* restart = nullptr;
  const bool readable = ntfs_check_logfile(data.get(), &restart);
  const bool clean = readable && ntfs_is_logfile_clean(data.get(), restart);
  std::free(restart);
  if (!readable) return "its journal ($LogFile) is damaged";
  if (!clean) return "its journal ($LogFile) holds unfinished changes (not shut down cleanly)";
  return {};
}

}  // namespace

WriteRisk WindowsStateRisk(ntfs_volume* volume) {
  if (volume->flags & VOLUME_IS_DIRTY)
    return {ZW_ERROR_FILE_CORRUPT, "the volume is marked dirty (let Windows check it, chkdsk /f)"};
  if (ntfs_volume_check_hiberfile(volume, 0) != 0)
    return {ZW_ERROR_ACCESS_DENIED,
            "Windows is hibernated on it (or its hibernation file cannot be read)"};
  const std::string journal = JournalProblem(volume);
  if (!journal.empty()) return {ZW_ERROR_FILE_CORRUPT, journal};
  return {};
}

MirrorPlace MirrorPlaceOf(std::span<const uint8_t> boot) {
  const uint64_t sectorBytes = Load16(boot.data() + 0x0B);
  const unsigned perCluster = boot[0x0D];
  if (perCluster > 0x80 && 256 - perCluster > 24) return {};
  const uint64_t clusterBytes =
      sectorBytes * (perCluster > 0x80 ? uint64_t(1) << (256 - perCluster) : perCluster);
  const int perRecord = int8_t(boot[0x40]);
  if (perRecord < -31) return {};
  const uint64_t recordBytes =
      perRecord < 0 ? uint64_t(1) << -perRecord : uint64_t(perRecord) * clusterBytes;
  if (!clusterBytes || !recordBytes) return {};
  const uint64_t records = clusterBytes <= 4 * recordBytes ? 4 : clusterBytes / recordBytes;
  return {Load64(boot.data() + 0x30) * clusterBytes, Load64(boot.data() + 0x38) * clusterBytes,
          records * recordBytes, recordBytes};
}

bool IsNtfsBootSector(std::span<const uint8_t> sector) {
  return sector.size() >= kBootSectorSize && std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0 &&
         sector[510] == 0x55 && sector[511] == 0xAA;
}

NtfsVolume::NtfsVolume(std::unique_ptr<FatDevice> device, std::string name)
    : device_(std::move(device)), library_(device_.get()), name_(std::move(name)) {}

NtfsVolume::~NtfsVolume() {
  EndRun();
  Unmount();
}

bool NtfsVolume::MountLibrary(unsigned long flags, std::string* error) {
  struct ntfs_device* dev = library_.Allocate(name_);
  if (!dev) {
    *error = "out of memory";
    return false;
  }
  ntfs_log_set_handler(KeepLibraryError);
  lastLibraryError.clear();
  volume_ = ntfs_device_mount(dev, ntfs_mount_flags(flags));
  if (volume_) {
    writable_ = !(flags & NTFS_MNT_RDONLY);
    // The catalog looks names up with the volume's upper-case table, which the unmount freed.
    if (catalog_) catalog_->Rebind(volume_);
    return true;
  }
  *error = lastLibraryError.empty() ? std::strerror(errno) : lastLibraryError;
  ntfs_device_free(dev);
  return false;
}

void NtfsVolume::Unmount() {
  if (!volume_) return;
  ntfs_umount(volume_, FALSE);
  volume_ = nullptr;
}

bool NtfsVolume::Mount(bool wantWrite, std::string* error) {
  std::vector<uint8_t> boot(kBootSectorSize);
  if (!device_->Read(0, boot) || !IsNtfsBootSector(boot)) {
    *error = "not an NTFS file system";
    return false;
  }
  serialNumber_ = Load64(boot.data() + kSerialOffset);
  numberSectors_ = Load64(boot.data() + kTotalSectorsOffset);
  std::string reason;
  // A move of $MFT's clusters stopped between (or inside) its record's two copies is mended when
  // the volume may be written; any other mirror trouble is analysed read-only.
  // So is a record a stopped move tore, from the run's redo copy (this also before the first
  // mount: the library mounts no volume whose root, $UpCase, $AttrDef or $Secure record is torn).
  // An open that may not write only sees the record as the copy finishes it.
  if (!MountLibrary(NTFS_MNT_RDONLY, &reason) && !(wantWrite && MendStoppedMftMove(&reason)) &&
      !(RedoTornRecord(wantWrite, &unexplainedTear_) && MountLibrary(NTFS_MNT_RDONLY, &reason)) &&
      !MountDespiteMirror(boot, reason)) {
    *error = UnreadableReason(reason);
    return false;
  }
  if (!unexplainedTear_.empty()) RefuseWriting(ZW_ERROR_FILE_CORRUPT, unexplainedTear_);
  if (FindWriteRisks(wantWrite && gate_.IsOpen(), redoneRecords_.empty()) &&
      !RedoAndLookAgain(error))
    return false;
  if (!wantWrite || !gate_.IsOpen()) return SeeTornRecordsReadOnly(boot, error);
  Unmount();
  if (MountLibrary(NTFS_MNT_NONE, &reason)) {
    if (!leftovers_.empty()) FinishInterruptedRun();
    NoteTornRecordsLeftOut();
    return true;
  }
  RefuseWriting(ZW_ERROR_ACCESS_DENIED,
                "the volume cannot be mounted for writing (" + reason + ")");
  if (!MountLibrary(NTFS_MNT_RDONLY, &reason)) {
    *error = LibraryCannotReadReason(reason);
    return false;
  }
  return SeeTornRecordsReadOnly(boot, error);
}

// The catalog's pass is made now rather than at the first question, so that the notes tell of a
// torn record before a front end shows them. A torn record the first mount did not need (any
// but the root's, $UpCase's, $AttrDef's or $Secure's) is served from a stopped run's copy here,
// the same checks passed; the volume is then mounted as before and the pass made again.
bool NtfsVolume::SeeTornRecordsReadOnly(std::span<const uint8_t> boot, std::string* error) {
  const NtfsCatalog* catalog = Catalog();
  if (catalog && !catalog->TornRecords().empty() && !redoTried_) {
    Unmount();
    std::string reason;
    const bool served = RedoTornRecord(false, &unexplainedTear_);
    if (!MountLibrary(NTFS_MNT_RDONLY, &reason) && !MountDespiteMirror(boot, reason)) {
      *error = LibraryCannotReadReason(reason);
      return false;
    }
    if (served) {
      catalog_.reset();
      catalogTried_ = false;
      Catalog();
    }
  }
  NoteTornRecordsLeftOut();
  return true;
}

// libntfs-3g mounts no volume whose $MFTMirr differs from $MFT, not even read-only, and no
// mount flag changes that. Such a volume is analysed from $MFT alone: a read-only mount that
// sees $MFT's records where the mirror lies, with writing refused. When that mount fails too,
// the mirror was not the problem and the first reason stands.
bool NtfsVolume::MountDespiteMirror(std::span<const uint8_t> boot, const std::string& reason) {
  const MirrorPlace place = MirrorPlaceOf(boot);
  if (!place.bytes) return false;
  library_.SetReadAlias(place.mft, place.mirror, place.bytes);
  std::string ignored;
  const bool mounted = MountLibrary(NTFS_MNT_RDONLY, &ignored);
  library_.SetReadAlias(0, 0, 0);
  if (mounted)
    RefuseWriting(ZW_ERROR_FILE_CORRUPT,
                  "its $MFT mirror is damaged (" + reason + "; let Windows check it, chkdsk /f)");
  return mounted;
}

// The mend is written only where a write of ours may go at all, and only over what a run of
// ours left: a read-only mount that reads the mended record in place of the copy it replaces
// must find no state that Windows alone may mend, and the stopped run's mark. Then the volume
// is mounted read-only as it is after the mend.
bool NtfsVolume::MendStoppedMftMove(std::string* reason) {
  const MirrorMend mend = FindStoppedMftMove(*device_);
  if (mend.record.empty()) return false;
  if (!MendFits(mend.from, mend.to, mend.record.size()) || !device_->Write(mend.to, mend.record) ||
      !device_->Sync())
    return false;
  NoteMirrorMend(mend);
  return MountLibrary(NTFS_MNT_RDONLY, reason);
}

bool NtfsVolume::MendFits(uint64_t from, uint64_t to, uint64_t bytes) {
  library_.SetReadAlias(from, to, bytes);
  std::string ignored;
  const bool fit = MountLibrary(NTFS_MNT_RDONLY, &ignored) &&
                   WindowsStateRisk(volume_).reason.empty() && LeftByOurStoppedRun();
  Unmount();
  library_.SetReadAlias(0, 0, 0);
  return fit;
}

// A stopped run of ours leaves its intent record among clusters in use that no file holds, and
// those are then the only disagreement between the bitmap and the runlists: so the two copies of
// record 0 differ through our move, and the copy chosen maps $MFT where its records are.
bool NtfsVolume::LeftByOurStoppedRun() {
  NtfsCatalog catalog;
  if (!catalog.Build(volume_)) return false;
  const BitmapCheck check = CheckBitmap(volume_, catalog);
  return !check.unheld.empty() && HoldsOurIntentRecord(check.unheld);
}

// The structure check reads all of $MFT (the catalog's pass, which the walk then reuses), so it
// runs only when writing is wanted.
bool NtfsVolume::FindWriteRisks(bool wantWrite, bool mayRedo) {
  const WriteRisk risk = WindowsStateRisk(volume_);
  if (!risk.reason.empty()) {
    RefuseWriting(risk.code, risk.reason);
    return false;
  }
  if (!wantWrite) return false;
  auto catalog = std::make_unique<NtfsCatalog>();
  if (!catalog->Build(volume_)) {
    RefuseWriting(ZW_ERROR_FILE_CORRUPT, "$MFT cannot be read");
    return false;
  }
  BitmapCheck check = CheckBitmap(volume_, *catalog);
  const bool torn = !catalog->TornRecords().empty();
  catalog_ = std::move(catalog);
  catalogTried_ = true;
  if (check.disagreement.empty()) {
    RefuseWithoutRoomForRecord();
    return false;
  }
  // A torn record may be a stopped run's, with the copy that finishes its write.
  if (torn && mayRedo) return true;
  // Clusters in use that no file holds are a stopped run's own when its intent record is
  // among them; the remount for writing frees them.
  if (!check.unheld.empty() && HoldsOurIntentRecord(check.unheld)) {
    leftovers_ = std::move(check.unheld);
    return false;
  }
  RefuseWriting(check.bitmapUnreadable ? ZW_ERROR_READ_FAULT : ZW_ERROR_FILE_CORRUPT,
                check.disagreement);
  return false;
}

void NtfsVolume::RefuseWriting(uint32_t code, const std::string& reason) {
  gate_.Refuse(code, reason);
}

// The first failed write ends writing for the run; the library's state may no longer match the
// disk, so nothing more is risked.
uint32_t NtfsVolume::WriteFailed() {
  if (library_.outsideChange())
    return OutsideChange("changed the volume (at byte " + std::to_string(library_.changedOffset()) +
                         ")");
  const std::string& what = device_->failure();
  const std::string library = lastLibraryError.empty() ? std::strerror(errno) : lastLibraryError;
  gate_.Fail(ZW_ERROR_WRITE_FAULT, what.empty()
                                       ? "libntfs-3g could not make the change (" + library + ")"
                                       : "a write to the image failed (" + what + ")");
  return gate_.Code();
}

uint32_t NtfsVolume::BitmapUnreadable() {
  gate_.Fail(ZW_ERROR_READ_FAULT, kBitmapUnreadableReason);
  return gate_.Code();
}

uint32_t NtfsVolume::OutsideChange(const std::string& what) {
  gate_.Fail(ZW_ERROR_SHARING_VIOLATION,
             "another program " + what + " while this run had it open; nothing more is written");
  return gate_.Code();
}

}  // namespace zorbinax
