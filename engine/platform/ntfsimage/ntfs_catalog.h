// The directory walk answered from one sequential pass over $MFT: every file's names (one per
// hard link, no DOS-only names), facts (attributes, times, size) and the extents of its unnamed
// data stream or, for a directory, its index allocation.
//
// Contract:
//  1. What it answers equals what ntfs_items.h answers from the library record by record
//     (tests compare the two on every item of a populated image); it is only faster.
//  2. Children come in the directory index's order (names collated by the volume's upper-case
//     table), metafiles included; "." and ".." are not children.
//  3. Build fails (false) when $MFT cannot be read; the volume then answers record by record.
//  4. Moves change only extents: RefreshExtents after each one keeps the catalog current.
//  5. It also keeps, from the same pass, every cluster run that any attribute of any record
//     holds, for the check of $Bitmap against the runlists (ntfs_consistency.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_items.h"

namespace zorbinax {

class NtfsCatalog {
 public:
  struct Child {
    std::u16string name;
    uint64_t inode = 0;
  };

  struct OwnedRun {
    int64_t lcn = 0;
    int64_t count = 0;
    uint64_t record = 0;
  };

  bool Build(ntfs_volume* volume);
  // After the same volume was mounted again (for writing): what was read stays true.
  void Rebind(ntfs_volume* volume) { volume_ = volume; }
  // The runs of every non-resident attribute, and the records whose runlist could not be read.
  const std::vector<OwnedRun>& OwnedRuns() const { return owned_; }
  const std::vector<uint64_t>& UnreadableRunlists() const { return unreadable_; }

  const NtfsItemFacts* Facts(uint64_t inode) const;
  // Null when the inode is no directory of the catalog.
  const std::vector<Child>* Children(uint64_t directory) const;
  // The directory a directory is named in (its first long name's).
  uint64_t Parent(uint64_t directory) const;
  // The child of a directory named `name` without regard to case.
  bool Find(uint64_t directory, std::u16string_view name, uint64_t* inode) const;
  // Null when the item's stream is not in the catalog (then ask the library).
  const std::vector<NtfsExtent>* Extents(uint64_t inode) const;
  void RefreshExtents(uint64_t inode, std::vector<NtfsExtent> extents);

 private:
  struct Piece {
    int64_t lowestVcn = 0;
    std::vector<NtfsExtent> runs;  // VCNs counted from lowestVcn
  };
  struct Record {
    NtfsItemFacts facts;
    bool haveFacts = false;
    uint64_t parent = 0;  // from the first long name
    std::vector<Piece> pieces;
    std::vector<NtfsExtent> extents;
    bool extentsComplete = true;
  };

  void ParseRecord(uint64_t number, const uint8_t* bytes);
  void Finish();

  // Compares names as the index does before it looks at letter case: by their upper case.
  int CompareUpcased(std::u16string_view a, std::u16string_view b) const;

  ntfs_volume* volume_ = nullptr;
  std::vector<uint8_t> scratch_;  // one record while it is parsed
  std::unordered_map<uint64_t, Record> records_;
  std::unordered_map<uint64_t, std::vector<Child>> children_;
  std::vector<OwnedRun> owned_;
  std::vector<uint64_t> unreadable_;
};

}  // namespace zorbinax
