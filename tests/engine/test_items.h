// Builds FileItems for tests the way the engine does: C heap blocks that FreeItem releases.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "zorbinax/records.h"

namespace zorbinax::testing {

struct TestExtent {
  uint64_t lcn;  // VirtualLcn for a virtual extent
  uint64_t nextVcn;
};

inline FileItem* MakeItem(std::initializer_list<TestExtent> extents) {
  auto* item = static_cast<FileItem*>(calloc(1, sizeof(FileItem)));
  Fragment** tail = &item->FragmentList;
  for (const TestExtent& extent : extents) {
    auto* fragment = static_cast<Fragment*>(calloc(1, sizeof(Fragment)));
    fragment->Lcn = extent.lcn;
    fragment->NextVcn = extent.nextVcn;
    *tail = fragment;
    tail = &fragment->NextFragment;
  }
  return item;
}

// One item of `clusters` clusters at `lcn`; clusters 0 gives an item with nothing on disk.
inline FileItem* MakeItemAt(uint64_t lcn, uint64_t clusters = 1) {
  if (clusters == 0) return MakeItem({});
  return MakeItem({{lcn, clusters}});
}

}  // namespace zorbinax::testing
