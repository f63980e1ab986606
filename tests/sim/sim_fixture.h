// Small helpers for the simulated-volume tests: the control codes with Windows buffers, moves by
// path and directory listings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/sim/sim_volume.h"

namespace zorbinax::test {

// Sets just the flavour and the size; the other settings keep the defaults of SimVolumeConfig.
inline SimVolumeConfig SmallVolume(bool ntfs, uint64_t clusters = 4096) {
  SimVolumeConfig config;
  config.ntfs = ntfs;
  config.clusters = clusters;
  return config;
}

inline uint64_t OpenVolumeHandle(SimVolume& volume) {
  uint64_t handle = 0;
  // EXPECT is used because ASSERT cannot return from a function with a value. After a failure the
  // test goes on with a handle of 0. The caller closes the handle.
  EXPECT_EQ(volume.OpenVolume(&handle), 0u);
  return handle;
}

inline uint64_t OpenItemHandle(SimVolume& volume, std::u16string_view path) {
  uint64_t handle = 0;
  // Backup semantics lets directories be opened in the same way as files.
  uint32_t result = volume.OpenItem(path, ZW_FILE_READ_ATTRIBUTES, ZW_FILE_SHARE_READ,
                                    ZW_FILE_FLAG_BACKUP_SEMANTICS, &handle);
  EXPECT_EQ(result, 0u) << "open failed";
  return handle;
}

struct BitmapAnswer {
  uint32_t result = 0;
  uint32_t returned = 0;
  int64_t startingLcn = 0;
  int64_t bitmapSize = 0;
  std::vector<uint8_t> bytes;
};

// outputBytes includes the 16-byte header, so 24 leaves room for 8 bitmap bytes, or 64 clusters.
inline BitmapAnswer ReadBitmap(SimVolume& volume, int64_t start, uint32_t outputBytes) {
  uint64_t handle = OpenVolumeHandle(volume);
  StartingLcnInputBuffer input{start};
  // The filler differs from zero, so bytes that were never written do not pass for free clusters.
  std::vector<uint8_t> output(outputBytes, 0xEE);
  BitmapAnswer answer;
  answer.result = volume.Control(handle, ZW_FSCTL_GET_VOLUME_BITMAP, &input, sizeof(input),
                                 output.data(), outputBytes, &answer.returned);
  volume.Close(handle);
  // "More data" still comes with a filled buffer and is read like a success. After other errors
  // the fields keep their defaults.
  if (answer.result != 0 && answer.result != ZW_ERROR_MORE_DATA) return answer;
  std::memcpy(&answer.startingLcn, output.data(), 8);
  std::memcpy(&answer.bitmapSize, output.data() + 8, 8);
  // returned counts the header, so it must be at least 16 here or the range would run backwards.
  answer.bytes.assign(output.begin() + 16, output.begin() + answer.returned);
  return answer;
}

struct RetrievalAnswer {
  uint32_t result = 0;
  int64_t startingVcn = 0;
  std::vector<RetrievalPointerExtent> extents;
};

inline RetrievalAnswer ReadRetrieval(SimVolume& volume, std::u16string_view path, int64_t vcn,
                                     uint32_t maxExtents) {
  uint64_t handle = OpenItemHandle(volume, path);
  StartingVcnInputBuffer input{vcn};
  // The buffer holds exactly the header and maxExtents entries of 16 bytes, so a small maxExtents
  // makes a test meet "more data" on purpose.
  std::vector<uint8_t> output(16 + 16 * maxExtents);
  uint32_t returned = 0;
  RetrievalAnswer answer;
  answer.result = volume.Control(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &input, sizeof(input),
                                 output.data(), static_cast<uint32_t>(output.size()), &returned);
  volume.Close(handle);
  if (answer.result != 0 && answer.result != ZW_ERROR_MORE_DATA) return answer;
  uint32_t count = 0;
  // The count takes the first 4 bytes and the starting VCN begins at offset 8, with padding
  // between them.
  std::memcpy(&count, output.data(), 4);
  std::memcpy(&answer.startingVcn, output.data() + 8, 8);
  answer.extents.resize(count);
  // Entries are copied as raw bytes, which requires RetrievalPointerExtent to be exactly 16 bytes
  // in the layout of the Windows buffer.
  std::memcpy(answer.extents.data(), output.data() + 16, count * 16);
  EXPECT_EQ(returned, 16 + 16 * count);
  return answer;
}

inline uint32_t MoveClusters(SimVolume& volume, std::u16string_view path, int64_t vcn, int64_t lcn,
                             uint32_t count) {
  uint64_t item = 0;
  uint32_t opened = volume.OpenItem(path, ZW_FILE_READ_ATTRIBUTES, ZW_FILE_SHARE_READ,
                                    ZW_FILE_FLAG_BACKUP_SEMANTICS, &item);
  // An open error is returned as if it were the move's result. No request has been sent then, so
  // the volume's move counters and observer do not see it.
  if (opened != 0) return opened;
  uint64_t handle = OpenVolumeHandle(volume);
  MoveFileData data{};
  // The simulated handle is a number while the field has the type Windows gives it, so the bits
  // are copied instead of converted.
  std::memcpy(&data.FileHandle, &item, sizeof(item));
  data.StartingVcn = vcn;
  data.StartingLcn = lcn;
  data.ClusterCount = count;
  // The result is kept until both handles are closed, so a refused move leaves none open.
  uint32_t result =
      volume.Control(handle, ZW_FSCTL_MOVE_FILE, &data, sizeof(data), nullptr, 0, nullptr);
  volume.Close(handle);
  volume.Close(item);
  return result;
}

// The names a search returns, or the FindFirst error in *result.
inline std::vector<std::u16string> List(SimVolume& volume, std::u16string_view pattern,
                                        uint32_t* result = nullptr) {
  std::vector<std::u16string> names;
  FindData data;
  uint64_t search = 0;
  uint32_t first = volume.FindFirst(pattern, &data, &search);
  if (result) *result = first;
  // A failed first search has opened nothing, so there is no search to close.
  if (first != 0) return names;
  do {
    names.push_back(data.FileName);
  } while (volume.FindNext(search, &data) == 0);
  volume.FindClose(search);
  return names;
}

}  // namespace zorbinax::test
