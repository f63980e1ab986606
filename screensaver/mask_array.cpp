// Building and releasing a mask array.
#include "screensaver/mask_array.h"

#include <cstdlib>

#include "zorbinax/zorbinax.h"

namespace zorbinax {

MaskArray::MaskArray(const std::vector<std::u16string>& masks) {
  // AddArrayString hands back the array to use from then on, so array_ takes each result. With no
  // masks the loop never runs and array_ stays null.
  for (const std::u16string& mask : masks) array_ = AddArrayString(array_, mask.c_str());
}

MaskArray::~MaskArray() {
  if (array_ == nullptr) return;
  for (ZChar** entry = array_; *entry != nullptr; ++entry) std::free(*entry);
  std::free(array_);
}

}  // namespace zorbinax
