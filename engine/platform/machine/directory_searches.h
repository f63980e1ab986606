// The open directory searches of a volume backend: the entries one FindFirst collected, handed
// out one by one until FindClose. Handles come from the backend's own counter, which its open
// item handles share, so a search handle never equals an item handle.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/win_constants.h"
#include "engine/platform/platform.h"

namespace zorbinax {

class DirectorySearches {
 public:
  // Opens a search over entries and gives the first; ERROR_FILE_NOT_FOUND, with no handle
  // taken, when there are none.
  uint32_t Start(std::vector<FindData> entries, uint64_t* nextHandle, FindData* first,
                 uint64_t* search) {
    if (entries.empty()) return ZW_ERROR_FILE_NOT_FOUND;
    *first = entries[0];
    *search = (*nextHandle)++;
    searches_[*search] = {std::move(entries), 1};
    return ZW_ERROR_SUCCESS;
  }

  uint32_t Next(uint64_t search, FindData* data) {
    auto found = searches_.find(search);
    if (found == searches_.end()) return ZW_ERROR_INVALID_HANDLE;
    Search& s = found->second;
    if (s.next >= s.entries.size()) return ZW_ERROR_NO_MORE_FILES;
    *data = s.entries[s.next++];
    return ZW_ERROR_SUCCESS;
  }

  void Close(uint64_t search) { searches_.erase(search); }

 private:
  struct Search {
    std::vector<FindData> entries;
    size_t next = 0;
  };
  std::map<uint64_t, Search> searches_;
};

}  // namespace zorbinax
