// Zone sort: takes the zones in turn and lays the zone's items down one after the other, in the
// order of a sort key, from the start of the zone; Vacate clears the space ahead.
#include "engine/zone_sort.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/run_state.h"
#include "engine/extent_index.h"
#include "engine/forced_fill.h"
#include "engine/gap_finder.h"
#include "engine/item_queries.h"
#include "engine/item_zone.h"
#include "engine/messages.h"
#include "engine/mover.h"
#include "engine/statistics.h"
#include "engine/text_match.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr int32_t kSortPhase = 4;
constexpr uint64_t kPieceGranularity = 8;

// Path order without regard to the case of A to Z; a path that begins the other sorts first.
int ComparePaths(const ZChar* a, const ZChar* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  for (;; ++a, ++b) {
    int difference = FoldAsciiLetter(*a) - FoldAsciiLetter(*b);
    if (difference != 0 || *a == 0) return difference;
  }
}

// -1, 0 or 1 for ascending order of two numbers.
int Ascending(uint64_t a, uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The values an item is sorted by, as they are now; the mover re-reads the times and the
// fragments (and so the first LCN) after every move. The path never changes, so an order of
// many items may compare ranks given once to the paths instead of the paths themselves.
struct SortFields {
  const ZChar* path;
  uint64_t pathRank;  // ranked comparisons only: equal for equal paths, ascending in path order
  uint64_t byteSize;
  uint64_t accessed;
  uint64_t written;
  uint64_t created;
  uint64_t lcn;
};

SortFields FieldsOf(const FileItem* item, uint64_t pathRank = 0) {
  return SortFields{item->FullPath,    pathRank,          item->ByteSize,  item->AccessedTime,
                    item->WrittenTime, item->CreatedTime, GetItemLcn(item)};
}

template <bool kRanked>
int PathOrder(const SortFields& a, const SortFields& b) {
  if constexpr (kRanked) {
    return Ascending(a.pathRank, b.pathRank);
  } else {
    return ComparePaths(a.path, b.path);
  }
}

template <bool kRanked>
int TieBreak(const SortFields& a, const SortFields& b) {
  if (int order = PathOrder<kRanked>(a, b)) return order;
  if (int order = Ascending(a.byteSize, b.byteSize)) return order;
  if (int order = Ascending(a.accessed, b.accessed)) return order;
  if (int order = Ascending(a.written, b.written)) return order;
  if (int order = Ascending(a.created, b.created)) return order;
  return Ascending(a.lcn, b.lcn);
}

template <bool kRanked>
int PrimaryOrder(int sortKey, const SortFields& a, const SortFields& b) {
  switch (sortKey) {
    case 0:
      return PathOrder<kRanked>(a, b);
    case 1:
      return Ascending(a.byteSize, b.byteSize);
    case 2:
      return -Ascending(a.accessed, b.accessed);
    case 3:
      return Ascending(a.written, b.written);
    case 4:
      return Ascending(a.created, b.created);
    default:
      return 0;
  }
}

template <bool kRanked>
int CompareFields(int sortKey, const SortFields& a, const SortFields& b) {
  if (int order = PrimaryOrder<kRanked>(sortKey, a, b)) return order;
  return TieBreak<kRanked>(a, b);
}

bool IsSortable(const FileItem* item, int zone) {
  return IsRelocatable(item) && ItemZone(item) == zone;
}

// The items' indexes in path order, items with equal paths in the items' order; *ranks gets
// the rank of each item's path (in the items' order): equal paths share a rank, and a path that
// sorts after another has a higher one. Each path is folded once into a key whose bytes memcmp
// orders as ComparePaths orders the paths: every code unit high byte first, and a key that
// begins another sorts first.
std::vector<size_t> SortByPath(const std::vector<FileItem*>& items, std::vector<uint64_t>* ranks) {
  std::string keys;
  std::vector<size_t> keyBegin{0};
  for (const FileItem* item : items) {
    for (const ZChar* unit = item->FullPath != nullptr ? item->FullPath : u""; *unit != 0; ++unit) {
      const ZChar folded = FoldAsciiLetter(*unit);
      keys.push_back(static_cast<char>(folded >> 8));
      keys.push_back(static_cast<char>(folded & 0xFF));
    }
    keyBegin.push_back(keys.size());
  }
  auto key = [&keys, &keyBegin](size_t i) {
    return std::string_view(keys).substr(keyBegin[i], keyBegin[i + 1] - keyBegin[i]);
  };
  std::vector<size_t> byPath(items.size());
  std::iota(byPath.begin(), byPath.end(), 0);
  std::sort(byPath.begin(), byPath.end(), [&key](size_t a, size_t b) {
    int order = key(a).compare(key(b));
    return order != 0 ? order < 0 : a < b;
  });
  ranks->assign(items.size(), 0);
  uint64_t rank = 0;
  for (size_t i = 1; i < byPath.size(); ++i) {
    if (key(byPath[i - 1]) != key(byPath[i])) ++rank;
    (*ranks)[byPath[i]] = rank;
  }
  return byPath;
}

// The zone's sortable items in the order of their current keys: what a visit of the whole tree
// that compares every item with the previous pick and the best so far would find, without the
// visit. Contract:
//  1. Refresh(item) follows every move attempt of any item, successful or not: the move re-reads
//     the item's times, fragments and clusters (so its keys may change, also through another
//     program writing the file) and may mark it unmovable. Nothing else changes a key, and an
//     item that is not sortable when the order is made never becomes so (the flags are never
//     cleared and the mover never moves an item without clusters).
//  2. Items that compare equal share their first LCN; they keep the order in which they were
//     last inserted, as the tree does, since the mover re-inserts every item it moves.
//  3. Paths are compared by the ranks given to them when the order is made, which order the
//     items exactly as their paths do, ties included.
class ZoneOrder {
 public:
  ZoneOrder(DefragContext* context, int sortKey, int zone)
      : less_{sortKey}, zone_(zone), order_(less_) {
    std::vector<FileItem*> items;
    for (FileItem* item = TreeSmallest(context->ItemTreeRoot); item != nullptr;
         item = TreeNext(item)) {
      if (IsSortable(item, zone_)) items.push_back(item);
    }
    std::vector<uint64_t> ranks;
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (size_t i : SortByPath(items, &ranks)) {
      entries.push_back(
          Entry{FieldsOf(items[i], ranks[i]), items[i], items[i]->AllocatedClusters, nullptr});
    }
    SortEntries(sortKey, &entries);
    slots_.reserve(entries.size());
    for (Entry& entry : entries) {
      ahead_ += entry.clusters;
      Slot* slot = &slots_[entry.item];
      entry.slot = slot;
      *slot = Slot{entry.fields.pathRank, true, order_.insert(order_.end(), entry)};
    }
  }

  // The sortable item that sorts first after the previous pick (the first of the zone at the
  // start), or null; *remaining gets the clusters of every item that sorts after the previous
  // pick, the one returned included. The item returned becomes the previous pick.
  FileItem* Next(uint64_t* remaining) {
    auto next = FirstAfterPrevious();
    if (next == order_.end()) return nullptr;
    *remaining = ahead_;
    // The pick and the entries equal to it pass behind the previous pick.
    for (auto entry = next; entry != order_.end() && !less_(next->fields, entry->fields); ++entry) {
      ahead_ -= entry->clusters;
    }
    previous_ = next->fields;
    hasPrevious_ = true;
    previousItem_ = next->item;
    previousSlot_ = next->slot;
    return previousItem_;
  }

  void Refresh(FileItem* item) {
    auto found = slots_.find(item);
    if (found == slots_.end()) return;
    Slot* slot = &found->second;
    if (slot->inOrder) {
      if (IsAhead(slot->entry->fields)) ahead_ -= slot->entry->clusters;
      order_.erase(slot->entry);
      slot->inOrder = false;
    }
    if (item == previousItem_) RekeyPrevious(FieldsOf(item, slot->pathRank));
    if (IsSortable(item, zone_)) Insert(item, slot);
  }

 private:
  struct Slot;
  struct Entry {
    SortFields fields;
    FileItem* item;
    uint64_t clusters;
    Slot* slot;  // the item's slot (nodes of an unordered map stay where they are)
  };
  struct Less {
    int sortKey;
    bool operator()(const SortFields& a, const SortFields& b) const {
      return CompareFields<true>(sortKey, a, b) < 0;
    }
    bool operator()(const Entry& a, const Entry& b) const { return (*this)(a.fields, b.fields); }
  };
  using Order = std::multiset<Entry, Less>;
  // What the order knows of one item of the zone that was sortable when the order was made.
  struct Slot {
    uint64_t pathRank = 0;
    bool inOrder = false;
    Order::iterator entry;
  };

  // Puts entries given in path order (those sharing a path in the tree's order) into the
  // order's, stably, so that equal items keep the tree's order, as inserting them one by one
  // would. By name, only the items that share a path are left to order.
  void SortEntries(int sortKey, std::vector<Entry>* entries) const {
    if (sortKey != 0) {
      std::stable_sort(entries->begin(), entries->end(), less_);
      return;
    }
    for (auto run = entries->begin(); run != entries->end();) {
      auto end = std::find_if(run, entries->end(), [run](const Entry& entry) {
        return entry.fields.pathRank != run->fields.pathRank;
      });
      std::stable_sort(run, end, less_);
      run = end;
    }
  }

  static Entry Probe(const SortFields& fields) { return Entry{fields, nullptr, 0, nullptr}; }

  // The first entry that sorts after the previous pick. While the pick is in the order, its
  // entry holds the previous keys (Refresh re-keys both from the same reading of the item), so
  // that is the first entry after its own not equal to it, found without a search.
  Order::iterator FirstAfterPrevious() {
    if (!hasPrevious_) return order_.begin();
    if (!previousSlot_->inOrder) return order_.upper_bound(Probe(previous_));
    auto entry = std::next(previousSlot_->entry);
    while (entry != order_.end() && !less_(previous_, entry->fields)) ++entry;
    return entry;
  }

  // True when an item with these keys sorts after the previous pick.
  bool IsAhead(const SortFields& fields) const { return !hasPrevious_ || less_(previous_, fields); }

  void Insert(FileItem* item, Slot* slot) {
    Entry entry{FieldsOf(item, slot->pathRank), item, item->AllocatedClusters, slot};
    if (IsAhead(entry.fields)) ahead_ += entry.clusters;
    slot->entry = order_.insert(entry);
    slot->inOrder = true;
  }

  // Clusters of the entries after `from` up to `to`, inclusive.
  uint64_t ClustersUpTo(const SortFields& from, const SortFields& to) const {
    uint64_t clusters = 0;
    auto end = order_.upper_bound(Probe(to));
    for (auto entry = order_.upper_bound(Probe(from)); entry != end; ++entry) {
      clusters += entry->clusters;
    }
    return clusters;
  }

  // The previous pick's keys become `now` (a move changed them); the items between the old
  // keys and the new ones change sides.
  void RekeyPrevious(const SortFields& now) {
    if (less_(previous_, now)) {
      ahead_ -= ClustersUpTo(previous_, now);
    } else if (less_(now, previous_)) {
      ahead_ += ClustersUpTo(now, previous_);
    }
    previous_ = now;
  }

  Less less_;
  int zone_;
  Order order_;
  std::unordered_map<const FileItem*, Slot> slots_;
  bool hasPrevious_ = false;
  FileItem* previousItem_ = nullptr;
  Slot* previousSlot_ = nullptr;  // the previous pick's
  SortFields previous_{};
  uint64_t ahead_ = 0;  // clusters of the entries that sort after the previous pick
};

// The state of one SortZones call.
struct SortState {
  int sortKey;
  uint64_t position;      // where the next item of the zone belongs
  uint64_t vacatedUntil;  // Vacate has cleared the space up to here; carried across zones
  // Everything below this LCN is already sorted (items placed or found in place, in this zone
  // or an earlier one), so vacating never starts below it.
  uint64_t sortedUntil;
  ZoneOrder* order;  // the zone's order
  // Vacate's extents, made at its first call and kept for the whole sort: the LCN a call starts
  // from never falls, so the index's floor never lies above it.
  std::optional<ExtentIndex> extents;
};

// Follows every move attempt of the sort's own: both indexes take the item's new place.
void NoteMoveAttempt(SortState* state, FileItem* item) {
  state->order->Refresh(item);
  if (state->extents) state->extents->Refresh(item);
}

bool FirstGapFrom(DefragContext* context, uint64_t lcn, uint64_t* gapBegin, uint64_t* gapEnd) {
  return LocateGap(context, lcn, 0, 0, 1, 0, gapBegin, gapEnd) != 0;
}

// Clears the space ahead until the whole item fits from the first gap on. Vacating starts at
// the sort's position at the latest, so items already laid down are never pushed away, and only
// before the item's first piece: Vacate moves whole items, so once part of this item lies at the
// position it would push that part away with the rest. Returns false when the item must be
// given up: no gap is left at or after the position, or a Vacate call brought no progress (the
// cleared space has reached the end of the volume and the gap cannot hold the item before it).
// Such an item stays whole where it is; laying it into the little space left would only cut it
// into pieces.
bool ClearAhead(DefragContext* context, SortState* state, uint64_t clusters, bool mayVacate,
                uint64_t* gapBegin, uint64_t* gapEnd) {
  if (!FirstGapFrom(context, state->position, gapBegin, gapEnd)) return false;
  while (mayVacate && !StopRequested(context) && state->vacatedUntil < *gapBegin + clusters) {
    uint64_t from = std::max(state->vacatedUntil, std::max(state->position, state->sortedUntil));
    if (!state->extents) state->extents.emplace(context, false, from);
    ZoneOrder* order = state->order;
    uint64_t until = Vacate(context, from, clusters, &*state->extents,
                            [order](FileItem* item) { order->Refresh(item); });
    if (until <= state->vacatedUntil) return false;
    state->vacatedUntil = until;
    if (!FirstGapFrom(context, state->position, gapBegin, gapEnd)) return false;
  }
  return true;
}

void ReportFailedPiece(DefragContext* context, FileItem* item, uint64_t gapBegin, uint64_t piece,
                       uint64_t placed, uint64_t position) {
  context->OnMessage(4, item, kFailedToPlaceText, gapBegin, piece, gapBegin + piece, placed);
  // The gap finder reports the next gap itself (message 13); only its report is wanted here.
  LocateGap(context, position, 0, 0, 1, 0, nullptr, nullptr);
}

// Lays the item down at the position, piece by piece when the gaps there are too small.
void PlaceItem(DefragContext* context, SortState* state, FileItem* item) {
  const uint64_t clusters = item->AllocatedClusters;
  uint64_t placed = 0;
  while (placed < clusters && !item->IsUnmovable) {
    uint64_t gapBegin = 0;
    uint64_t gapEnd = 0;
    bool cleared = ClearAhead(context, state, clusters, placed == 0, &gapBegin, &gapEnd);
    if (StopRequested(context) || !cleared) return;
    uint64_t rest = clusters - placed;
    uint64_t piece = rest;
    if (rest > gapEnd - gapBegin) {
      // A piece that does not finish the item is a multiple of 8 clusters.
      piece = (gapEnd - gapBegin) / kPieceGranularity * kPieceGranularity;
      if (piece == 0) {
        state->position = gapEnd;
        continue;
      }
    }
    int moved = RelocateItem(context, item, gapBegin, placed, piece, 0);
    NoteMoveAttempt(state, item);
    state->position = gapBegin + piece;
    placed += piece;
    if (moved != 1) {
      if (placed < clusters) {
        ReportFailedPiece(context, item, gapBegin, piece, placed, state->position);
      }
      return;
    }
    if (placed < clusters) {
      context->OnMessage(4, nullptr, kPartiallyPlacedText, clusters - placed);
    }
    if (StopRequested(context)) return;
  }
}

void SortZone(DefragContext* context, SortState* state, int zone) {
  PublishStatus(context, kSortPhase, zone);
  context->OnMessage(2, nullptr, context->Messages[51], static_cast<uint32_t>(zone));
  state->position = context->Zone[zone];
  ZoneOrder order(context, state->sortKey, zone);
  state->order = &order;
  FileItem* previous = nullptr;
  while (!StopRequested(context)) {
    uint64_t remaining = 0;
    FileItem* best = order.Next(&remaining);
    if (best == nullptr) {
      context->OnMessage(2, previous, context->Messages[52], static_cast<uint32_t>(zone));
      break;
    }
    context->PhaseWorkTotal = context->PhaseWorkDone + remaining;
    previous = best;
    if (GetItemLcn(best) == state->position && !IsItemFragmented(best)) {
      state->position += best->AllocatedClusters;
      continue;
    }
    PlaceItem(context, state, best);
  }
  state->order = nullptr;
  state->sortedUntil = std::max(state->sortedUntil, state->position);
}

}  // namespace

int CompareForSort(int sortKey, const FileItem* a, const FileItem* b) {
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  if (a == b) return 0;
  return CompareFields<false>(sortKey, FieldsOf(a), FieldsOf(b));
}

void SortZones(DefragContext* context, int sortKey) {
  if (context->ItemTreeRoot == nullptr) return;
  SortState state{sortKey, 0, 0, 0, nullptr, std::nullopt};
  for (int zone = 0; zone < 3; ++zone) SortZone(context, &state, zone);
}

}  // namespace zorbinax
