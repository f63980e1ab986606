// An NTFS file system on an image file or block device, read and written through libntfs-3g,
// as a machine volume that behaves as Windows shows NTFS.
//
// Behaviour, as Windows shows it on an NTFS volume:
//  - The bitmap is $Bitmap's; bits past the last cluster are reported clear.
//  - FSCTL_GET_NTFS_VOLUME_DATA gives the boot sector's serial number and sector count, the
//    cluster, sector and record sizes, $MFT's valid data length, its start, its mirror's start
//    and the MFT zone.
//  - Metafiles ($Mft, $MftMirr, $LogFile, $Volume, $AttrDef, $Bitmap, $Boot, $BadClus, $Secure,
//    $UpCase, $Extend) open by name from the root but are never listed; names compare without
//    regard to case, and a path may spell any part with its DOS short name.
//  - A search lists every long (Win32 or POSIX) name of an entry, one per hard link, never a
//    DOS-only short name (a pattern that matches an entry's short name lists the long name it
//    pairs with, not the file's other hard links);
//    "." and ".." only in subdirectories. Sizes come from the unnamed data stream (0 for
//    directories); attributes and the creation, last-access and last-write times from the
//    standard information.
//  - Retrieval pointers come from the runlist of the unnamed data stream; "name:stream" opens a
//    named stream; a directory reports its index allocation ($I30). Holes and the compressed-
//    away part of each compression unit are virtual extents (Lcn -1). Resident data has no
//    extents (ERROR_HANDLE_EOF at once).
//
// Moves (FSCTL_MOVE_FILE): VCNs [StartingVcn, StartingVcn + ClusterCount) go to the clusters
// from StartingLcn, each VCN to the same offset in the target, so holes keep their place;
// sparse and compressed streams widen the range to whole compression units. Refused with
// ERROR_ACCESS_DENIED: $MftMirr, $LogFile, $Bitmap, $Boot, $BadClus, $Mft's VCNs that hold its
// first 16 records (and all of $Mft while its runlist spans an attribute list), encrypted files,
// a target cluster that is not free, and (beyond Windows) a stream that lives in a record
// $MFTMirr copies (with clusters above 4 KiB the mirror holds a whole cluster of records), or
// whose new mapping pairs would not fit their MFT record (the library would add an attribute
// list or extension records), or whose record lies in two pieces on the disk ($MFT's runs
// split it; its redo copy would be two writes), whose rewrite could not be made safe against a
// stop;
// ERROR_INVALID_PARAMETER for a range beyond the stream or the volume or a resident stream.
// All refusals come before the first write.
//
// Crash safety of a move, each step synced before the next. The move is split by the stream's
// attribute records (one, or one per extension record of an attribute list); each part stays
// inside its record's VCN range and is a whole move of its own:
//  1. the data is copied into the free target clusters (nothing refers to them);
//  2. the target bits are set in $Bitmap;
//  3. that one record's mapping pairs are rewritten in place and the record written (one write;
//     for $Mft's record 0 two, the record synced before its mirror's copy). Any other record's
//     whole new image (fixups applied) first goes beside the intent record as its redo copy,
//     synced; then the record, synced; then the copy is cleared;
//  4. the old clusters' bits are cleared.
// An interruption leaves every file's data readable in its old or new place; at worst clusters
// are marked in use that no file holds, or (a stop between $Mft's record 0 and its mirror) a
// mirror that libntfs-3g refuses (or a copy of record 0 torn): an open that may write mends that
// first (ntfs_mirror_repair.h) when the run's intent record is there and the volume is neither
// dirty, hibernated nor with an unfinished journal; else it is analysed as one with a damaged
// mirror. A stop inside step 3's record write tears the record (sectors of both versions, so
// its fixups fail and libntfs-3g refuses it): under the same conditions the open writes the redo
// copy over it (ntfs_record_redo.cpp), but only when every sector on the disk is the copy's or
// one of the version before; RedoneRecords() names it. A torn record is never freed around: a
// copy that is damaged (its write was cut short, so the record's had not begun) or that does not
// explain the tear refuses writing. An open that may not write (read-only, or writing refused)
// checks the same and serves the copy's image for the record's bytes from memory below the
// library (FatDevice::ServeInPlace), writing nothing; the notes say so. A torn record that no
// copy explains is left out of the analysis, and the notes name it (and its file, where the
// record's first sector names it). The run's
// bracket (ntfs_intent.cpp): before its first write the intent record (base/intent_record.h)
// goes into the highest free clusters (one, or as many as the record and a redo copy of one MFT
// record take), which are then marked in use (so it travels with the image and needs no file);
// at a clean close (the last volume handle, or the volume) they are freed
// again. The next open that may write finds a record among the clusters in use that no file holds
// and, when those are the only disagreement, frees them all: they are the stopped move's targets or
// old places. Without a record such clusters refuse writing (Windows' chkdsk frees them). The
// volume's dirty flag is not set around writing: it lives in a record that $MFTMirr copies, and a
// stop between the two writes of that record would leave a mirror that libntfs-3g refuses to mount.
//
// Only the move's own stream records (for $Mft also the mirror's copy of record 0) and $Bitmap
// are written (the file's directory entries keep their sizes and times, so they are left alone).
// Outside changes: a move reads its stream's records and the target's bitmap bits from the disk,
// not from the analysis, and each record it rewrites must still be on the disk as the library
// holds it (the library keeps $Mft's record 0 from the mount and others in its inode cache, and
// writes its copy back whole); every sector the library reads during the move is noted
// (base/sector_witness.h), and it writes over a sector only while the sector still holds what it
// read; the target bits must still be clear when they are set. A change found stops writing with
// ERROR_SHARING_VIOLATION as the run's fault. What is not seen: a change of file data, and one that
// lands between a check and its write (the lock keeps other runs and the ntfs-3g tools out, nothing
// keeps every program out).
//
// Writing is refused, and FileSystemFlags reports a read-only volume, when the image cannot be
// written, the device is mounted, or the volume is dirty, hibernated, has an unclean journal or
// is inconsistent ($Bitmap and the runlists disagree, or $MFTMirr does not match $MFT: the
// library refuses to mount that at all, so the read-only mount reads $MFT's records in the
// mirror's place), or has no free cluster for the run's intent record; WriteRefusal() says
// why ($Bitmap that cannot be read is told apart from a full volume: ERROR_READ_FAULT). The
// first failed write stops writing for the run (RunFault()), as does $Bitmap failing to read during
// a move (the target's bits, or the search for the record's cluster). A move that would take the
// last free cluster before the run has its record fails alone with ERROR_DISK_FULL, nothing
// written, and the run goes on.
//
// The directory walk, names, facts and extents come from NtfsCatalog's one pass over $MFT, made
// at open (the consistency check uses it, and the notes tell of torn records before a front end
// shows them); the library answers record by record when the pass cannot be made.
//
// REQUIRES: one thread at a time (platform.h, item 4).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/intent_record.h"
#include "base/write_gate.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/machine/directory_searches.h"
#include "engine/platform/machine/handle_table.h"
#include "engine/platform/machine/volume_backend.h"
#include "engine/platform/ntfsimage/ntfs_catalog.h"
#include "engine/platform/ntfsimage/ntfs_device_io.h"
#include "engine/platform/ntfsimage/ntfs_mirror_repair.h"

