// Status statistics: PublishStatus recounts free space and gaps from the volume bitmap and the
// items of the tree, stores the phase and zone, and announces them through OnStatus. This file
// also owns the chunked read of the volume bitmap that the cluster map shares, and the counters
// of the DefragContext that it writes.
//
// Runs on the engine's thread only; nothing here keeps state between calls.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// Recounts the gap and item counters, stores phase and zone, clears PhaseWorkTotal and
// PhaseWorkDone, then calls OnStatus once. Gaps treat every MftExcludes cluster as in use; items
// whose FullPath matches "?:\$*" are left out of the item counters.
// REQUIRES: VolumeDevice is open (or INVALID_HANDLE_VALUE, which counts no gaps).
void PublishStatus(DefragContext* context, int32_t phase, int32_t zone);

// Sets every gap and item counter, PhaseWorkTotal and PhaseWorkDone to 0 (a volume's start).
void ClearStatusCounters(DefragContext* context);

// Bitmap bytes asked for per volume-bitmap request, the Windows size.
inline constexpr uint32_t kBitmapBytesPerRequest = 65536;

// Receives one chunk of the volume bitmap: byteCount whole bytes of bits (lowest bit first,
// set = in use) for the clusters from firstLcn on.
using BitmapChunkVisitor = void (*)(void* state, uint64_t firstLcn, const uint8_t* bytes,
                                    uint32_t byteCount);

// Reads the volume bitmap of VolumeDevice from LCN 0 in requests of the Windows size
// (kBitmapBytesPerRequest) and hands every chunk to visit, in ascending LCN order without a seam.
// Only whole bytes are examined, so the clusters after the last whole byte of the volume are
// never seen. Ends silently at the first error other than ERROR_MORE_DATA, on an invalid
// handle, or at a chunk that holds no whole byte. Returns the LCN after the last examined
// cluster (0 when nothing was examined).
uint64_t ScanVolumeBitmap(DefragContext* context, BitmapChunkVisitor visit, void* state);

}  // namespace zorbinax
