// Opening items and searching directories on a simulated volume, with Windows' answers: locked
// files, directories needing backup semantics, metafiles found by name but never listed, and
// NTFS (sorted) or FAT (creation order) listings.
#include <algorithm>

#include "engine/platform/sim/sim_names.h"
#include "engine/platform/sim/sim_state.h"

namespace zorbinax {

namespace {

// Windows reports NORMAL for a file without any other attribute.
uint32_t ReportedAttributes(const SimItem& item) {
  return item.attributes == 0 ? ZW_FILE_ATTRIBUTE_NORMAL : item.attributes;
}

// Every Windows file record (by handle, by path, search entry) carries these fields.
template <typename Record>
void FillAttributesAndTimes(const SimItem& item, Record* record) {
  record->FileAttributes = ReportedAttributes(item);
  record->CreationTime = item.times.created;
  record->LastAccessTime = item.times.accessed;
  record->LastWriteTime = item.times.written;
}

// FindData and FileAttributeData also share the split size.
template <typename Record>
void FillAttributeFields(const SimItem& item, Record* record) {
  FillAttributesAndTimes(item, record);
  record->FileSizeHigh = static_cast<uint32_t>(item.byteSize >> 32);
  record->FileSizeLow = static_cast<uint32_t>(item.byteSize);
}

}  // namespace

uint32_t SimVolume::OpenVolume(uint64_t* handle) {
  uint64_t id = state_->nextHandle++;
  state_->handles[id] = SimOpenHandle{true, kNoSimItem};
  *handle = id;
  return ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::OpenItem(ZStringView relativePath, uint32_t, uint32_t,
                             uint32_t flagsAndAttributes, uint64_t* handle) {
  State& state = *state_;
  std::u16string upperPath = state.HasPathFaults() ? SimUpcase(relativePath) : std::u16string();
  if (const SimFault* fault = state.NextFault(SimFaultPoint::Open, upperPath)) {
    if (fault->kind == SimFaultKind::FailWithError) return fault->error;
    if (fault->kind == SimFaultKind::DeleteBeforeOpen) {
      SimItemId doomed = state.Lookup(relativePath);
      if (doomed != kNoSimItem && doomed != 0) state.Remove(doomed, true);
    }
  }
  bool parentFound = false;
  SimItemId id = state.Lookup(relativePath, &parentFound);
  if (id == kNoSimItem) return parentFound ? ZW_ERROR_FILE_NOT_FOUND : ZW_ERROR_PATH_NOT_FOUND;
  const SimItem& item = state.items[id];
  if (item.locked) return ZW_ERROR_SHARING_VIOLATION;
  if (item.isDirectory && !(flagsAndAttributes & ZW_FILE_FLAG_BACKUP_SEMANTICS)) {
    return ZW_ERROR_ACCESS_DENIED;
  }
  uint64_t number = state.nextHandle++;
  state.handles[number] = SimOpenHandle{false, id};
  *handle = number;
  return ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::Close(uint64_t handle) {
  return state_->handles.erase(handle) ? ZW_ERROR_SUCCESS : ZW_ERROR_INVALID_HANDLE;
}

uint32_t SimVolume::Flush(uint64_t handle) {
  return state_->handles.count(handle) ? ZW_ERROR_SUCCESS : ZW_ERROR_INVALID_HANDLE;
}

uint32_t SimVolume::Information(uint64_t handle, ByHandleFileInformation* info) {
  auto it = state_->handles.find(handle);
  if (it == state_->handles.end()) return ZW_ERROR_INVALID_HANDLE;
  if (it->second.volume) return ZW_ERROR_INVALID_PARAMETER;
  const SimItem& item = state_->items[it->second.item];
  if (!item.present) return ZW_ERROR_ACCESS_DENIED;  // deleted while open: "delete pending"
  FillAttributesAndTimes(item, info);
  info->FileSize = item.byteSize;
  return ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::Attributes(ZStringView relativePath, FileAttributeData* data) {
  bool parentFound = false;
  SimItemId id = state_->Lookup(relativePath, &parentFound);
  if (id == kNoSimItem) return parentFound ? ZW_ERROR_FILE_NOT_FOUND : ZW_ERROR_PATH_NOT_FOUND;
  FillAttributeFields(state_->items[id], data);
  return ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::FindFirst(ZStringView relativePattern, FindData* data, uint64_t* search) {
  State& state = *state_;
  size_t slash = relativePattern.rfind(u'\\');
  ZStringView directoryPath =
      slash == ZStringView::npos ? ZStringView() : relativePattern.substr(0, slash);
  ZStringView pattern =
      slash == ZStringView::npos ? relativePattern : relativePattern.substr(slash + 1);
  SimItemId directoryId = state.Lookup(directoryPath);
  if (directoryId == kNoSimItem || !state.items[directoryId].isDirectory) {
    return ZW_ERROR_PATH_NOT_FOUND;
  }
  const SimItem& directory = state.items[directoryId];
  // Metafile directories ($Extend) cannot be listed.
  if (directory.metafile) return ZW_ERROR_ACCESS_DENIED;
  if (pattern.empty()) return ZW_ERROR_FILE_NOT_FOUND;

  SimSearch found;
  std::u16string upperPattern = SimUpcase(pattern);
  if (directoryId != 0) {
    for (const char16_t* dot : {u".", u".."}) {
      if (SimMatchPattern(dot, upperPattern)) {
        found.entries.push_back({dot[1] ? directory.parent : directoryId, dot});
      }
    }
  }
  if (!SimHasWildcards(pattern)) {
    // A plain name is one index lookup; NTFS keeps metafiles out of every enumeration, even
    // one by name (they open by name all the same).
    SimItemId child = state.ChildNamed(directoryId, pattern);
    if (child != kNoSimItem && !state.items[child].metafile) found.entries.push_back({child});
  } else {
    // NTFS indexes hold names in upper-case order (the byName index, less the metafiles), FAT
    // directories in creation order.
    const bool everything = SimMatchesEverything(upperPattern);
    for (SimItemId child : state.config.ntfs ? directory.byName : directory.children) {
      const SimItem& item = state.items[child];
      if (item.metafile) continue;
      if (everything || SimMatchPattern(SimUpcase(item.name), upperPattern)) {
        found.entries.push_back({child});
      }
    }
  }
  if (found.entries.empty()) return ZW_ERROR_FILE_NOT_FOUND;

  uint64_t number = state.nextSearch++;
  state.searches[number] = std::move(found);
  uint32_t result = FindNext(number, data);
  if (result != ZW_ERROR_SUCCESS) {
    state.searches.erase(number);
    return ZW_ERROR_FILE_NOT_FOUND;
  }
  *search = number;
  return ZW_ERROR_SUCCESS;
}

uint32_t SimVolume::FindNext(uint64_t search, FindData* data) {
  auto it = state_->searches.find(search);
  if (it == state_->searches.end()) return ZW_ERROR_INVALID_HANDLE;
  SimSearch& open = it->second;
  // Items deleted since the search began are no longer listed.
  while (open.next < open.entries.size()) {
    const SimSearchEntry& entry = open.entries[open.next++];
    const SimItem& item = state_->items[entry.item];
    if (!item.present) continue;
    FillAttributeFields(item, data);
    data->FileName = entry.dotName ? std::u16string(entry.dotName) : item.name;
    return ZW_ERROR_SUCCESS;
  }
  return ZW_ERROR_NO_MORE_FILES;
}

void SimVolume::FindClose(uint64_t search) {
  state_->searches.erase(search);
}

}  // namespace zorbinax
