// Each thread claims the next chunk, reads it into a buffer of its own and parses it; the caller
// takes the chunks in order. A virtual or solid-state disk serves several requests in flight
// faster than one stream, and the parse, the costliest part of a warm pass, is shared out.
#include "engine/platform/ntfsimage/ntfs_mft_reader.h"

#include <algorithm>

namespace zorbinax {
namespace {

constexpr size_t kThreads = 4;
// Parsed chunks waiting for the caller hold their findings: this bounds them.
constexpr size_t kChunksAhead = 16;

}  // namespace

MftChunkReader::MftChunkReader(ntfs_volume* volume, s64 chunkBytes) : volume_(volume) {
  ntfs_attr* mft = volume->mft_na;
  const s64 recordBytes = volume->mft_record_size;
  totalBytes_ = mft->initialized_size / recordBytes * recordBytes;
  chunkBytes_ = std::max(chunkBytes / recordBytes, s64(1)) * recordBytes;
  chunkCount_ = size_t((totalBytes_ + chunkBytes_ - 1) / chunkBytes_);
  parsed_.assign(chunkCount_, false);
  if (ntfs_attr_map_whole_runlist(mft) != 0 || mft->rl == nullptr) {
    failed_ = true;
    return;
  }
  for (const runlist_element* run = mft->rl; run->length != 0; ++run)
    runs_.push_back({run->vcn, run->lcn, run->length});
}

MftChunkReader::~MftChunkReader() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void MftChunkReader::Start(ChunkParser parse) {
  parse_ = std::move(parse);
  if (failed_) return;
  for (size_t i = 0; i < std::min(kThreads, chunkCount_); ++i)
    threads_.emplace_back([this] { ReadChunks(); });
}

s64 MftChunkReader::ChunkLength(size_t index) const {
  return std::min(chunkBytes_, totalBytes_ - ChunkOffset(index));
}

// Through the runs that hold the chunk's bytes; a hole or an unmapped run in $MFT is damage.
bool MftChunkReader::ReadChunk(size_t index, uint8_t* into) const {
  const uint32_t clusterBits = volume_->cluster_size_bits;
  s64 offset = ChunkOffset(index);
  s64 left = ChunkLength(index);
  auto run = std::upper_bound(runs_.begin(), runs_.end(), offset >> clusterBits,
                              [](s64 vcn, const Run& r) { return vcn < r.vcn; });
  if (run == runs_.begin()) return false;
  for (--run; left > 0; ++run) {
    if (run == runs_.end() || run->lcn < 0) return false;
    const s64 runEnd = (run->vcn + run->length) << clusterBits;
    const s64 take = std::min(left, runEnd - offset);
    const s64 at = (run->lcn << clusterBits) + (offset - (run->vcn << clusterBits));
    if (ntfs_pread(volume_->dev, at, take, into) != take) return false;
    into += take;
    offset += take;
    left -= take;
  }
  return true;
}

void MftChunkReader::ReadChunks() {
  std::vector<uint8_t> buffer(static_cast<size_t>(chunkBytes_));
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] {
        return stopping_ || failed_ || claimed_ == chunkCount_ || claimed_ - taken_ < kChunksAhead;
      });
      if (stopping_ || failed_ || claimed_ == chunkCount_) return;
      index = claimed_++;
    }
    const bool read = ReadChunk(index, buffer.data());
    if (read)
      parse_(index, ChunkOffset(index), std::span(buffer.data(), size_t(ChunkLength(index))));
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (read) {
        parsed_[index] = true;
      } else {
        failed_ = true;
      }
    }
    changed_.notify_all();
  }
}

bool MftChunkReader::Next(size_t* chunk) {
  std::unique_lock<std::mutex> guard(lock_);
  if (handedOut_) {
    ++taken_;
    handedOut_ = false;
    changed_.notify_all();
  }
  if (taken_ == chunkCount_) return false;
  changed_.wait(guard, [this] { return parsed_[taken_] || failed_; });
  if (!parsed_[taken_]) return false;
  *chunk = taken_;
  handedOut_ = true;
  return true;
}

bool MftChunkReader::Failed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failed_;
}

}  // namespace zorbinax
