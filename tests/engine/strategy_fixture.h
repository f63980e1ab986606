// Test bed of the strategy tests: a Machine with a virtual clock, optionally one simulated
// drive C:, a DefragContext wired to it by hand, items built by hand in its tree, and a recorder
// of every message and move. One bed exists at a time (the callbacks are plain functions).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/platform/machine/machine.h"
#include "engine/platform/sim/sim_volume.h"
#include "zorbinax/records.h"

namespace zorbinax::testing {

// Message numbers of the two fixed texts of the zone sort.
inline constexpr int kPartiallyPlacedNumber = 100;
inline constexpr int kFailedToPlaceNumber = 101;

struct RecordedMessage {
  int32_t level = 0;
  const FileItem* item = nullptr;
  int number = -1;   // MessageTable index, a fixed-text number above, or -1
  std::string text;  // rendered
};

struct RecordedMove {
  std::u16string path;
  uint64_t clusters = 0;
  uint64_t fromLcn = 0;
  uint64_t toLcn = 0;
  uint64_t vcn = 0;
  bool operator==(const RecordedMove&) const = default;
};

struct ItemTraits {
  bool directory = false;
  bool spaceHog = false;
  bool bootLayout = false;
  bool unmovable = false;
  bool excluded = false;
  uint64_t byteSize = 0;
};

// A FAT-flavoured simulated volume: no metafiles, the root directory at LCN 0.
inline SimVolumeConfig Fat(uint64_t clusters) {
  SimVolumeConfig config;
  config.ntfs = false;
  config.clusters = clusters;
  return config;
}

class StrategyBed {
 public:
  StrategyBed();
  ~StrategyBed();
  StrategyBed(const StrategyBed&) = delete;
  StrategyBed& operator=(const StrategyBed&) = delete;

  // An item in the tree with these extents (and no file behind it unless a volume holds one).
  FileItem* AddItem(const std::u16string& relativePath, const std::vector<SimExtent>& extents,
                    const ItemTraits& traits = {});
  // Mounts a fresh simulated volume at C: and opens it as the context's volume.
  SimVolume& MountVolume(const SimVolumeConfig& config);
  // A file on the mounted volume and its item in the tree.
  FileItem* AddFile(const std::u16string& relativePath, const std::vector<SimExtent>& extents,
                    const ItemTraits& traits = {});

  // Recorded message numbers, in order, of one level (all levels for -1).
  std::vector<int> Numbers(int32_t level = -1) const;
  const RecordedMessage* Find(int number) const;
  // Items of the tree in LCN order.
  std::vector<FileItem*> Items() const;
  static std::u16string Relative(const FileItem* item);

  Machine machine;
  SimVolume* volume = nullptr;
  DefragContext context{};
  int32_t runState = 0;
  int32_t redrawRequest = 0;
  std::vector<RecordedMessage> messages;
  std::vector<RecordedMove> moves;
  // Called after each message and move is recorded (to advance the clock, request a stop, ...).
  std::function<void(const RecordedMessage&)> onMessage;
  std::function<void(const RecordedMove&)> onMove;

 private:
  std::vector<std::string> tableTexts_;
  std::vector<const char*> table_;
};

}  // namespace zorbinax::testing
