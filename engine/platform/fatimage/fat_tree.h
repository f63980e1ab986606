// The directory tree of a FAT volume, read when the volume opens, and the consistency check that
// decides whether the volume may be written: what a sound volume guarantees (every subdirectory
// begins with "." naming itself and ".." naming its parent, short names are valid, every chain
// belongs to one entry and fits its size, every allocated cluster belongs to a chain).
//
// Invariants:
//  1. Every node but the root stands for one short directory entry; entryOffset is the byte
//     offset of that entry in its parent's directory data, which stays valid when the parent's
//     clusters move (only the clusters change, never the order of the data).
//  2. "." and ".." entries are children with isDotEntry set; they are listed but never
//     followed, and their firstCluster mirrors what is on disk.
//  3. The tree changes only through moves, which keep firstCluster of the node and of the
//     dot entries that name it equal to the disk, and through Build, which reads it afresh
//     (only while no handle points into it: at open, after a recovery).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/fatimage/fat_layout.h"
#include "engine/platform/fatimage/fat_table.h"

namespace zorbinax {

struct FatNode {
  std::u16string longName;   // empty when the entry has none
  std::u16string shortName;  // as Windows shows it
  uint8_t attributes = 0;    // FAT attribute byte
  uint32_t firstCluster = 0;
  uint32_t size = 0;
  uint16_t createTime = 0, createDate = 0, writeTime = 0, writeDate = 0, accessDate = 0;
  uint8_t createHundredths = 0;
  bool isRoot = false;
  bool isDotEntry = false;
  uint64_t entryOffset = 0;
  FatNode* parent = nullptr;
  std::vector<std::unique_ptr<FatNode>> children;

  bool IsDirectory() const { return isRoot || (attributes & 0x10) != 0; }
  const std::u16string& DisplayName() const { return longName.empty() ? shortName : longName; }
  FatNode* DotDot() const;  // the ".." child of a directory, or null
};

// What the check found. The kinds an interrupted run of ours leaves behind (a stale "..", lost
// clusters) are told apart, since recovery may put those right; anything else is damage.
enum class FatProblemKind { kDamage, kStaleDotDot, kLostClusters };
struct FatProblem {
  FatProblemKind kind;
  std::string text;
};

class FatTree {
 public:
  // Every directory sector Build reads is noted in the witness.
  FatTree(FatDevice& device, const FatGeometry& geometry, const FatTable& table,
          SectorWitness& witness);

  // Reads every directory afresh. Problems that make writing unsafe are collected in
  // problems() (the first one is the reason given); reading goes on around them.
  bool Build();
  FatNode& root() { return *root_; }
  const std::vector<FatProblem>& problems() const { return problems_; }
  // The ".." entries that name another cluster than their parent's, and the allocated clusters
  // (not bad ones) that no chain reaches, as Build found them.
  const std::vector<FatNode*>& staleDotDots() const { return staleDotDots_; }
  const std::vector<uint32_t>& lostClusters() const { return lostClusters_; }
  // The first cluster a ".." entry in this directory names: 0 for the root's children.
  uint32_t DotDotCluster(const FatNode& directory) const;

  // The clusters of a chain in order; stops at the end mark or at anything invalid.
  std::vector<uint32_t> Chain(uint32_t firstCluster) const;
  // Where a node's directory entry lies on the device, or false.
  bool EntryLocation(const FatNode& node, uint64_t* offset) const;

 private:
  // The directory data of a directory node, noted in the witness.
  bool ReadDirectory(const FatNode& directory, std::vector<uint8_t>* data);
  void ReadChildren(FatNode& directory, int depth);
  void CheckDotEntry(const FatNode& directory, FatNode& entry, size_t index);
  void FindLostClusters();
  // Claims the node's clusters; false when its chain is broken (and must not be followed).
  bool CheckChain(const FatNode& node);
  std::string PathOf(const FatNode& node) const;
  void Problem(std::string text, FatProblemKind kind = FatProblemKind::kDamage) {
    problems_.push_back({kind, std::move(text)});
  }

  FatDevice& device_;
  const FatGeometry& geometry_;
  const FatTable& table_;
  SectorWitness& witness_;
  std::unique_ptr<FatNode> root_;
  std::vector<uint8_t> owned_;  // clusters already claimed by a chain
  std::vector<FatProblem> problems_;
  std::vector<FatNode*> staleDotDots_;
  std::vector<uint32_t> lostClusters_;
};

}  // namespace zorbinax
