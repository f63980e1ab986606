// Directory reading (short and long entries) and the chain consistency check.
#include "engine/platform/fatimage/fat_tree.h"

#include <cstring>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_names.h"

namespace zorbinax {
namespace {

// Reads the directories of a volume depth first into a tree of nodes and collects what is
// inconsistent as problems instead of stopping. Build resets the state and starts ReadChildren at
// the root, which decodes the 32-byte entries, joins long names to their short entries, has
// CheckChain claim each node's clusters in owned_ and then descends into subdirectories. The
// search for lost clusters comes last because it needs all those claims. Chains are followed
// through the FAT table, which must be loaded before. Sectors read are noted in the witness.
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kReservedAttributes = 0xC0;
// Bounds the recursion of ReadChildren for folders that really are nested this deep; a directory
// loop is already stopped by CheckChain, since its clusters are owned.
constexpr int kMaxDepth = 256;

// Rotates the sum right by one bit and adds the next byte, modulo 256: after "A" it is 0x41, and
// with "B" it becomes 0xA0 + 0x42 = 0xE2. It covers the 11 raw bytes, padding included, before any
// case flag is applied.
uint8_t ShortNameChecksum(const uint8_t* entry) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

// Collects the long-name entries that precede a short entry; they count only when their
// sequence is complete and their checksum names that short entry.
class LongNameCollector {
 public:
  void Add(const uint8_t* e) {
    int order = e[0] & 0x1F;
    // The last part of a name is stored first and carries 0x40 with the number of parts, so a
    // three-part name arrives as 0x43, 0x02, 0x01. This bit also drops whatever was collected
    // before.
    if (e[0] & 0x40) {
      parts_.assign(order, std::u16string());
      expected_ = order;
      checksum_ = e[13];
    } else if (order != expected_ - 1 || e[13] != checksum_) {
      Reset();
      return;
    }
    // Order 0 gets this far when another entry with the same checksum follows part 1, and it would
    // index parts_ at -1.
    if (order == 0 || order > int(parts_.size())) {
      Reset();
      return;
    }
    // The 13 characters lie in three groups, around the attribute, the checksum and the cluster
    // field.
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string part;
    for (int offset : kOffsets) part += char16_t(Load16(e + offset));
    parts_[order - 1] = part;
    expected_ = order;
  }
  // Gives an empty name when the parts are incomplete or belong to another entry. It resets in
  // either case, so that parts never pass on to the next short entry.
  std::u16string Take(const uint8_t* shortEntry) {
    std::u16string name;
    if (expected_ == 1 && ShortNameChecksum(shortEntry) == checksum_) {
      for (const std::u16string& part : parts_) name += part;
      // A name that does not fill its last part ends with a zero and filler units; one of exactly
      // 13 characters has no zero and is kept whole.
      size_t end = name.find(u'\0');
      if (end != std::u16string::npos) name.resize(end);
    }
    Reset();
    return name;
  }
  void Reset() {
    parts_.clear();
    expected_ = 0;
  }

