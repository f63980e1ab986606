// $MFT read in large chunks by a few threads at once, ahead of the caller, so that the disk
// keeps several reads in flight while the caller parses the records of the chunks before.
//
// Contract:
//  1. Next() hands out the chunks in $MFT order, each of whole records, with the byte offset of
//     its first; a chunk stays valid until the next call to Next() or the reader's end.
//  2. A failed read ends the chunks at the one it hit: Next() returns false, Failed() is true.
//  3. The threads read the device through $MFT's runlist, which the constructor maps and copies,
//     so the library's own structures are only touched by the calling thread.
//     REQUIRES: nothing writes the volume while the reader lives; it joins its threads when
//     destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_library.h"

namespace zorbinax {

class MftChunkReader {
 public:
  explicit MftChunkReader(ntfs_volume* volume);
  ~MftChunkReader();
  MftChunkReader(const MftChunkReader&) = delete;
  MftChunkReader& operator=(const MftChunkReader&) = delete;

  bool Next(std::span<uint8_t>* chunk, s64* offset);
  bool Failed() const;

 private:
  struct Run {
    s64 vcn = 0;
    s64 lcn = 0;
    s64 length = 0;
  };
  struct Slot {
    std::vector<uint8_t> bytes;
    bool ready = false;
  };

  void ReadChunks();
  bool ReadChunk(size_t index, uint8_t* into) const;
  s64 ChunkOffset(size_t index) const;
  s64 ChunkLength(size_t index) const;

  ntfs_volume* volume_;
  std::vector<Run> runs_;
  s64 totalBytes_ = 0;
  s64 chunkBytes_ = 0;
  size_t chunkCount_ = 0;
  std::vector<Slot> slots_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  size_t claimed_ = 0;   // chunks a thread has started to read
  size_t released_ = 0;  // chunks the caller is done with
  bool handedOut_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zorbinax
