// Sector hashes of the change check.
#include "base/sector_witness.h"

#include <cassert>

namespace zorbinax {
namespace {

// FNV-1a: a change by another program is no attack on the hash, only an accident to see.
uint64_t HashOf(std::span<const uint8_t> bytes) {
  // The FNV-1a start value, which is also the hash of an empty span.
  uint64_t hash = 0xcbf29ce484222325ull;
  // The xor comes before the multiply, as FNV-1a requires; the unsigned product wraps modulo 2^64.
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

}  // namespace

void SectorWitness::Note(uint64_t offset, std::span<const uint8_t> bytes) {
  assert(offset % sectorBytes_ == 0);
  // With 512-byte sectors, 1100 bytes at offset 1024 note sectors 2 and 3, and the last 76 bytes
  // are left out.
  for (size_t at = 0; at + sectorBytes_ <= bytes.size(); at += sectorBytes_)
    hashes_[(offset + at) / sectorBytes_] = HashOf(bytes.subspan(at, sectorBytes_));
}

void SectorWitness::NoteCopy(uint64_t source, uint64_t target, uint64_t length) {
  assert(source % sectorBytes_ == 0 && target % sectorBytes_ == 0);
  for (uint64_t at = 0; at < length; at += sectorBytes_) {
    auto found = hashes_.find((source + at) / sectorBytes_);
    if (found == hashes_.end()) {
      // Nothing is known of the source, so the target's old hash must go: it describes overwritten
      // bytes, and a later Check would report the run's own copy as a change.
      hashes_.erase((target + at) / sectorBytes_);
    } else {
      hashes_[(target + at) / sectorBytes_] = found->second;
    }
  }
}

bool SectorWitness::Check(uint64_t offset, std::span<const uint8_t> bytes) {
  assert(offset % sectorBytes_ == 0);
  for (size_t at = 0; at + sectorBytes_ <= bytes.size(); at += sectorBytes_) {
    auto found = hashes_.find((offset + at) / sectorBytes_);
    if (found == hashes_.end() || found->second == HashOf(bytes.subspan(at, sectorBytes_)))
      continue;
    // A separate flag marks the first failure because offset 0 is a valid changed offset.
    if (!changed_) changedOffset_ = offset + at;
    changed_ = true;
    return false;
  }
  // The result covers this range alone; changed() still tells of an earlier failure.
  return true;
}

}  // namespace zorbinax
