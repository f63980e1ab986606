// Opening items and rebuilding their extent lists from the file system's retrieval pointers.
#include "engine/fragment_map.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf.h"
#include "engine/item_tree_free.h"
#include "engine/messages.h"
#include "engine/platform/platform.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// The Windows buffer size: a 16-byte header and room for 1000 extents per request.
constexpr uint32_t kRetrievalBufferBytes = 16016;
constexpr uint32_t kExtentsPerBuffer =
    (kRetrievalBufferBytes - kRetrievalPointersHeaderBytes) / sizeof(RetrievalPointerExtent);
// One load never makes more requests than this, so a file system that keeps answering
// ERROR_MORE_DATA cannot hold the engine forever.
constexpr int kRequestBudget = 1000;

constexpr uint32_t kShareAll = ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE | ZW_FILE_SHARE_DELETE;

void ReportClusterMapError(DefragContext* context, FileItem* item, uint32_t status) {
  context->OnMessage(3, nullptr, context->Messages[43], item->FullPath,
                     SystemErrorText(status).text);
}

// Appends one extent at *tail; false when no memory is left.
bool AppendFragment(Fragment*** tail, uint64_t lcn, uint64_t nextVcn) {
  // Through tail the caller's pointer to the last link is filled directly: the head pointer for
  // the first extent, the previous node's NextFragment after that. No walk and no empty-list case
  // is needed.
  auto* fragment = static_cast<Fragment*>(malloc(sizeof(Fragment)));
  if (fragment == nullptr) return false;
  fragment->Lcn = lcn;
  fragment->NextVcn = nextVcn;
  // Every append leaves a terminated list, so a load that stops midway still hands back one that
  // can be walked.
  fragment->NextFragment = nullptr;
  **tail = fragment;
  *tail = &fragment->NextFragment;
  return true;
}

// When the query fails, the item keeps the times it had and the load goes on.
void CopyTimes(ZHandle handle, FileItem* item) {
  ByHandleFileInformation info;
  if (CurrentPlatform().FileInformation(handle, &info) != ZW_ERROR_SUCCESS) return;
  item->CreatedTime = info.CreationTime;
  item->AccessedTime = info.LastAccessTime;
  item->WrittenTime = info.LastWriteTime;
}

}  // namespace

ZHandle OpenItemFile(DefragContext* context, FileItem* item) {
  const bool isDirectory = item->IsDirectory != 0;
  const uint32_t access = isDirectory ? ZW_GENERIC_READ : ZW_FILE_READ_ATTRIBUTES;
  // Windows opens a directory handle only with backup semantics. Files are opened for their
  // attributes alone, which is enough to query extents and does not clash with another program's
  // share mode.
  const uint32_t flags = isDirectory ? ZW_FILE_FLAG_BACKUP_SEMANTICS : ZW_FILE_FLAG_NO_BUFFERING;
  ZHandle handle = ZORBINAX_INVALID_HANDLE;
  const uint32_t status = CurrentPlatform().OpenFile(ZStringView(item->FullPath), access, kShareAll,
                                                     ZW_OPEN_EXISTING, flags, &handle);
  // Both null and the invalid value count as failure, so callers need to test for null only.
  if (status == ZW_ERROR_SUCCESS && handle != ZORBINAX_INVALID_HANDLE && handle != nullptr) {
    return handle;
  }
  // A success status without a usable handle is reported as an invalid handle, not with the text
  // for success.
  const SystemErrorText text(status != ZW_ERROR_SUCCESS ? status : ZW_ERROR_INVALID_HANDLE);
  context->OnMessage(4, nullptr, context->Messages[15], item->FullPath, text.text);
  return nullptr;
}

int LoadFragmentList(DefragContext* context, ZHandle handle, FileItem* item) {
  item->AllocatedClusters = 0;
  FreeFragmentList(item->FragmentList);
  item->FragmentList = nullptr;
  Fragment** tail = &item->FragmentList;

  CopyTimes(handle, item);
  context->OnMessage(4, nullptr, context->Messages[10], item->FullPath);

  alignas(8) uint8_t buffer[kRetrievalBufferBytes];
  auto* answer = reinterpret_cast<RetrievalPointersBuffer*>(buffer);
  // Start of the next extent and also of the next request, so each request resumes where the last
  // answer ended.
  uint64_t vcn = 0;
  uint32_t status = ZW_ERROR_MORE_DATA;
  for (int budget = kRequestBudget; status == ZW_ERROR_MORE_DATA; --budget) {
    // Reached only when the last request allowed still answered that more data follows; the
    // extents gathered by then stay in the list.
    if (budget == 0) {
      context->OnMessage(2, nullptr, kInfiniteLoopText);
      return 0;
    }
    StartingVcnInputBuffer request{static_cast<int64_t>(vcn)};
    // Cleared so that an answer that leaves the buffer untouched cannot replay the extents of the
    // one before.
    answer->ExtentCount = 0;
    status = CurrentPlatform().ControlDevice(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &request,
                                             sizeof(request), buffer, sizeof(buffer), nullptr);
    if (status != ZW_ERROR_SUCCESS && status != ZW_ERROR_MORE_DATA) break;
    // Never trust a count beyond what the buffer can hold.
    const uint32_t count = std::min(answer->ExtentCount, kExtentsPerBuffer);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t lcn = static_cast<uint64_t>(answer->Extents[i].Lcn);
      const uint64_t nextVcn = static_cast<uint64_t>(answer->Extents[i].NextVcn);
      if (!AppendFragment(&tail, lcn, nextVcn)) {
        ReportClusterMapError(context, item, ZW_ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      if (lcn == VirtualLcn) {
        context->OnMessage(4, nullptr, context->Messages[46], vcn, nextVcn);
      } else {
        context->OnMessage(4, nullptr, context->Messages[11], lcn, vcn, nextVcn);
        // An extent's length is its NextVcn less the previous one. With NextVcn 10 at a real LCN,
        // 26 virtual and 30 real, the sum is 10 + 4 = 14; the 16 virtual clusters occupy no disk
        // space.
        item->AllocatedClusters += nextVcn - vcn;
      }
      // Advances over virtual extents too, or the next real extent would be counted too long.
      vcn = nextVcn;
    }
  }
  // End of file means no extents lie at or beyond the requested VCN, as with an empty file: the
  // list is complete, possibly empty with 0 clusters.
  if (status == ZW_ERROR_SUCCESS || status == ZW_ERROR_HANDLE_EOF) return 1;
  ReportClusterMapError(context, item, status);
  return 0;
}

}  // namespace zorbinax
