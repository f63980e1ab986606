/* The engine's three plain records (Fragment, FileItem, DefragContext), the cluster-map colour
 * codes, the RunState values and the six callback types. Plain C so that any caller can use them;
 * field names, order and widths are part of the engine's contract with its callers. */
#ifndef ZORBINAX_RECORDS_H
#define ZORBINAX_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t ZChar; /* UTF-16 code unit, same representation as the Windows WCHAR */
#else
typedef uint_least16_t ZChar;
#endif

/* A platform handle: 0 means none, ZORBINAX_INVALID_HANDLE is the failed-open value. */
typedef void* ZHandle;
#define ZORBINAX_INVALID_HANDLE ((ZHandle)(intptr_t)-1)

/* Lcn of a virtual extent: a VCN range with no clusters on disk. */
#define VirtualLcn (~(uint64_t)0)

/* RunState values. Any value other than RunStateRunning asks the engine to stop. */
enum RunStateValue { RunStateRunning = 0, RunStateStopRequested = 1, RunStateStopped = 2 };

/* Colour codes passed to OnPaintClusters. */
enum ClusterPaint {
  PaintFree = 0,
  PaintInUse = 1,
  PaintContiguous = 2,
  PaintUnmovable = 3,
  PaintFragmented = 4,
  PaintBusy = 5,
  PaintMftZone = 6
};

/* One extent of an item, in a singly linked list in ascending VCN order. */
typedef struct Fragment {
  uint64_t Lcn;     /* first LCN, or VirtualLcn */
  uint64_t NextVcn; /* VCN just after the extent; the first extent starts at VCN 0 */
  struct Fragment* NextFragment;
} Fragment;

/* One file or directory; owned by the item tree once inserted. */
typedef struct FileItem {
  struct FileItem* TreeUp;
  struct FileItem* TreeLeft;  /* smaller keys */
  struct FileItem* TreeRight; /* equal or greater keys */
  ZChar* FullPath;            /* owned */
  uint64_t ByteSize;
  uint64_t AllocatedClusters;
  uint64_t CreatedTime; /* FILETIME values */
  uint64_t AccessedTime;
  uint64_t WrittenTime;
  Fragment* FragmentList; /* owned */
  uint8_t IsDirectory;
  uint8_t IsUnmovable;
  uint8_t IsExcluded;
  uint8_t IsSpaceHog;
  uint8_t InBootLayout;
} FileItem;

struct DefragContext;

typedef void (*OnStatusCallback)(struct DefragContext* context);
typedef void (*OnMoveCallback)(struct FileItem* item, uint64_t clusters, uint64_t fromLcn,
                               uint64_t toLcn, uint64_t vcn);
typedef void (*OnAnalyzeCallback)(struct DefragContext* context, struct FileItem* item);
typedef void (*OnMessageCallback)(int32_t level, struct FileItem* item, const char* format, ...);
typedef void (*OnPaintClustersCallback)(struct DefragContext* context, uint64_t firstLcn,
                                        uint64_t endLcn, int32_t colour);
typedef void (*OnResetDisplayCallback)(const char* format, ...);

/* Number of entries of a MessageTable. */
#define ZORBINAX_MESSAGE_COUNT 57

/* One reserved range of the NTFS master file table: [Start, End). */
typedef struct MftExclude {
  uint64_t Start;
  uint64_t End;
} MftExclude;

/* The state of one run; created by RunZorbinax and gone when it returns. */
typedef struct DefragContext {
  int32_t StatusPhase;
  int32_t StatusZone;
  int32_t* RunStateRef;
  int32_t* RedrawRequestRef;
  const ZChar* TargetPath; /* not owned */
  ZChar* VolumeRoot;       /* owned, e.g. C: */
  ZChar* VolumeRootSlash;  /* owned, e.g. C:\ */
  ZChar VolumeGuidName[52];
  ZHandle VolumeDevice;
  int32_t HasNtfsData;
  double FreeSpacePercent;
  FileItem* ItemTreeRoot;
  int32_t InsertsSinceBalance;
  ZChar** ExcludeMasks;  /* not owned */
  ZChar** SpaceHogMasks; /* owned */
  uint64_t Zone[3];
  MftExclude MftExcludes[3];
  uint64_t VolumeClusters;
  uint64_t ClusterBytes;
  uint64_t FreeClusterCount;
  uint64_t GapCount;
  uint64_t LargestGap;
  uint64_t SmallGapCount;
  uint64_t SmallGapClusters;
  uint64_t DirectoryCount;
  uint64_t FileCount;
  uint64_t FragmentedItemCount;
  uint64_t ItemBytesTotal;
  uint64_t FragmentedBytesTotal;
  uint64_t ItemClustersTotal;
  uint64_t FragmentedClustersTotal;
  uint64_t PhaseWorkTotal;
  uint64_t PhaseWorkDone;
  int32_t SpeedPercent;
  int64_t ThrottleStartMs;
  int64_t ThrottleWorkMs;
  int64_t ThrottleMarkMs;
  OnStatusCallback OnStatus;
  OnMoveCallback OnMove;
  OnAnalyzeCallback OnAnalyze;
  OnMessageCallback OnMessage;
  OnPaintClustersCallback OnPaintClusters;
  OnResetDisplayCallback OnResetDisplay;
  const char* const* Messages;
} DefragContext;

#endif