namespace zorbinax {

struct NtfsSubMove;  // ntfs_move.cpp

// Why libntfs-3g cannot mount the volume, in the library's own words.
inline std::string LibraryCannotReadReason(const std::string& library) {
  return "the NTFS volume cannot be read (" + library + ")";
}

class NtfsVolume final : public VolumeBackend {
 public:
  // REQUIRES: the device's window is set to the volume and locked.
  NtfsVolume(std::unique_ptr<FatDevice> device, std::string name);
  ~NtfsVolume() override;

  // Mounts the volume read-only, finds what makes writing unsafe, and mounts it for writing
  // when wantWrite and nothing does. False with a reason when it is no NTFS volume the library
  // can read.
  bool Mount(bool wantWrite, std::string* error);
  // Keeps the volume from being written; moves then fail with code. The first reason stays.
  void RefuseWriting(uint32_t code, const std::string& reason);
  const std::string& WriteRefusal() const { return gate_.Reason(); }
  uint64_t SerialNumber() const { return serialNumber_; }
  uint64_t windowOffset() const { return device_->WindowOffset(); }
  FatDevice& device() { return *device_; }
  // Whether the directory walk, names, facts and extents come from one pass over $MFT (the
  // default) or record by record through the library; both answer the same (tests compare).
  void UseCatalog(bool use) { useCatalog_ = use; }

