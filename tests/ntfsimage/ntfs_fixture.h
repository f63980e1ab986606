// NTFS test images made with mkntfs and populated through libntfs-3g's own calls (never through
// our backend), and the outside tools that check an image before and after: ntfsls, ntfscat,
// ntfsresize and ntfscmp.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_image_open.h"
#include "engine/platform/ntfsimage/ntfs_library.h"
#include "engine/platform/ntfsimage/ntfs_volume.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {

bool HaveNtfsTools();
// A parameterized test's name from a case's description: letters and digits kept, the rest '_'.
std::string CaseName(const std::string& description);
// A fresh NTFS file system filling a new image file of the given size (sectors of 4 KiB give
// MFT records of 4 KiB).
void MakeEmptyNtfs(const std::string& image, uint32_t sizeMiB, uint32_t clusterBytes = 4096,
                   uint32_t sectorBytes = 512);

// Deterministic bytes; `compressible` gives text that NTFS compression shrinks.
std::string TestBytes(size_t count, uint32_t seed, bool compressible = false);

// Writes into an image through libntfs-3g, mounted for the writer's life. Paths use
// backslashes and are relative to the root; parents must exist. Failures are test failures.
class NtfsImageWriter {
 public:
  explicit NtfsImageWriter(const std::string& image);
  ~NtfsImageWriter();
  NtfsImageWriter(const NtfsImageWriter&) = delete;
  NtfsImageWriter& operator=(const NtfsImageWriter&) = delete;

  // compressed: files created inside are compressed.
  void Directory(const std::u16string& path, bool compressed = false);
  void File(const std::u16string& path, const std::string& bytes);
  // Creates the files and appends chunkBytes to each in turn, chunks times, so that their
  // clusters interleave and each ends in about `chunks` fragments.
  void Interleaved(const std::vector<std::u16string>& paths, int chunks, size_t chunkBytes,
                   bool compressible = false);
  // A file of `size` bytes that holds data only in the given pieces (offset, bytes).
  void Sparse(const std::u16string& path, uint64_t size,
              const std::vector<std::pair<uint64_t, std::string>>& pieces);
  void Link(const std::u16string& existing, const std::u16string& newPath);
  void Stream(const std::u16string& path, const std::u16string& name, const std::string& bytes);
  void Delete(const std::u16string& path);
  // Sets standard-information attribute bits (FILE_ATTRIBUTE_*) without touching the data.
  void AddAttributes(const std::u16string& path, uint32_t attributes);
  void MarkDirty();
  // A file grown one cluster at a time until `left` clusters are free (the library's count).
  void FillFreeSpace(const std::u16string& path, int64_t left);
  // Gives an existing file or folder a DOS short name (its long name moves to the Win32
  // namespace), as Windows makes them.
  void ShortName(const std::u16string& path, const std::string& dosName);
  // The mounted volume, for cases built with the library's own calls.
  ntfs_volume* library() { return volume_; }

 private:
  ntfs_inode* Open(const std::u16string& path);
  ntfs_inode* Create(const std::u16string& path, mode_t type);
  void Append(ntfs_inode* inode, const std::string& bytes);

  ntfs_volume* volume_ = nullptr;
};

// The test bed every NTFS suite shares: fragmented, compressed, sparse, attribute-list (hundreds
// of fragments), large-directory, hard-linked, alternate-stream, Unicode-named and resident
// files, with free gaps left by deleted files.
void MakeRichImage(const std::string& image, uint32_t clusterBytes = 4096,
                   uint32_t sectorBytes = 512);

// Writes both restart pages of the journal that starts at journalOffset (a $LogFile of
// journalBytes) as Windows leaves them when it stops with changes in flight: valid pages, with
// fixups, whose restart area has a client in use and no clean mark. Raw writes, not the library.
void WriteUncleanJournal(const std::string& image, uint64_t journalOffset, uint64_t journalBytes);

// `ntfsls -R -l` of the whole volume, sorted (names, sizes, times).
std::string NtfsListing(const std::string& image);
// Every file of the listing (and the named streams given) with its ntfscat hash.
std::map<std::string, std::string> NtfsHashes(const std::string& image,
                                              const std::vector<std::string>& streams = {});
int NtfsResizeCheck(const std::string& image, std::string* output = nullptr);  // exit status
// Whether ntfscmp finds no difference between the user data of two images.
bool NtfsSameData(const std::string& a, const std::string& b, std::string* output);

struct NtfsOpen {
  bool dryRun = false;
  bool readOnly = false;  // a shared lock, so that the outside tools can read the image meanwhile
};
std::unique_ptr<NtfsVolume> OpenNtfs(const std::string& image, NtfsOpen how = {},
                                     std::string* message = nullptr);
// The byte offset of a file's MFT record, from its inode number (ntfsls -i) and $MFT's start, in
// an image of 4 KiB clusters and 1 KiB records. path: "name" in the root, or "dir/name".
uint64_t NtfsRecordOffset(const std::string& image, const std::string& path);

// The byte offset in the image of the mapping pairs of the first non-resident attribute of the
// (1 KiB) MFT record at byte `record`.
uint64_t MappingPairsOffset(const std::string& image, uint64_t record);

}  // namespace zorbinax::test

namespace zorbinax::test {

// One attribute record of a file's unnamed data stream as libntfs-3g reads it: the MFT record
// that holds it, its VCNs [lowestVcn, endVcn), and the bytes its mapping pairs may grow by in
// place (the attribute's padding and what the MFT record has left).
struct NtfsRunlistRecord {
  uint64_t record = 0;
  int64_t lowestVcn = 0;
  int64_t endVcn = 0;
  uint32_t roomBytes = 0;
};
// In VCN order; more than one when an attribute list spreads the runlist over extension records.
// path: "/dir/name".
std::vector<NtfsRunlistRecord> NtfsRunlistRecords(const std::string& image,
                                                  const std::string& path);

}  // namespace zorbinax::test

namespace zorbinax::test {

// Everything the engine sees of a volume, one line an item: the walk's entries with their facts
// and extents, then each probe path's attributes and extents.
std::string WhatTheEngineSees(NtfsVolume& volume, const std::vector<std::u16string>& probes);
// The one pass over $MFT against the library record by record, line by line; what it saw.
std::string ExpectTheMftPassChangesNothing(const std::string& image,
                                           const std::vector<std::u16string>& probes);
// FSCTL_GET_NTFS_VOLUME_DATA through a volume handle of its own.
NtfsVolumeDataBuffer VolumeDataOf(NtfsVolume& volume);

}  // namespace zorbinax::test
