// The strategy test bed: callbacks that record, the hand-built context and items.
#include "strategy_fixture.h"

#include <cassert>
#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "base/message_format.h"
#include "base/utf.h"
#include "engine/ignore_callbacks.h"
#include "engine/item_tree_free.h"
#include "engine/messages.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::testing {
namespace {

// Builds a hand-made engine context for one test and records what the engine reports through its
// callbacks. The constructor wires the context to the bed's own state and installs the machine as
// the current platform. Tests then add items, with or without a mounted volume, and run engine
// code. The callbacks reach the living bed through this pointer, append to its lists and then run
// the test's hook.
StrategyBed* g_bed = nullptr;

// Compares addresses, not characters, so a message is recognised only when the engine passes the
// very pointer held in the context's table or one of the two fixed texts. A copy with equal
// wording gives -1.
int MessageNumber(const char* format) {
  if (format == kPartiallyPlacedText) return kPartiallyPlacedNumber;
  if (format == kFailedToPlaceText) return kFailedToPlaceNumber;
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) {
    if (format == g_bed->context.Messages[i]) return i;
  }
  return -1;
}

void RecordMessage(int32_t level, FileItem* item, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RecordedMessage message{level, item, MessageNumber(format), RenderMessage(format, args)};
  va_end(args);
  g_bed->messages.push_back(message);
  // The hook runs after the message is stored, so it can already find it in the bed's list.
  if (g_bed->onMessage) g_bed->onMessage(message);
}

void RecordMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn) {
  RecordedMove move{StrategyBed::Relative(item), clusters, fromLcn, toLcn, vcn};
  g_bed->moves.push_back(move);
  if (g_bed->onMove) g_bed->onMove(move);
}

// NextVcn is the running end of each extent and counts virtual extents too, while allocated leaves
// them out. Extents of 10 real, 6 virtual and 4 real clusters give NextVcn 10, 16 and 20, with 14
// allocated. No extents give a null list and 0.
Fragment* MakeFragments(const std::vector<SimExtent>& extents, uint64_t* allocated) {
  Fragment* head = nullptr;
  Fragment** tail = &head;
  uint64_t vcn = 0;
  *allocated = 0;
  for (const SimExtent& extent : extents) {
    auto* fragment = static_cast<Fragment*>(calloc(1, sizeof(Fragment)));
    vcn += extent.clusters;
    fragment->Lcn = extent.lcn;
    fragment->NextVcn = vcn;
    if (extent.lcn != VirtualLcn) *allocated += extent.clusters;
    *tail = fragment;
    tail = &fragment->NextFragment;
  }
  return head;
}

}  // namespace

StrategyBed::StrategyBed() {
  assert(g_bed == nullptr);
  g_bed = this;
  machine.UseVirtualClock(1700000000000);
  SetCurrentPlatform(&machine);
  // Distinct copies of the texts, so that entries with equal texts stay distinguishable.
  for (int i = 0; i < ZORBINAX_MESSAGE_COUNT; ++i) {
    tableTexts_.emplace_back(kBuiltInMessages[i] != nullptr ? kBuiltInMessages[i] : "");
  }
  // Pointers are taken only once all the texts are in place: growing the vector can move its
  // strings, and a short string's characters may move with it.
  for (const std::string& text : tableTexts_) table_.push_back(text.c_str());
  context.RunStateRef = &runState;
  context.RedrawRequestRef = &redrawRequest;
  context.StatusZone = -1;
  context.SpeedPercent = 100;
  context.OnStatus = IgnoreStatus;
  context.OnMove = RecordMove;
  context.OnAnalyze = IgnoreAnalyze;
  context.OnMessage = RecordMessage;
  context.OnPaintClusters = IgnorePaintClusters;
  context.OnResetDisplay = IgnoreResetDisplay;
  context.Messages = table_.data();
  context.VolumeRoot = ZDuplicate(u"C:");
  context.VolumeRootSlash = ZDuplicate(u"C:\\");
}