  // VolumeBackend.
  uint64_t TotalBytes() override;
  uint32_t FileSystemFlags() override;
  uint32_t OpenVolume(uint64_t* handle) override;
  uint32_t OpenItem(ZStringView relativePath, uint32_t desiredAccess, uint32_t shareMode,
                    uint32_t flagsAndAttributes, uint64_t* handle) override;
  uint32_t Close(uint64_t handle) override;
  uint32_t Flush(uint64_t handle) override;
  uint32_t Control(uint64_t handle, uint32_t controlCode, const void* input, uint32_t inputBytes,
                   void* output, uint32_t outputBytes, uint32_t* bytesReturned) override;
  uint32_t Information(uint64_t handle, ByHandleFileInformation* info) override;
  uint32_t Attributes(ZStringView relativePath, FileAttributeData* data) override;
  uint32_t FindFirst(ZStringView relativePattern, FindData* data, uint64_t* search) override;
  uint32_t FindNext(uint64_t search, FindData* data) override;
  void FindClose(uint64_t search) override;
  uint32_t ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) override;
  std::string RunFault() const override { return gate_.Fault(); }
  // What the open mended or freed of a stopped run of ours (in a dry run: only in its overlay,
  // and the notes say so; read-only: only in memory), and the torn records it left out.
  std::vector<std::string> RecoveryNotes() const override { return recoveryNotes_; }
  // The MFT records whose torn write this open finished from a stopped run's redo copy.
  const std::vector<uint64_t>& RedoneRecords() const { return redoneRecords_; }

 private:
  // What a handle names: the volume, or one stream of one file or directory.
  struct Item {
    bool isVolume = false;
    uint64_t inode = 0;
    bool isDirectory = false;
    std::u16string stream;  // empty: the unnamed data stream (files), $I30 (directories)
  };

