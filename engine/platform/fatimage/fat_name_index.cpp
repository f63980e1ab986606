// The per-folder name index of the FAT backend; contract in fat_name_index.h.
#include "engine/platform/fatimage/fat_name_index.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/name_fold.h"
#include "engine/platform/fatimage/fat_names.h"

namespace zorbinax {
namespace {

// Folders with fewer children are searched linearly: an index would not pay.
constexpr size_t kIndexedChildren = 32;
// Folders whose indexes are kept per thread; the oldest one makes room.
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
  std::unordered_map<std::u16string, FatNode*> byName;
};

thread_local std::vector<std::unique_ptr<FolderIndex>> t_folders;
thread_local size_t t_nextEvicted = 0;

void Fill(FolderIndex& index, FatNode& directory) {
  index.directory = &directory;
  index.childrenData = directory.children.data();
  index.childrenCount = directory.children.size();
  index.byName.clear();
  // emplace keeps the first child of a name, as the linear search finds it.
  for (const auto& child : directory.children) {
    if (child->isDotEntry) continue;
    if (!child->longName.empty()) index.byName.emplace(Folded(child->longName), child.get());
    index.byName.emplace(Folded(child->shortName), child.get());
  }
}

FolderIndex& IndexOf(FatNode& directory) {
  for (auto& folder : t_folders) {
    if (folder->directory != &directory) continue;
    if (folder->childrenData != directory.children.data() ||
        folder->childrenCount != directory.children.size()) {
      Fill(*folder, directory);
    }
    return *folder;
  }
  if (t_folders.size() < kCachedFolders) {
    t_folders.push_back(std::make_unique<FolderIndex>());
    Fill(*t_folders.back(), directory);
    return *t_folders.back();
  }
  FolderIndex& evicted = *t_folders[t_nextEvicted];
  t_nextEvicted = (t_nextEvicted + 1) % kCachedFolders;
  Fill(evicted, directory);
  return evicted;
}

bool Names(const FatNode& node, const FatNode& directory, std::u16string_view name) {
  return node.parent == &directory && !node.isDotEntry &&
         (NamesEqualIgnoringCase(node.longName, name) ||
          NamesEqualIgnoringCase(node.shortName, name));
}

}  // namespace

FatNode* FindChildByName(FatNode& directory, std::u16string_view name) {
  if (directory.children.size() < kIndexedChildren) return FindChildLinearly(directory, name);
  FolderIndex& index = IndexOf(directory);
  auto found = index.byName.find(Folded(name));
  if (found != index.byName.end() && Names(*found->second, directory, name)) return found->second;
  FatNode* node = FindChildLinearly(directory, name);
  // The index missed what is there: it was left from an earlier tree; make it anew.
  if (node != nullptr) Fill(index, directory);
  return node;
}

}  // namespace zorbinax
