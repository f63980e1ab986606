/* The one header a C or C++ caller of the engine includes: the records, the run entry points,
 * the item tree, the item queries and the text utilities. Every function here is exported from
 * the engine library under exactly this undecorated name. */
#ifndef ZORBINAX_ZORBINAX_H
#define ZORBINAX_ZORBINAX_H

#include "zorbinax/records.h"

#if defined(_WIN32)
#if defined(ZORBINAX_BUILDING_ENGINE)
#define ZORBINAX_API __declspec(dllexport)
#elif defined(ZORBINAX_STATIC)
#define ZORBINAX_API
#else
#define ZORBINAX_API __declspec(dllimport)
#endif
#else
#define ZORBINAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Run control. RunZorbinax works synchronously; StopZorbinax may be called from any thread. */
ZORBINAX_API void RunZorbinax(const ZChar* StartPath, int32_t Action, int32_t SpeedPercent,
                              double FreeSpacePercent, ZChar** ExcludeMasks, ZChar** SpaceHogArgs,
                              int32_t* RunState, int32_t* RedrawRequest, OnStatusCallback OnStatus,
                              OnMoveCallback OnMove, OnAnalyzeCallback OnAnalyze,
                              OnMessageCallback OnMessage, OnPaintClustersCallback OnPaintClusters,
                              OnResetDisplayCallback OnResetDisplay,
                              const char* const* MessageTable);
ZORBINAX_API void StopZorbinax(int32_t* RunState, int32_t TimeOut);

/* Item tree ordered by GetItemLcn. */
ZORBINAX_API FileItem* TreeSmallest(FileItem* top);
ZORBINAX_API FileItem* TreeBiggest(FileItem* top);
ZORBINAX_API FileItem* TreeFirst(FileItem* top, int32_t direction);
ZORBINAX_API FileItem* TreeNext(FileItem* item);
ZORBINAX_API FileItem* TreePrev(FileItem* item);
ZORBINAX_API FileItem* TreeNextPrev(FileItem* item, int32_t direction);
ZORBINAX_API void TreeInsert(DefragContext* context, FileItem* item);
ZORBINAX_API void TreeDetach(DefragContext* context, FileItem* item);

/* Item queries. */
ZORBINAX_API uint64_t GetItemLcn(const FileItem* item);
ZORBINAX_API uint32_t FragmentCount(const FileItem* item);
ZORBINAX_API uint32_t IsFragmented(const FileItem* item, uint64_t offset, uint64_t count);

/* Text utilities. SystemErrorStr writes at most 511 characters and a terminator. */
ZORBINAX_API ZChar** AddArrayString(ZChar** array, const ZChar* text);
ZORBINAX_API void SystemErrorStr(uint32_t errorCode, char* out);
ZORBINAX_API const char* stristr(const char* text, const char* pattern);
ZORBINAX_API const ZChar* stristrW(const ZChar* text, const ZChar* pattern);

#ifdef __cplusplus
}
#endif

#endif
