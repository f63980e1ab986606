// Volume analysis: the directory walk, the metafiles of a whole-volume run, the classification
// of every item, the running counters, painting, insertion into the tree and the zone bounds.
#include "engine/analysis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/run_state.h"
#include "base/utf.h"
#include "engine/analysis_insertions.h"
#include "engine/boot_layout.h"
#include "engine/cluster_map.h"
#include "engine/fragment_map.h"
#include "engine/free_space_reserve.h"
#include "engine/item_queries.h"
#include "engine/item_tree_free.h"
#include "engine/platform/platform.h"
#include "engine/statistics.h"
#include "engine/text_match.h"
#include "engine/throttle.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

constexpr uint64_t kSpaceHogBytes = 52428800;         // 50 MiB, strictly larger is a hog
constexpr uint64_t kSpaceHogAge = 25920000000000ULL;  // 30 days in FILETIME units

// The engine's own logs and those of its front ends are written while it runs.
constexpr const ZChar* kLogFileNames[] = {u"zorbinax.log", u"voriredured.log",
                                          u"zorbinaxscreensaver.log"};
// Boot-time encryption and boot-manager files must stay where the loader expects them.
constexpr const ZChar* kUnmovableMasks[] = {u"*\\safeboot.fs", u"?:\\bootwiz.sys", u"*\\BOOTWIZ\\*",
                                            nullptr};
constexpr const ZChar* kMetafileNames[] = {u"$Mft",     u"$MftMirr", u"$LogFile", u"$Volume",
                                           u"$AttrDef", u"$Bitmap",  u"$Boot",    u"$BadClus",
                                           u"$Secure",  u"$Upcase",  u"$Extend",  u"$Objld",
                                           u"$Quota",   u"$Reparse", u"$UsnJrnl"};

// Special attributes reported for every analysed entry, in this order, with their messages.
struct SpecialAttribute {
  uint32_t attribute;
  int message;
};
constexpr SpecialAttribute kSpecialAttributes[] = {
    {ZW_FILE_ATTRIBUTE_COMPRESSED, 17},  {ZW_FILE_ATTRIBUTE_ENCRYPTED, 18},
    {ZW_FILE_ATTRIBUTE_OFFLINE, 19},     {ZW_FILE_ATTRIBUTE_READONLY, 20},
    {ZW_FILE_ATTRIBUTE_SPARSE_FILE, 21}, {ZW_FILE_ATTRIBUTE_TEMPORARY, 22}};

bool EqualsIgnoringCase(const ZChar* a, const ZChar* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (FoldAsciiLetter(*a) != FoldAsciiLetter(*b)) return false;
  }
  return *a == *b;
}

bool EndsWith(const ZChar* text, ZChar c) {
  const size_t length = ZLength(text);
  return length > 0 && text[length - 1] == c;
}

// Masks is a null-terminated array, or null for none.
bool MatchesAnyMask(const ZChar* path, const ZChar* const* masks) {
  if (masks == nullptr || path == nullptr) return false;
  const size_t length = ZLength(path);
  for (; *masks != nullptr; ++masks) {
    if (WildcardMatch(path, length, *masks) == 1) return true;
  }
  return false;
}

bool IsLogFileName(const ZChar* name) {
  for (const ZChar* logName : kLogFileNames) {
    if (EqualsIgnoringCase(name, logName)) return true;
  }
  return false;
}

