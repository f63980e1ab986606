// Splitting volume-bitmap chunks into free runs, the scan that the gap finder and the status
// statistics share. It jumps over whole 64-bit words of equal bits and treats the MFT reserved
// ranges as ranges, yet yields exactly the runs that a walk over single bits would.
//
// Contract: chunks are handed in ascending LCN order without a seam; a run that goes on at the
// end of a chunk stays open for the next one. Clusters of an MftExcludes range count as in use.
// REQUIRES for Scan: the buffer holds whole bytes up to at least `endLcn` rounded up to a
// multiple of 64 clusters (the bits after `endLcn` are never used).
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

class FreeRunScan {
 public:
  // Called for every run [begin, end) that ends; true asks the scan to stop at once.
  using RunHandler = bool (*)(void* state, uint64_t begin, uint64_t end);

  FreeRunScan(const DefragContext* context, RunHandler handler, void* state)
      : context_(context), handler_(handler), state_(state) {}

  // Examines clusters [firstLcn, endLcn) of a chunk whose bit 0 is cluster `bufferLcn`. False
  // when the handler asked to stop.
  bool Scan(const uint8_t* bitmap, uint64_t bufferLcn, uint64_t firstLcn, uint64_t endLcn);
  // Ends a run still open at `lcn` (the end of the examined clusters). False as for Scan.
  bool Finish(uint64_t lcn);

 private:
  bool ScanBitmapStretch(const uint8_t* bitmap, uint64_t bufferLcn, uint64_t firstLcn,
                         uint64_t endLcn);
  bool ScanReservedStretch(uint64_t firstLcn, uint64_t endLcn);
  bool EndRun(uint64_t end);

  const DefragContext* context_;
  RunHandler handler_;
  void* state_;
  bool previousInUse_ = true;
  uint64_t openBegin_ = 0;
};

}  // namespace zorbinax
