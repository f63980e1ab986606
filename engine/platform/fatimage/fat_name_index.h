// Finding a child of a FAT directory by name, through an index of folded names per directory, so
// that opening every entry of a large folder is not quadratic in the folder's size.
//
// Contract: the answer is exactly that of a linear search in child order (the first child that
// is not a dot entry whose long or short name equals the name without regard to case). Indexes
// are a process-wide cache of the folders used last, under a lock. An index names children by their
// place in the folder's list and every answer is checked against the child at that place, and a
// name it does not know is looked for linearly, so an index left from another tree costs time but
// never gives a node outside the folder or without that name. (Only a damaged folder holding one
// name twice could then be answered with its later holder.)
#pragma once

#include <string_view>

#include "engine/platform/fatimage/fat_tree.h"

namespace zorbinax {

// REQUIRES: `directory` is a directory node.
FatNode* FindChildByName(FatNode& directory, std::u16string_view name);

}  // namespace zorbinax
