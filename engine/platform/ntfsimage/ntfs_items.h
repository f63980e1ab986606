// Questions about the files of a mounted NTFS volume, answered through libntfs-3g: names in a
// directory, an item's attributes, times and size, a stream's extents and content.
//
// Contract: every function opens what it needs and closes it again before returning, so no
// library object outlives a call; false (or an error code) means the structures could not be
// read, and nothing is left half-filled in the outputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_library.h"

namespace zorbinax {

struct NtfsItemFacts {
  bool isDirectory = false;
  uint32_t attributes = 0;  // FILE_ATTRIBUTE_* as Windows reports them
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t size = 0;  // the unnamed data stream's; 0 for directories
};

struct NtfsDirectoryEntry {
  std::u16string name;
  uint64_t inode = 0;
  NtfsItemFacts facts;
};

// One run of a stream: VCNs up to nextVcn lie at lcn on (lcn -1: a virtual run).
struct NtfsExtent {
  uint64_t nextVcn = 0;
  int64_t lcn = -1;
};

// The record number of `name` in a directory, compared without regard to case: of long names,
// the one spelled exactly so, else the first in index order; a DOS short name only when no long
// name matches.
bool LookUpName(ntfs_volume* volume, uint64_t directory, std::u16string_view name, uint64_t* inode);
bool ReadItemFacts(ntfs_volume* volume, uint64_t inode, NtfsItemFacts* facts);
bool HasStream(ntfs_volume* volume, uint64_t inode, std::u16string_view stream);
// Whether name a comes before b in a directory index (the volume's upper-case collation, then
// the exact units), the order in which Windows lists a directory.
bool CollatesBefore(ntfs_volume* volume, std::u16string_view a, std::u16string_view b);
// The entries a Windows search lists, in index order: every long name (one per hard link), no
// DOS-only names,
// "." and ".." only below the root, no metafiles.
bool ListDirectory(ntfs_volume* volume, uint64_t directory,
                   std::vector<NtfsDirectoryEntry>* entries);
// A DOS-only short name in a directory, the record it names, and the long name it pairs with:
// the record's Win32 name in the same directory (empty when the record has none there).
struct NtfsShortName {
  uint64_t inode = 0;
  std::u16string name;
  std::u16string longName;
};
// The DOS-only short names of a directory's entries (a search matches them as well as the long
// names, as Windows does, and lists only the long name each pairs with: not a hard link's other
// names).
bool ListShortNames(ntfs_volume* volume, uint64_t directory, std::vector<NtfsShortName>* names);
// The runs of a stream (a directory's index allocation when stream is empty), neighbours
// merged; empty for a resident or missing stream. False for a runlist that cannot be read or
// points outside the volume.
bool ReadStreamExtents(ntfs_volume* volume, uint64_t inode, bool isDirectory,
                       std::u16string_view stream, std::vector<NtfsExtent>* extents);
// A whole stream's bytes (ERROR_NOT_ENOUGH_MEMORY above limit, ERROR_READ_FAULT when a read
// fails); *bytes changes only on success.
uint32_t ReadStreamContent(ntfs_volume* volume, uint64_t inode, std::u16string_view stream,
                           uint64_t limit, std::vector<uint8_t>* bytes);
// Opens a stream: the unnamed data stream (stream empty), a named one, or a directory's index
// allocation (isDirectory and stream empty); null when it does not exist.
ntfs_attr* OpenStream(ntfs_inode* inode, bool isDirectory, std::u16string_view stream);
// A run of clusters: the first LCN and how many.
struct ClusterRun {
  int64_t lcn = 0;
  int64_t count = 0;
};
// Sets (used) or clears the bits of the runs in $Bitmap through the library, one read and one
// write per group of nearby runs. Bits to be set must still be clear: else *taken is set and
// nothing of that group is written. False when the bitmap cannot be read or written.
bool SetClusterBits(ntfs_volume* volume, std::vector<ClusterRun> runs, bool used, bool* taken);
// Clear bits of $Bitmap below the volume's cluster count; -1 when the bitmap cannot be read.
int64_t CountFreeClusters(ntfs_volume* volume);

// RAII for a library inode and attribute. An inode whose changes cannot be written (after a
// failed write) is released without them: nothing more is written once a write failed.
struct InodeCloser {
  void operator()(ntfs_inode* inode) const;
};
struct AttributeCloser {
  void operator()(ntfs_attr* attribute) const { ntfs_attr_close(attribute); }
};

}  // namespace zorbinax
