// The walk over the non-virtual extents of an item that the mover, the strategies and the
// item queries share, so that the VCN and ItemOffset bookkeeping is written once.
#pragma once

#include <cstdint>

#include "zorbinax/records.h"

namespace zorbinax {

// One non-virtual extent of an item: its ItemOffset, first VCN and length.
struct ExtentPlace {
  const Fragment* Extent;
  uint64_t Offset;
  uint64_t Vcn;
  uint64_t Length;
};

// Walks the non-virtual extents of an item in VCN order, without copying the list. When Next
// has returned false, Vcn() is the NextVcn of the last extent and Offset() the allocated
// clusters. REQUIRES: the item's FragmentList does not change during the walk.
class ExtentWalk {
 public:
  explicit ExtentWalk(const FileItem* item) : next_(item->FragmentList) {}

  bool Next(ExtentPlace* place) {
    while (next_ != nullptr) {
      const Fragment* fragment = next_;
      uint64_t firstVcn = vcn_;
      next_ = fragment->NextFragment;
      vcn_ = fragment->NextVcn;
      if (fragment->Lcn == VirtualLcn) continue;
      *place = {fragment, offset_, firstVcn, fragment->NextVcn - firstVcn};
      offset_ += place->Length;
      return true;
    }
    return false;
  }

  uint64_t Vcn() const { return vcn_; }
  uint64_t Offset() const { return offset_; }

 private:
  const Fragment* next_;
  uint64_t offset_ = 0;
  uint64_t vcn_ = 0;
};

}  // namespace zorbinax
