// The directory tree of a FAT volume, read once when the volume opens, and the consistency
// check that decides whether the volume may be written.
//
// Invariants:
//  1. Every node but the root stands for one short directory entry; entryOffset is the byte
//     offset of that entry in its parent's directory data, which stays valid when the parent's
//     clusters move (only the clusters change, never the order of the data).
//  2. "." and ".." entries are children with isDotEntry set; they are listed but never
//     followed, and their firstCluster mirrors what is on disk.
//  3. The tree changes only through moves, which keep firstCluster of the node and of the
//     dot entries that name it equal to the disk.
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

class FatTree {
 public:
  FatTree(FatDevice& device, const FatGeometry& geometry, const FatTable& table);

  // Reads every directory. Problems that make writing unsafe are collected in problems()
  // (the first one is the reason given); reading goes on around them.
  bool Build();
  FatNode& root() { return *root_; }
  const std::vector<std::string>& problems() const { return problems_; }

  // The clusters of a chain in order; stops at the end mark or at anything invalid.
  std::vector<uint32_t> Chain(uint32_t firstCluster) const;
  // Where a node's directory entry lies on the device, or false.
  bool EntryLocation(const FatNode& node, uint64_t* offset) const;
  // The directory data of a directory node.
  bool ReadDirectory(const FatNode& directory, std::vector<uint8_t>* data) const;

 private:
  void ReadChildren(FatNode& directory, int depth);
  // Claims the node's clusters; false when its chain is broken (and must not be followed).
  bool CheckChain(const FatNode& node);
  std::string PathOf(const FatNode& node) const;
  void Problem(std::string text) { problems_.push_back(std::move(text)); }

  FatDevice& device_;
  const FatGeometry& geometry_;
  const FatTable& table_;
  std::unique_ptr<FatNode> root_;
  std::vector<uint8_t> owned_;  // clusters already claimed by a chain
  std::vector<std::string> problems_;
};

}  // namespace zorbinax
