// The directory walk answered from one pass over $MFT: every file's names (one per
// hard link, no DOS-only names; those are kept apart, for lookups only), facts (attributes, times,
// size) and the extents of its unnamed data stream or, for a directory, its index allocation.
//
// Contract:
//  1. What it answers equals what ntfs_items.h answers from the library record by record
//     (tests compare the two on every item of a populated image); it is only faster.
//  2. Children come in the directory index's order (names collated by the volume's upper-case
//     table, then by their exact units), metafiles included; "." and ".." are not children.
//  3. Build fails (false) when $MFT cannot be read; the volume then answers record by record.
//  4. Moves change only extents: RefreshExtents after each one keeps the catalog current.
//  5. It also keeps, from the same pass, every cluster run that any attribute of any record
//     holds, for the check of $Bitmap against the runlists (ntfs_consistency.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_items.h"
#include "engine/platform/ntfsimage/ntfs_mft_reader.h"

namespace zorbinax {

// Fewer names than this are sorted faster on one thread than a thread is started.
constexpr size_t kChildrenPerSortThread = 1 << 16;

class NtfsCatalog {
 public:
  // One long name in a directory; Name() gives its text.
  struct Child {
    uint64_t inode = 0;
    uint64_t parent = 0;
    size_t nameAt = 0;  // in the name store
    size_t nameLength = 0;
  };

  struct OwnedRun {
    int64_t lcn = 0;
    int64_t count = 0;
    uint64_t record = 0;
  };

  // $MFT is read and parsed in chunks of about chunkBytes on several threads (see
  // ntfs_mft_reader.h), and directories are sorted on a thread for about every
  // childrenPerSortThread names; the answer is the same whatever either is.
  bool Build(ntfs_volume* volume, int64_t chunkBytes = kMftChunkBytes,
             size_t childrenPerSortThread = kChildrenPerSortThread);
  // After the same volume was mounted again (for writing): what was read stays true.
  void Rebind(ntfs_volume* volume) { volume_ = volume; }
  // The runs of every non-resident attribute, and the records whose runlist could not be read
  // (or whose base record lies past $MFT's last).
  const std::vector<OwnedRun>& OwnedRuns() const { return owned_; }
  const std::vector<uint64_t>& UnreadableRunlists() const { return unreadable_; }
  // Records in use whose fixups fail (a stop tore their write), left out of everything else.
  const std::vector<uint64_t>& TornRecords() const { return torn_; }

  const NtfsItemFacts* Facts(uint64_t inode) const;
  // False when the inode is no directory of the catalog.
  bool Children(uint64_t directory, std::span<const Child>* children) const;
  std::u16string_view Name(const Child& child) const {
    return {names_.get() + child.nameAt, child.nameLength};
  }
  // The directory a directory is named in (its first long name's).
  uint64_t Parent(uint64_t directory) const;
  // The child of a directory named `name` without regard to case; of names equal in upper case,
  // the one spelled exactly so, else the first in index order; else the child whose DOS short
  // name it is (a path may spell any part so, as Windows accepts).
  bool Find(uint64_t directory, std::u16string_view name, uint64_t* inode) const;
  // The DOS-only short names of a directory's entries, upper-cased, each with its partner (the
  // Win32 name a search that matches it lists).
  std::vector<NtfsShortName> ShortNames(uint64_t directory) const;
  // Null when the item's stream is not in the catalog (then ask the library).
  const std::vector<NtfsExtent>* Extents(uint64_t inode) const;
  void RefreshExtents(uint64_t inode, std::vector<NtfsExtent> extents);

 private:
  // The runs one attribute record holds of a stream, VCNs counted from lowestVcn.
  struct Piece {
    uint64_t base = 0;
    int64_t lowestVcn = 0;
    size_t firstRun = 0;
    size_t runCount = 0;
  };
  // A DOS-only short name; its units, upper-cased, are in shortNameUnits_, and so are (as
  // spelled) those of its partner: the Win32 name of the same record in the same directory.
  struct ShortName {
    uint64_t parent = 0;
    uint64_t inode = 0;
    size_t nameAt = 0;
    size_t nameLength = 0;
    size_t partnerAt = 0;
    size_t partnerLength = 0;
  };
  // Indexed by record number; known once a record in use names it as its base.
  struct Record {
    NtfsItemFacts facts;
    bool known = false;
    bool haveFacts = false;
    bool extentsComplete = true;
    uint32_t childCount = 0;
    size_t firstChild = 0;  // in children_, once sorted
    uint64_t parent = 0;    // from the first long name
    std::vector<NtfsExtent> extents;
  };