bool IsDotEntry(const ZChar* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Opens, loads and closes; false when the item could not be opened or loaded.
bool LoadItem(DefragContext* context, FileItem* item) {
  ZHandle handle = OpenItemFile(context, item);
  if (handle == nullptr) return false;
  const int loaded = LoadFragmentList(context, handle, item);
  CurrentPlatform().CloseHandle(handle);
  return loaded == 1;
}

// The counters every loaded item adds to, metafiles and directories included.
void CountLoadedItem(DefragContext* context, const FileItem* item) {
  context->FileCount += 1;
  context->ItemBytesTotal += item->ByteSize;
  context->ItemClustersTotal += item->AllocatedClusters;
  context->PhaseWorkDone += item->AllocatedClusters;
}

void CountFragmentedItem(DefragContext* context, const FileItem* item) {
  if (!IsItemFragmented(item)) return;
  context->FragmentedItemCount += 1;
  context->FragmentedBytesTotal += item->ByteSize;
  context->FragmentedClustersTotal += item->AllocatedClusters;
}

bool IsSpaceHog(const DefragContext* context, const FileItem* item, uint64_t referenceTime) {
  if (item->ByteSize > kSpaceHogBytes) return true;
  if (item->AccessedTime + kSpaceHogAge < referenceTime) return true;
  return MatchesAnyMask(item->FullPath, context->SpaceHogMasks);
}

void Classify(const DefragContext* context, FileItem* item, const ZChar* name,
              uint64_t referenceTime) {
  if (MatchesAnyMask(item->FullPath, context->ExcludeMasks) || IsLogFileName(name)) {
    item->IsExcluded = 1;
  }
  if (item->IsDirectory) return;
  // Without any space-hog mask the whole rule is switched off, size and age included.
  if (context->SpaceHogMasks != nullptr && IsSpaceHog(context, item, referenceTime)) {
    item->IsSpaceHog = 1;
  }
  if (IsInBootLayout(item->FullPath)) item->InBootLayout = 1;
}

void ReportSpecialAttributes(DefragContext* context, FileItem* item, uint32_t attributes) {
  for (const SpecialAttribute& special : kSpecialAttributes) {
    if ((attributes & special.attribute) != 0) {
      context->OnMessage(4, item, context->Messages[special.message]);
    }
  }
}

// One directory entry. Returns false when the walk of the current pattern must end.
bool AnalyzeEntry(DefragContext* context, const ZChar* directory, const FindData& entry,
                  uint64_t referenceTime) {
  const ZChar* name = entry.FileName.c_str();
  if (IsDotEntry(name) || (entry.FileAttributes & ZW_FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return true;
  }
  ThrottlePause(context);

  FileItem item{};
  item.FullPath = JoinPath(directory, name, u"");
  if (item.FullPath == nullptr) return false;
  item.ByteSize = (uint64_t{entry.FileSizeHigh} << 32) | entry.FileSizeLow;
  item.IsDirectory = (entry.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;

  // The contents of a directory are analysed, and inserted, before the directory itself.
  if (item.IsDirectory) {
    context->DirectoryCount += 1;
    ZChar* subPattern = JoinPath(directory, name, u"\\*");
    if (subPattern != nullptr) WalkDirectory(context, subPattern);
    free(subPattern);
  }

  if (!LoadItem(context, &item)) {
    FreeItemParts(&item);
    return true;
  }
  CountLoadedItem(context, &item);
  CountFragmentedItem(context, &item);
  context->OnAnalyze(context, &item);
  if (item.AllocatedClusters == 0 || item.FragmentList == nullptr) {
    FreeItemParts(&item);
    return true;
  }

  Classify(context, &item, name, referenceTime);
  if (RedrawRequested(context)) {
    // The repaint walks the tree: every item made permanent so far must be in it.
    FlushAnalysedItems(context);
    RepaintClusterMap(context);
  } else {
    PaintItem(context, &item, 0, 0, 0);
  }
  context->OnMessage(4, &item, context->Messages[16], item.AllocatedClusters, GetItemLcn(&item),
                     item.ByteSize);
  ReportSpecialAttributes(context, &item, entry.FileAttributes);

  auto* permanent = static_cast<FileItem*>(malloc(sizeof(FileItem)));
  if (permanent == nullptr) {
    FreeItemParts(&item);
    return true;
  }
  *permanent = item;
  if (MatchesAnyMask(permanent->FullPath, kUnmovableMasks)) permanent->IsUnmovable = 1;
  InsertAnalysedItem(context, permanent);
  return true;
}

// The pattern the walk starts with; null when no memory is left.
ZChar* BuildSearchPattern(const ZChar* path) {
  const size_t length = ZLength(path);
  auto* pattern = static_cast<ZChar*>(malloc((length + 4) * sizeof(ZChar)));
  if (pattern == nullptr) return nullptr;
  memcpy(pattern, path, (length + 1) * sizeof(ZChar));
  if (EndsWith(pattern, u'\\')) memcpy(pattern + length, u"*", 2 * sizeof(ZChar));

  FindData first;
  ZHandle search = nullptr;
  const uint32_t status = CurrentPlatform().FindFirst(ZStringView(pattern), &first, &search);
  const bool found = status == ZW_ERROR_SUCCESS;
  const bool hasBackslash = ZStringView(pattern).find(u'\\') != ZStringView::npos;
  const bool firstIsDirectory = (first.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((!found && !EndsWith(pattern, u'*')) || (found && firstIsDirectory && !hasBackslash)) {
    const size_t patternLength = ZLength(pattern);
    memcpy(pattern + patternLength, u"\\*", 3 * sizeof(ZChar));
  }
  if (found) CurrentPlatform().FindClose(search);
  return pattern;
}

// True when the pattern covers the whole volume ("<VolumeRoot>\*" in any letter case).
bool IsWholeVolumePattern(const DefragContext* context, const ZChar* pattern) {
  if (context->VolumeRoot == nullptr) return false;
  ZChar* wholeVolume = JoinPath(context->VolumeRoot, u"*", u"");
  if (wholeVolume == nullptr) return false;
  const bool equal = EqualsIgnoringCase(pattern, wholeVolume);
  free(wholeVolume);
  return equal;
}

// A zone's reserve from the caller's FreeSpacePercent. A zone cannot start before LCN 0, so a
// negative reserve (or NaN) reserves nothing.
uint64_t ReservedClusters(uint64_t clusters, double percent) {
  const int64_t reserve = ReserveClusters(static_cast<double>(clusters), percent);
  return reserve > 0 ? static_cast<uint64_t>(reserve) : 0;
}

// bound + clusters, held at 2^63 - 1: a bound is an LCN that the messages print signed.
uint64_t AddToBound(uint64_t bound, uint64_t clusters) {
  constexpr uint64_t kTop = std::numeric_limits<int64_t>::max();
  return clusters >= kTop - std::min(bound, kTop) ? kTop : bound + clusters;
}

uint64_t AddMftExcludesBelow(const DefragContext* context, uint64_t bound) {
  for (const MftExclude& range : context->MftExcludes) {
    if (range.Start <= bound) bound = AddToBound(bound, range.End - range.Start);
  }
  return bound;
}

bool StaysInPlace(const FileItem* item) {
  return item->IsUnmovable || item->IsExcluded;
}

// TreeSmallest, asking on the way down for every right child and fragment list it passes: the
// walk in key order reaches them only after the left subtree below, by when they have arrived.
FileItem* SmallestFetchingAhead(FileItem* item) {
  for (;;) {
    __builtin_prefetch(item->FragmentList);
    if (item->TreeRight != nullptr) __builtin_prefetch(item->TreeRight);
    if (item->TreeLeft == nullptr) return item;
    item = item->TreeLeft;
  }
}

// TreeNext with the fetching above.
FileItem* NextFetchingAhead(FileItem* item) {
  if (item->TreeRight != nullptr) return SmallestFetchingAhead(item->TreeRight);
  // Without a right subtree TreeNext climbs to the first ancestor on the right.
  return TreeNext(item);
}

void SetZones(DefragContext* context) {
  const uint64_t clusters = context->VolumeClusters;
  const double percent = context->FreeSpacePercent;
  uint64_t zone1 = ReservedClusters(clusters, percent);
  zone1 = AddMftExcludesBelow(context, zone1);
  uint64_t zone2 = ReservedClusters(2 * clusters, percent);
  FileItem* root = context->ItemTreeRoot;
  for (FileItem* item = root == nullptr ? nullptr : SmallestFetchingAhead(root); item != nullptr;
       item = NextFetchingAhead(item)) {
    const uint64_t lcn = GetItemLcn(item);
    if (item->IsDirectory || (lcn < zone1 && StaysInPlace(item))) {
      zone1 = AddToBound(zone1, item->AllocatedClusters);
    }
    if (!item->IsSpaceHog || (lcn < zone2 && StaysInPlace(item))) {
      zone2 = AddToBound(zone2, item->AllocatedClusters);
    }
  }
  context->Zone[1] = zone1;
  context->Zone[2] = AddMftExcludesBelow(context, zone2);
}

uint64_t MftExcludedClusters(const DefragContext* context) {
  uint64_t total = 0;
  for (const MftExclude& range : context->MftExcludes) total += range.End - range.Start;
  return total;
}

// The clusters the walk will meet: those in use outside the reserved ranges. Ranges that overlap
// can make the plain difference negative; the total then stays 0 instead of wrapping around.
uint64_t AnalysisWorkTotal(const DefragContext* context) {
  const uint64_t notToAnalyse = context->FreeClusterCount + MftExcludedClusters(context);
  return context->VolumeClusters > notToAnalyse ? context->VolumeClusters - notToAnalyse : 0;
}

}  // namespace

void RunAnalysis(DefragContext* context, const ZChar* path) {
  PublishStatus(context, 1, -1);
  context->PhaseWorkTotal = AnalysisWorkTotal(context);

  ZChar* pattern = BuildSearchPattern(path);
  if (pattern == nullptr) return;
  {
    AnalysisInsertions insertions(context);
    if (IsWholeVolumePattern(context, pattern)) {
      for (const ZChar* name : kMetafileNames) AddMetafileItem(context, name);
    }
    WalkDirectory(context, pattern);
  }
  free(pattern);

  SetZones(context);
  for (uint32_t zone = 0; zone < 3; ++zone) {
    context->OnMessage(2, nullptr, context->Messages[24], zone, context->Zone[zone]);
  }
  context->OnAnalyze(context, nullptr);
}

void WalkDirectory(DefragContext* context, const ZChar* pattern) {
  ZChar* directory = ZDuplicate(pattern);
  if (directory == nullptr) return;
  ZChar* lastBackslash = nullptr;
  for (ZChar* c = directory; *c != 0; ++c) {
    if (*c == u'\\') lastBackslash = c;
  }
  if (lastBackslash != nullptr) *lastBackslash = 0;

  context->OnMessage(3, nullptr, context->Messages[23], pattern);
  // One reference time per directory; a failed clock makes no file count as old.
  uint64_t referenceTime = 0;
  if (CurrentPlatform().NowFileTime(&referenceTime) != ZW_ERROR_SUCCESS) referenceTime = 0;

  FindData entry;
  ZHandle search = nullptr;
  if (CurrentPlatform().FindFirst(ZStringView(pattern), &entry, &search) == ZW_ERROR_SUCCESS) {
    do {
      if (StopRequested(context)) break;
      if (!AnalyzeEntry(context, directory, entry, referenceTime)) break;
    } while (CurrentPlatform().FindNext(search, &entry) == ZW_ERROR_SUCCESS);
    CurrentPlatform().FindClose(search);
  }
  free(directory);
}

void AddMetafileItem(DefragContext* context, const ZChar* name) {
  auto* item = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
  if (item == nullptr) return;
  item->FullPath = JoinPath(context->VolumeRoot, name, u"");
  if (item->FullPath == nullptr) {
    free(item);
    return;
  }
  FileAttributeData data;
  if (CurrentPlatform().FileAttributes(ZStringView(item->FullPath), &data) == ZW_ERROR_SUCCESS) {
    item->ByteSize = (uint64_t{data.FileSizeHigh} << 32) | data.FileSizeLow;
  }
  if (!LoadItem(context, item)) {
    FreeItem(item);
    return;
  }
  InsertAnalysedItem(context, item);
  CountLoadedItem(context, item);
  PaintItem(context, item, 0, 0, 0);
}

}  // namespace zorbinax