StrategyBed::~StrategyBed() {
  FreeItemTree(context.ItemTreeRoot);
  // The handle is closed while the machine still exists, since members are destroyed only after
  // this body ends.
  if (context.VolumeDevice != nullptr) machine.CloseHandle(context.VolumeDevice);
  free(context.VolumeRoot);
  free(context.VolumeRootSlash);
  SetCurrentPlatform(nullptr);
  g_bed = nullptr;
}

FileItem* StrategyBed::AddItem(const std::u16string& relativePath,
                               const std::vector<SimExtent>& extents, const ItemTraits& traits) {
  auto* item = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
  item->FullPath = ZDuplicate((u"C:\\" + relativePath).c_str());
  item->FragmentList = MakeFragments(extents, &item->AllocatedClusters);
  item->ByteSize = traits.byteSize;
  item->IsDirectory = traits.directory;
  item->IsSpaceHog = traits.spaceHog;
  item->InBootLayout = traits.bootLayout;
  item->IsUnmovable = traits.unmovable;
  item->IsExcluded = traits.excluded;
  // Inserted last, because the tree is ordered by LCN and the extents must be known by then.
  TreeInsert(&context, item);
  return item;
}

SimVolume& StrategyBed::MountVolume(const SimVolumeConfig& config) {
  assert(volume == nullptr);
  auto owned = std::make_unique<SimVolume>(config);
  // The machine takes over ownership below, so this plain pointer stays usable only as long as the
  // machine keeps the drive.
  volume = owned.get();
  uint32_t status = machine.AddDrive(u"C:\\", std::move(owned));
  assert(status == 0);
  ZString device = machine.UniqueName(u"C:\\");
  // Drops the trailing backslash: by Windows rules the name with it means the root directory,
  // without it the volume itself.
  device.pop_back();
  status = machine.OpenFile(device, ZW_GENERIC_READ, ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE,
                            ZW_OPEN_EXISTING, 0, &context.VolumeDevice);
  assert(status == 0);
  (void)status;
  context.VolumeClusters = volume->Clusters();
  context.ClusterBytes = volume->ClusterBytes();
  return *volume;
}

FileItem* StrategyBed::AddFile(const std::u16string& relativePath,
                               const std::vector<SimExtent>& extents, const ItemTraits& traits) {
  assert(volume != nullptr);
  uint64_t clusters = 0;
  for (const SimExtent& extent : extents) clusters += extent.clusters;
  // A size of 0 means whole clusters, virtual ones included: 10 clusters of 4096 bytes give 40960.
  // The volume's file and the tree's item then get the same size.
  uint64_t byteSize = traits.byteSize != 0 ? traits.byteSize : clusters * volume->ClusterBytes();
  SimItemId id = traits.directory ? volume->AddDirectory(relativePath, extents)
                                  : volume->AddFile(relativePath, byteSize, extents);
  assert(id != kNoSimItem);
  (void)id;
  ItemTraits withSize = traits;
  withSize.byteSize = byteSize;
  return AddItem(relativePath, extents, withSize);
}

std::vector<int> StrategyBed::Numbers(int32_t level) const {
  std::vector<int> numbers;
  for (const RecordedMessage& message : messages) {
    if (level == -1 || message.level == level) numbers.push_back(message.number);
  }
  return numbers;
}

// Returns the first match, or null. The pointer refers into the message list, so recording another
// message can invalidate it.
const RecordedMessage* StrategyBed::Find(int number) const {
  for (const RecordedMessage& message : messages) {
    if (message.number == number) return &message;
  }
  return nullptr;
}

std::vector<FileItem*> StrategyBed::Items() const {
  std::vector<FileItem*> items;
  for (FileItem* item = TreeSmallest(context.ItemTreeRoot); item != nullptr;
       item = TreeNext(item)) {
    items.push_back(item);
  }
  return items;
}

std::u16string StrategyBed::Relative(const FileItem* item) {
  std::u16string path = item->FullPath != nullptr ? item->FullPath : u"";
  // Cuts the three characters of the drive prefix; shorter paths stay whole and a null path gives
  // an empty string.
  return path.size() >= 3 ? path.substr(3) : path;
}

}  // namespace zorbinax::testing