  // What one record in use says of its base record's facts; the flags tell which it holds.
  struct RecordFindings {
    uint64_t base = 0;
    bool isBase = false;  // the record is its own base, so it tells whether it is a directory
    bool isDirectory = false;
    bool haveFacts = false;  // attributes and times, from standard information
    bool haveSize = false;
    bool extentsIncomplete = false;
    NtfsItemFacts facts;
  };
  // What the parse of one chunk of $MFT found, in record order. Chunks are parsed on several
  // threads and merged in $MFT order, so the catalog is what one parse in record order makes.
  struct ChunkFindings {
    std::vector<RecordFindings> records;
    std::vector<Child> children;
    std::u16string names;
    std::vector<ShortName> shortNames;
    std::u16string shortNameUnits;  // the short names' and their partners'
    std::vector<ShortName> shortNamePartners;
    std::vector<Piece> pieces;
    std::vector<NtfsExtent> pieceRuns;
    std::vector<OwnedRun> owned;
    std::vector<uint64_t> unreadable;
    std::vector<uint64_t> torn;
  };

  // REQUIRES: only volume_ is read (records_ may be being set up on another thread).
  void ParseChunk(uint64_t firstRecord, std::span<uint8_t> bytes, size_t recordCount,
                  ChunkFindings* found) const;
  void ParseRecord(uint64_t number, uint8_t* bytes, size_t recordCount, ChunkFindings* found) const;
  void AddName(uint64_t base, const FILE_NAME_ATTR* name, ChunkFindings* found) const;
  void AddShortName(uint64_t base, const FILE_NAME_ATTR* name, ChunkFindings* found) const;
  void AddShortNamePartner(uint64_t base, const FILE_NAME_ATTR* name, ChunkFindings* found) const;
  ShortName StoreShortNameText(uint64_t base, const FILE_NAME_ATTR* name,
                               ChunkFindings* found) const;
  void Merge(ChunkFindings* found);
  bool FindShortName(uint64_t directory, std::u16string_view upcased, uint64_t* inode) const;
  void JoinPieces();
  // REQUIRES: the chunks' children and names, as Merge left them.
  void SortChildren(const std::vector<ChunkFindings>& findings, size_t childrenPerThread);
  // Calls work(firstRecord, endRecord) for slices of records_ that together hold childCount
  // children, about childrenPerThread each, in parallel.
  template <typename Work>
  void ForEachSliceOfChildren(size_t childCount, size_t childrenPerThread, Work work) const;
  void SortShortNames();
  std::u16string_view ShortNameText(const ShortName& name) const {
    return {shortNameUnits_.data() + name.nameAt, name.nameLength};
  }
  // Upper-case form of a name as the index collates it (the volume's table).
  char16_t Upcase(char16_t unit) const;
  std::u16string_view UpcasedName(const Child& child) const {
    return {upcased_.get() + child.nameAt, child.nameLength};
  }

  ntfs_volume* volume_ = nullptr;
  std::vector<Record> records_;
  std::vector<Child> children_;  // by parent, then in index order
  // Every child's name, back to back, each directory's together (so that a search in one
  // directory reads one stretch of memory), and the same names upper-cased.
  std::unique_ptr<char16_t[]> names_;
  std::unique_ptr<char16_t[]> upcased_;
  std::vector<ShortName> shortNames_;  // by parent, then name
  std::u16string shortNameUnits_;
  std::vector<ShortName> shortNamePartners_;  // during the pass: the Win32 names
  std::vector<Piece> pieces_;
  std::vector<NtfsExtent> pieceRuns_;
  std::vector<OwnedRun> owned_;
  std::vector<uint64_t> unreadable_;
  std::vector<uint64_t> torn_;
  mutable size_t nextFound_ = 0;  // in children_: the one after the child Find found last
};

}  // namespace zorbinax
