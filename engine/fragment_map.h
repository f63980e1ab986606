// Fragment map retrieval: opening an item and rebuilding its FragmentList, AllocatedClusters and
// three times from the file system's retrieval pointers. The list is the only record of where
// an item lies, so it is reloaded after every move rather than worked out by the engine.
//
// Invariant kept by LoadFragmentList, even when it fails: the FragmentList is a VCN chain from
// 0 in ascending order (virtual extents included) whose non-virtual extents add up to
// AllocatedClusters.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// An open handle, or 0 when the item cannot be opened (reported at level 4, message 15).
// The caller closes a returned handle with CloseHandle.
ZHandle OpenItemFile(DefragContext* context, FileItem* item);

// Rebuilds FragmentList, AllocatedClusters and the three times; 1 when the list is complete,
// else 0 (reported) with the extents gathered so far.
// REQUIRES: handle comes from OpenItemFile for the same item.
int LoadFragmentList(DefragContext* context, ZHandle handle, FileItem* item);

}  // namespace zorbinax
