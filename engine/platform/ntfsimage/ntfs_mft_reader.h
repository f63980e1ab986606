// $MFT read in large chunks by a few threads at once, each chunk parsed on the thread that read
// it, so that the disk keeps several reads in flight and the parse of one chunk overlaps the
// reads of the next ones.
//
// Contract:
//  1. Start(parse) calls parse(chunk, offset, bytes) once per chunk, on the reading threads, in
//     no set order; a chunk is whole records, offset the byte offset of its first in $MFT, and
//     the bytes are the parser's to change until it returns.
//  2. Next() hands out the chunk numbers in order, each once its parse has returned; a few
//     chunks at most are parsed ahead of the last one handed out.
//  3. A failed read ends the chunks at the one it hit: Next() returns false, Failed() is true.
//  4. The threads read the device through $MFT's runlist, which the constructor maps and copies,
//     so the library's own structures are changed only by the calling thread; the threads and
//     their parser only read them (the device, the upper-case table).
//     REQUIRES: nothing writes the volume or the device's state while the reader lives (the
//     device is not watching a move, ntfs_device_io.h item 4: its notes of the sectors read are
//     not safe from several threads); it joins its threads when destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/platform/ntfsimage/ntfs_library.h"

namespace zorbinax {

// Large enough that each read is efficient, small enough that a few in flight cost little memory.
constexpr s64 kMftChunkBytes = 4 << 20;

class MftChunkReader {
 public:
  using ChunkParser = std::function<void(size_t chunk, s64 offset, std::span<uint8_t> bytes)>;

  // chunkBytes is rounded down to whole records (at least one).
  MftChunkReader(ntfs_volume* volume, s64 chunkBytes);
  ~MftChunkReader();
  MftChunkReader(const MftChunkReader&) = delete;
  MftChunkReader& operator=(const MftChunkReader&) = delete;

  size_t ChunkCount() const { return chunkCount_; }
  void Start(ChunkParser parse);
  bool Next(size_t* chunk);
  bool Failed() const;

 private:
  struct Run {
    s64 vcn = 0;
    s64 lcn = 0;
    s64 length = 0;
  };

  void ReadChunks();
  bool ReadChunk(size_t index, uint8_t* into) const;
  s64 ChunkOffset(size_t index) const { return s64(index) * chunkBytes_; }
  s64 ChunkLength(size_t index) const;

  ntfs_volume* volume_;
  std::vector<Run> runs_;
  s64 totalBytes_ = 0;
  s64 chunkBytes_ = 0;
  size_t chunkCount_ = 0;
  ChunkParser parse_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> parsed_;
  size_t claimed_ = 0;  // chunks a thread has started on
  size_t taken_ = 0;    // chunks the caller is done with
  bool handedOut_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zorbinax
