// Status statistics: recounts free space, gaps and items, then announces the phase. Also owns
// the chunked read of the volume bitmap that the cluster map shares.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

void PublishStatus(DefragContext* context, int32_t phase, int32_t zone);

// Receives one chunk of the volume bitmap: byteCount whole bytes of bits (lowest bit first,
// set = in use) for the clusters from firstLcn on.
using BitmapChunkVisitor = void (*)(void* state, uint64_t firstLcn, const uint8_t* bytes,
                                    uint32_t byteCount);

// Reads the volume bitmap of VolumeDevice from LCN 0 in requests of the Windows size
// (65,536 bitmap bytes) and hands every chunk to visit. Only whole bytes are examined, so the
// clusters after the last whole byte of the volume are never seen. Ends silently at the first
// error other than ERROR_MORE_DATA, or on an invalid handle. Returns the LCN after the last
// examined cluster (0 when nothing was examined).
uint64_t ScanVolumeBitmap(DefragContext* context, BitmapChunkVisitor visit, void* state);

}  // namespace zorbinax
