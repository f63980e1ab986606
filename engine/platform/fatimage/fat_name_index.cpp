// The per-folder name index of the FAT backend; contract in fat_name_index.h.
#include "engine/platform/fatimage/fat_name_index.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/name_fold.h"
#include "engine/platform/fatimage/fat_names.h"

namespace zorbinax {
namespace {

// Folders with fewer children are searched linearly: an index would not pay.
constexpr size_t kIndexedChildren = 32;
// Folders whose indexes are kept; the oldest one makes room.
constexpr size_t kCachedFolders = 64;

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = UpcaseNameUnit(unit);
  return folded;
}

FatNode* FindChildLinearly(FatNode& directory, std::u16string_view name) {
  for (const auto& child : directory.children) {
    if (child->isDotEntry) continue;
    if (NamesEqualIgnoringCase(child->longName, name) ||
        NamesEqualIgnoringCase(child->shortName, name))
      return child.get();
  }
  return nullptr;
}

struct FolderIndex {
  const FatNode* directory = nullptr;
  // What the children looked like when the index was made; a change makes it anew.
  const void* childrenData = nullptr;
  size_t childrenCount = 0;
  // Folded name -> place in the children list, so that an entry never points outside the list.
  std::unordered_map<std::u16string, size_t> byName;
};

// One cache for the process, under a lock, and never destroyed: a thread-local one crashed in
// its destructor when the engine thread ended under the Windows runtime, and a destroyed static
// could still be reached by an engine thread that outlives the program's exit.
struct FolderCache {
  std::mutex lock;
  std::vector<std::unique_ptr<FolderIndex>> folders;
  size_t nextEvicted = 0;
};

FolderCache& Cache() {
  static FolderCache* const cache = new FolderCache;
  return *cache;
}

void Fill(FolderIndex& index, FatNode& directory) {
  index.directory = &directory;
  index.childrenData = directory.children.data();
  index.childrenCount = directory.children.size();
  index.byName.clear();
  // emplace keeps the first child of a name, as the linear search finds it.
  for (size_t i = 0; i < directory.children.size(); ++i) {
    const FatNode& child = *directory.children[i];
    if (child.isDotEntry) continue;
    if (!child.longName.empty()) index.byName.emplace(Folded(child.longName), i);
    index.byName.emplace(Folded(child.shortName), i);
  }
}

// REQUIRES: the cache's lock is held.
FolderIndex& IndexOf(FolderCache& cache, FatNode& directory) {
  for (auto& folder : cache.folders) {
    if (folder->directory != &directory) continue;
    if (folder->childrenData != directory.children.data() ||
        folder->childrenCount != directory.children.size()) {
      Fill(*folder, directory);
    }
    return *folder;
  }
  if (cache.folders.size() < kCachedFolders) {
    cache.folders.push_back(std::make_unique<FolderIndex>());
    Fill(*cache.folders.back(), directory);
    return *cache.folders.back();
  }
  FolderIndex& evicted = *cache.folders[cache.nextEvicted];
  cache.nextEvicted = (cache.nextEvicted + 1) % kCachedFolders;
  Fill(evicted, directory);
  return evicted;
}

bool Names(const FatNode& node, std::u16string_view name) {
  return !node.isDotEntry && (NamesEqualIgnoringCase(node.longName, name) ||
                              NamesEqualIgnoringCase(node.shortName, name));
}

}  // namespace

FatNode* FindChildByName(FatNode& directory, std::u16string_view name) {
  if (directory.children.size() < kIndexedChildren) return FindChildLinearly(directory, name);
  FolderCache& cache = Cache();
  std::lock_guard<std::mutex> held(cache.lock);
  FolderIndex& index = IndexOf(cache, directory);
  auto found = index.byName.find(Folded(name));
  if (found != index.byName.end() && found->second < directory.children.size()) {
    FatNode* node = directory.children[found->second].get();
    if (Names(*node, name)) return node;
  }
  FatNode* linear = FindChildLinearly(directory, name);
  // The index missed what is there: it was left from an earlier tree; make it anew.
  if (linear != nullptr) Fill(index, directory);
  return linear;
}

}  // namespace zorbinax