 private:
  std::vector<std::u16string> parts_;
  // The order of the part taken last, 0 when nothing is being collected. The next part must be one
  // lower, and 1 means complete.
  int expected_ = 0;
  uint8_t checksum_ = 0;
};

}  // namespace

FatNode* FatNode::DotDot() const {
  for (const auto& child : children)
    if (child->isDotEntry && child->shortName == u"..") return child.get();
  return nullptr;
}

FatTree::FatTree(FatDevice& device, const FatGeometry& geometry, const FatTable& table,
                 SectorWitness& witness)
    : device_(device), geometry_(geometry), table_(table), witness_(witness) {}

// A first cluster of 0 gives an empty chain. The length limit ends a looping chain; it is needed
// because Build reads the FAT32 root even when CheckChain has found fault with it.
std::vector<uint32_t> FatTree::Chain(uint32_t firstCluster) const {
  std::vector<uint32_t> chain;
  uint32_t cluster = firstCluster;
  while (geometry_.IsDataCluster(cluster) && chain.size() < geometry_.clusterCount) {
    chain.push_back(cluster);
    cluster = table_.Get(cluster);
  }
  return chain;
}

bool FatTree::ReadDirectory(const FatNode& directory, std::vector<uint8_t>* data) {
  // On FAT12 and FAT16 the root is a fixed area outside the clusters and has no chain.
  if (directory.isRoot && geometry_.type != FatType::kFat32) {
    data->assign(geometry_.rootDirBytes, 0);
    if (!device_.Read(geometry_.rootDirOffset, *data)) return false;
    witness_.Note(geometry_.rootDirOffset, *data);
    return true;
  }
  uint32_t first = directory.isRoot ? geometry_.rootCluster : directory.firstCluster;
  std::vector<uint32_t> chain = Chain(first);
  data->assign(chain.size() * geometry_.clusterBytes, 0);
  for (size_t i = 0; i < chain.size(); ++i) {
    std::span<uint8_t> part(data->data() + i * geometry_.clusterBytes, geometry_.clusterBytes);
    if (!device_.Read(geometry_.ClusterOffset(chain[i]), part)) return false;
    witness_.Note(geometry_.ClusterOffset(chain[i]), part);
  }
  return true;
}

bool FatTree::EntryLocation(const FatNode& node, uint64_t* offset) const {
  const FatNode* parent = node.parent;
  if (!parent) return false;
  if (parent->isRoot && geometry_.type != FatType::kFat32) {
    *offset = geometry_.rootDirOffset + node.entryOffset;
    return true;
  }
  uint32_t first = parent->isRoot ? geometry_.rootCluster : parent->firstCluster;
  std::vector<uint32_t> chain = Chain(first);
  // entryOffset counts through the joined clusters as ReadDirectory lays them out: with 4096-byte
  // clusters, 8224 is byte 32 of the third cluster in the chain.
  uint64_t index = node.entryOffset / geometry_.clusterBytes;
  if (index >= chain.size()) return false;
  *offset = geometry_.ClusterOffset(chain[index]) + node.entryOffset % geometry_.clusterBytes;
  return true;
}

std::string FatTree::PathOf(const FatNode& node) const {
  if (node.isRoot) return "\\";
  // The root adds nothing here, since its own "\" would double the separator.
  std::string parent = node.parent->isRoot ? "" : PathOf(*node.parent);
  return parent + "\\" + ToUtf8(node.DisplayName());
}

bool FatTree::Build() {
  root_ = std::make_unique<FatNode>();
  root_->isRoot = true;
  root_->attributes = 0x10;
  problems_.clear();
  // These point into nodes of the previous tree, which went away with the old root_.
  staleDotDots_.clear();
  owned_.assign(geometry_.clusterCount + 2, 0);
  // The root's clusters are claimed first, so that they do not count as lost and an entry leading
  // back to them shows as cross-linked.
  if (geometry_.type == FatType::kFat32) CheckChain(*root_);
  ReadChildren(*root_, 0);
  FindLostClusters();
  return true;
}

// FAT writes 0 in ".." when the parent is the root, even on FAT32, where the root has a cluster
// number.
uint32_t FatTree::DotDotCluster(const FatNode& directory) const {
  return directory.parent == nullptr || directory.parent->isRoot ? 0
                                                                 : directory.parent->firstCluster;
}

// A subdirectory's first two entries are "." (itself) and ".." (its parent). A "." elsewhere,
// or one that names another cluster, means the bytes read are not this directory: a boot
// sector that places the data area wrongly shows here first.
void FatTree::CheckDotEntry(const FatNode& directory, FatNode& entry, size_t index) {
  const bool isDot = entry.shortName == u".";
  if (directory.isRoot || index != (isDot ? 0u : 1u) || !entry.IsDirectory()) {
    Problem(PathOf(directory) + ": misplaced \"" + ToUtf8(entry.shortName) + "\" entry");
    return;
  }
  if (isDot) {
    if (entry.firstCluster != directory.firstCluster)
      Problem(PathOf(directory) + ": its \".\" entry names another cluster");
    return;
  }
  const uint32_t parent = DotDotCluster(directory);
  // The FAT32 root's own cluster is also seen in ".." of its children.
  if (entry.firstCluster == parent || (parent == 0 && entry.firstCluster == geometry_.rootCluster))
    return;
  Problem(PathOf(directory) + ": its \"..\" entry names another cluster than its parent",
          FatProblemKind::kStaleDotDot);
  // The node is held by a unique_ptr, so this pointer stays good while the list of children grows.
  staleDotDots_.push_back(&entry);
}

void FatTree::FindLostClusters() {
  lostClusters_.clear();
  for (uint32_t c = 2; c < geometry_.clusterCount + 2; ++c) {
    const uint32_t value = table_.Get(c);
    // Clusters behind a break in a chain, or below a directory that could not be read, were never
    // claimed and are counted here too.
    if (value != 0 && !table_.IsBad(value) && !owned_[c]) lostClusters_.push_back(c);
  }
  if (lostClusters_.empty()) return;
  Problem(std::to_string(lostClusters_.size()) + " allocated clusters belong to no file",
          FatProblemKind::kLostClusters);
}

void FatTree::ReadChildren(FatNode& directory, int depth) {
  if (depth > kMaxDepth) {
    Problem(PathOf(directory) + ": directories nested too deeply");
    return;
  }
  std::vector<uint8_t> data;
  if (!ReadDirectory(directory, &data)) {
    Problem(PathOf(directory) + ": directory cannot be read");
    return;
  }
  LongNameCollector longName;
  size_t shortEntries = 0;
  for (size_t offset = 0; offset + 32 <= data.size(); offset += 32) {
    const uint8_t* e = data.data() + offset;
    // A first byte of 0 ends the directory; what follows is not looked at.
    if (e[0] == 0x00) break;
    if (e[0] == 0xE5) {
      // Long-name parts before a deleted entry must not attach to the next short one.
      longName.Reset();
      continue;
    }
    // This test has to come before the one for the volume label, whose bit is also set in 0x0F.
    if ((e[11] & 0x3F) == kLongNameAttributes) {
      longName.Add(e);
      continue;
    }
    std::u16string name = longName.Take(e);
    // Labels and refused entries are counted as well, so "." and ".." pass CheckDotEntry only when
    // they really are the first two short entries.
    const size_t index = shortEntries++;
    if ((e[11] & kVolumeLabel) && directory.isRoot) continue;
    const bool dotName =
        std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0;
    if (!dotName && (!IsValidShortName(e) || (e[11] & (kVolumeLabel | kReservedAttributes)))) {
      Problem(PathOf(directory) + ": an entry that is no valid file or directory");
      continue;
    }
    auto node = std::make_unique<FatNode>();
    node->shortName = ShortEntryName(e);
    node->longName = name;
    node->attributes = e[11];
    // The high half of the cluster number is used on FAT32 only: 0x0001 at 20 and 0x0005 at 26
    // give cluster 0x10005.
    node->firstCluster = uint32_t(Load16(e + 26)) |
                         (geometry_.type == FatType::kFat32 ? uint32_t(Load16(e + 20)) << 16 : 0);
    node->size = Load32(e + 28);
    node->createHundredths = e[13];
    node->createTime = Load16(e + 14);
    node->createDate = Load16(e + 16);
    node->accessDate = Load16(e + 18);
    node->writeTime = Load16(e + 22);
    node->writeDate = Load16(e + 24);
    node->entryOffset = offset;
    node->parent = &directory;
    node->isDotEntry = dotName;
    // Taken before the move, which leaves node empty while the object itself stays in place.
    FatNode& child = *node;
    directory.children.push_back(std::move(node));
    // Dot entries are not followed: they name clusters already claimed, so CheckChain would call
    // them cross-linked.
    if (child.isDotEntry) {
      CheckDotEntry(directory, child, index);
      continue;
    }
    if (CheckChain(child) && child.IsDirectory()) ReadChildren(child, depth + 1);
  }
  const auto& children = directory.children;
  if (!directory.isRoot &&
      (children.size() < 2 || children[0]->shortName != u"." || children[1]->shortName != u".."))
    Problem(PathOf(directory) + ": does not begin with \".\" and \"..\"");
}

// True means that the chain was walked to its end mark, even if its length does not fit the size.
// An empty file has no chain and gives false without a problem.
bool FatTree::CheckChain(const FatNode& node) {
  uint32_t first = node.isRoot ? geometry_.rootCluster : node.firstCluster;
  if (first == 0) {
    if (node.IsDirectory()) Problem(PathOf(node) + ": directory without clusters");
    if (!node.IsDirectory() && node.size != 0)
      Problem(PathOf(node) + ": file longer than its cluster chain");
    return false;
  }
  uint64_t length = 0;
  uint32_t cluster = first;
  while (true) {
    if (!geometry_.IsDataCluster(cluster)) {
      Problem(PathOf(node) + ": cluster chain leaves the volume");
      return false;
    }
    // One mark per cluster finds both faults, a chain that returns to itself and one that enters
    // another's clusters, and it also guarantees that the loop ends.
    if (owned_[cluster]) {
      Problem(PathOf(node) + ": cross-linked or looping cluster chain");
      return false;
    }
    owned_[cluster] = 1;
    ++length;
    uint32_t next = table_.Get(cluster);
    if (table_.IsEndOfChain(next)) break;
    if (next == 0 || table_.IsBad(next)) {
      Problem(PathOf(node) + ": cluster chain runs into a free or bad cluster");
      return false;
    }
    cluster = next;
  }
  // A directory's entry records no size to compare the chain with.
  if (node.IsDirectory()) return true;
  // Rounded up in 64 bits, since a size near 4 GB would overflow 32. With 4096-byte clusters, 4097
  // bytes need 2 and 0 bytes need none.
  uint64_t needed = (uint64_t(node.size) + geometry_.clusterBytes - 1) / geometry_.clusterBytes;
  if (length < needed) Problem(PathOf(node) + ": file longer than its cluster chain");
  if (length > needed) Problem(PathOf(node) + ": cluster chain longer than the file");
  return true;
}

}  // namespace zorbinax
