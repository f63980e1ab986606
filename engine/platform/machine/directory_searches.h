// The open directory searches of a volume backend: the entries one FindFirst collected, handed
// out one by one until FindClose, and the record building the backends share. Handles come from
// the backend's own counter, which its open item handles share, so a search handle never equals
// an item handle.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/win_constants.h"
#include "engine/platform/platform.h"

namespace zorbinax {

// Splits a FindFirstFile argument at its last backslash: the directory (empty: the root) and the
// pattern.
inline void SplitSearchPattern(ZStringView relativePattern, ZStringView* directory,
                               ZStringView* pattern) {
  const size_t cut = relativePattern.rfind(u'\\');
  *directory = cut == ZStringView::npos ? ZStringView() : relativePattern.substr(0, cut);
  *pattern = cut == ZStringView::npos ? relativePattern : relativePattern.substr(cut + 1);
}

class DirectorySearches {
 public:
  // Opens a search over the entries that matches(entry) accepts, in their order, each record
  // filled by describe(entry, FindData*) (which may move from the entry); as Start.
  template <typename Entries, typename Matches, typename Describe>
  uint32_t StartMatching(Entries& entries, Matches matches, Describe describe, uint64_t* nextHandle,
                         FindData* first, uint64_t* search) {
    std::vector<FindData> found;
    for (auto& entry : entries) {
      if (!matches(entry)) continue;
      describe(entry, &found.emplace_back());
    }
    return Start(std::move(found), nextHandle, first, search);
  }

  // Opens a search over entries and gives the first; ERROR_FILE_NOT_FOUND, with no handle
  // taken, when there are none.
  uint32_t Start(std::vector<FindData> entries, uint64_t* nextHandle, FindData* first,
                 uint64_t* search) {
    if (entries.empty()) return ZW_ERROR_FILE_NOT_FOUND;
    *first = std::move(entries[0]);
    *search = (*nextHandle)++;
    searches_[*search] = {std::move(entries), 1};
    return ZW_ERROR_SUCCESS;
  }

  uint32_t Next(uint64_t search, FindData* data) {
    auto found = searches_.find(search);
    if (found == searches_.end()) return ZW_ERROR_INVALID_HANDLE;
    Search& s = found->second;
    if (s.next >= s.entries.size()) return ZW_ERROR_NO_MORE_FILES;
    *data = std::move(s.entries[s.next++]);  // each entry is handed out once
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