  bool MountLibrary(unsigned long flags, std::string* error);
  bool MountDespiteMirror(std::span<const uint8_t> boot, const std::string& reason);
  bool MendStoppedMftMove(std::string* reason);
  bool LeftByOurStoppedRun();
  // REQUIRES: nothing mounted. Whether a read-only mount that reads [from, from + bytes) in
  // place of [to, to + bytes) finds a volume we may write and a stopped run of ours on it.
  bool MendFits(uint64_t from, uint64_t to, uint64_t bytes);
  void Unmount();
  // True, with nothing refused, when mayRedo and a torn record may be mended from a stopped
  // run's redo copy: the caller then unmounts, tries that and asks again without mayRedo.
  bool FindWriteRisks(bool wantWrite, bool mayRedo);
  uint32_t Resolve(ZStringView relativePath, Item* item);
  bool ResolveDirectory(ZStringView path, uint64_t* inode);
  // Answers from the catalog when it is in use and knows the item, else from the library.
  NtfsCatalog* Catalog();
  bool LookUp(uint64_t directory, std::u16string_view name, uint64_t* inode);
  bool FactsOf(uint64_t inode, NtfsItemFacts* facts);
  bool ListChildren(uint64_t directory, std::vector<NtfsDirectoryEntry>* entries);
  bool ListShortNamesOf(uint64_t directory, std::vector<NtfsShortName>* names);
  // *extents is valid until the catalog changes; read holds it when the library answers.
  bool StreamExtents(const Item& item, std::vector<NtfsExtent>* read,
                     std::span<const NtfsExtent>* extents);
  void ExtentsMoved(const Item& item);
  const Item* FindHandle(uint64_t handle);
  uint32_t VolumeBitmap(const void* input, uint32_t inputBytes, void* output, uint32_t outputBytes,
                        uint32_t* bytesReturned);
  uint32_t VolumeData(void* output, uint32_t outputBytes, uint32_t* bytesReturned);
  uint32_t RetrievalPointers(const Item& item, const void* input, uint32_t inputBytes, void* output,
                             uint32_t outputBytes, uint32_t* bytesReturned);
  uint32_t MoveFile(const void* input, uint32_t inputBytes);
  uint32_t MoveClusters(const Item& item, uint64_t vcn, uint64_t lcn, uint64_t count);
  uint32_t MoveStream(const Item& item, ntfs_inode* inode, ntfs_attr* attribute, uint64_t vcn,
                      uint64_t lcn, uint64_t count);
  // libraryRunlist: the stream's whole new runlist, for the library's own $MFT stream.
  uint32_t MoveWithinRecord(ntfs_inode* inode, ntfs_attr* attribute, const NtfsSubMove& move,
                            const std::vector<runlist_element>* libraryRunlist);
  uint32_t WriteFailed();
  // The run's bracket (ntfs_intent.cpp).
  int64_t IntentClusters() const;  // the intent record's and a redo copy's
  int64_t FindOurIntentRecord(const std::vector<ClusterRun>& unheld);  // its first LCN, or -1
  bool HoldsOurIntentRecord(const std::vector<ClusterRun>& unheld);
  // Redo copies (ntfs_record_redo.cpp). The byte offset of an MFT record on the volume; -1 when
  // its bytes are not in one piece.
  int64_t RecordPlace(uint64_t number);
  // Writes a record that $MFTMirr does not copy: its redo copy, synced; the record, synced; the
  // copy cleared (not yet synced). REQUIRES: the run's intent record is written.
  bool WriteWithRedoCopy(uint64_t number, MFT_RECORD* record);
  // REQUIRES: nothing mounted. A copy found of a torn record; false when there is none.
  bool FindRedoCopy(RedoCopy* copy, uint64_t* imageAt);
  // REQUIRES: nothing mounted. Writes a stopped run's redo copy over the torn record it is of,
  // or (write false) serves it in the record's place without writing (and leaves the volume
  // unmounted); false when there is none to use, with *unexplained set when the record is torn
  // in a way the copy does not explain.
  bool RedoTornRecord(bool write, std::string* unexplained);
  // After the read-only mount's FindWriteRisks found a torn record: unmounts, tries the redo
  // copy, mounts read-only again and looks once more (a record still torn refuses writing).
  // False with *error when the volume no longer mounts.
  bool RedoAndLookAgain(std::string* error);
  void FinishInterruptedRun();
  // The end of an open that may not write: the catalog's pass, a torn record served from a
  // stopped run's copy when it explains the tear, and the notes of the torn records left out.
  // False with *error when the volume no longer mounts.
  bool SeeTornRecordsReadOnly(std::span<const uint8_t> boot, std::string* error);
  // "\dir\name" of a torn record from its first sector and the catalog; empty when unknown.
  std::string TornRecordPath(uint64_t number);
  // The recovery notes (ntfs_recovery_notes.cpp).
  void NoteFreedLeftovers();
  void NoteMirrorMend(const MirrorMend& mend);
  void NoteRedoneRecord(uint64_t recordNumber);
  void NoteTornRecordsLeftOut();
  // Why the torn records are not finished from a copy of ours.
  std::string TornRecordCause() const;
  // Why the volume cannot be read, with the torn records that keep libntfs-3g from mounting it.
  std::string UnreadableReason(const std::string& library) const;
  void RefuseWithoutRoomForRecord();
  uint32_t BeginRun(const std::vector<ClusterRun>& targets);
  void EndRun();
  // Another program changed what the move relies on: writing stops for the run.
  uint32_t OutsideChange(const std::string& what);
  // $Bitmap could not be read during the run: writing stops for the run (ERROR_READ_FAULT).
  uint32_t BitmapUnreadable();

  std::unique_ptr<FatDevice> device_;
  LibraryDevice library_;
  std::string name_;
  struct _ntfs_volume* volume_ = nullptr;
  bool writable_ = false;  // mounted for writing
  uint64_t serialNumber_ = 0;
  uint64_t numberSectors_ = 0;
  WriteGate gate_;
  std::vector<ClusterRun> leftovers_;  // a stopped run's clusters, freed at the remount
  int64_t recordCluster_ = -1;         // holds this run's intent record while it writes
  uint64_t stoppedRunStartMs_ = 0;     // from the intent record a stopped run left
  std::vector<std::string> recoveryNotes_;
  IntentRecord runRecord_;
  std::vector<uint64_t> redoneRecords_;    // MFT records this open finished from a redo copy
  bool redoTried_ = false;                 // a redo copy was looked for (once per open)
  std::string unexplainedTear_;            // why the copy found was not used
  bool copyUnfit_ = false;                 // it explains the tear, the volume changed since
  std::vector<uint64_t> tornBeforeMount_;  // found by the look below the library's full mount
  bool useCatalog_ = true;
  bool catalogTried_ = false;
  std::unique_ptr<NtfsCatalog> catalog_;
  HandleTable<Item> handles_;
  DirectorySearches searches_;
  uint64_t nextHandle_ = 1;
  bool haveLastDirectory_ = false;
  std::u16string lastDirectoryPath_;  // the directory Resolve found last, as it was spelled
  uint64_t lastDirectory_ = 0;
};

}  // namespace zorbinax
