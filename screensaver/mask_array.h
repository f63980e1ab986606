// A null-terminated array of wide masks in the form RunZorbinax takes (grown with
// AddArrayString), owned for the lifetime of this object. AddArrayString allocates the array
// and its copies with the C allocator, so they are released with free().
#pragma once

#include <string>
#include <vector>

#include "zorbinax/records.h"

namespace zorbinax {

class MaskArray {
 public:
  explicit MaskArray(const std::vector<std::u16string>& masks);
  ~MaskArray();
  MaskArray(const MaskArray&) = delete;
  MaskArray& operator=(const MaskArray&) = delete;

  // Null when there are no masks, as the engine expects "none".
  ZChar** Get() const { return array_; }

 private:
  ZChar** array_ = nullptr;
};

}  // namespace zorbinax
