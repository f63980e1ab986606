// A ring of large buffers: each thread claims the next chunk whose buffer the caller has given
// back and reads it; the caller takes them in order. A virtual or solid-state disk reads several
// requests in flight much faster than one stream, so a cold $MFT costs about its read alone.
#include "engine/platform/ntfsimage/ntfs_mft_reader.h"

#include <algorithm>

namespace zorbinax {
namespace {

constexpr s64 kChunkBytes = 4 << 20;
constexpr size_t kSlots = 8;
constexpr size_t kThreads = 4;

}  // namespace

MftChunkReader::MftChunkReader(ntfs_volume* volume) : volume_(volume), slots_(kSlots) {
  ntfs_attr* mft = volume->mft_na;
  const s64 recordBytes = volume->mft_record_size;
  totalBytes_ = mft->initialized_size / recordBytes * recordBytes;
  chunkBytes_ = std::max(kChunkBytes / recordBytes, s64(1)) * recordBytes;
  chunkCount_ = size_t((totalBytes_ + chunkBytes_ - 1) / chunkBytes_);
  if (ntfs_attr_map_whole_runlist(mft) != 0 || mft->rl == nullptr) {
    failed_ = true;
    return;
  }
  for (const runlist_element* run = mft->rl; run->length != 0; ++run)
    runs_.push_back({run->vcn, run->lcn, run->length});
  for (size_t i = 0; i < std::min(kThreads, chunkCount_); ++i)
    threads_.emplace_back([this] { ReadChunks(); });
}

MftChunkReader::~MftChunkReader() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

s64 MftChunkReader::ChunkOffset(size_t index) const {
  return s64(index) * chunkBytes_;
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
  for (;;) {
    size_t index = 0;
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] {
        return stopping_ || failed_ || claimed_ == chunkCount_ || claimed_ - released_ < kSlots;
      });
      if (stopping_ || failed_ || claimed_ == chunkCount_) return;
      index = claimed_++;
      slot = &slots_[index % kSlots];
    }
    // The slot is this thread's alone until it is marked ready.
    slot->bytes.resize(size_t(chunkBytes_));
    const bool read = ReadChunk(index, slot->bytes.data());
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (read) {
        slot->ready = true;
      } else {
        failed_ = true;
      }
    }
    changed_.notify_all();
  }
}

bool MftChunkReader::Next(std::span<uint8_t>* chunk, s64* offset) {
  std::unique_lock<std::mutex> guard(lock_);
  if (handedOut_) {
    slots_[released_ % kSlots].ready = false;
    ++released_;
    handedOut_ = false;
    changed_.notify_all();
  }
  if (released_ == chunkCount_) return false;
  Slot& slot = slots_[released_ % kSlots];
  changed_.wait(guard, [this, &slot] { return slot.ready || failed_; });
  if (!slot.ready) return false;
  *chunk = std::span<uint8_t>(slot.bytes.data(), size_t(ChunkLength(released_)));
  *offset = ChunkOffset(released_);
  handedOut_ = true;
  return true;
}

bool MftChunkReader::Failed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failed_;
}

}  // namespace zorbinax
