// What the torn-record tests share: the image a torn record write is made on, raw looks at a
// record and at the run's intent record, and the search for the stop of a move that tears.
#pragma once

#include <cstdint>
#include <string>

#include "ntfsimage/ntfs_safety_support.h"

namespace zorbinax::test {

// A small image with a plain file, an attribute-list file, a directory with an index
// allocation of its own ("many") and the root's.
void MakeTornRecordImage(const std::string& image);

std::string ReadAt(const std::string& image, uint64_t offset, size_t length);
// Whether the (1 KiB) MFT record at byte offset fails its fixups.
bool RecordIsTorn(const std::string& image, uint64_t offset);
// The byte offset of the run's intent record: the cluster that starts with its mark.
uint64_t IntentRecordOffset(const std::string& image);

// The first k for which the move stopped after k writes (the next one torn after tornBytes)
// leaves holds() true, with the image left so; -1 when none does.
template <typename Holds>
int64_t FirstStopThat(const std::string& pristine, const std::string& image,
                      const StoppedMove& move, uint64_t tornBytes, Holds holds) {
  const uint64_t writes = MoveStopped(pristine, image, move, -1);
  for (uint64_t k = 0; k < writes; ++k) {
    MoveStopped(pristine, image, move, int64_t(k), tornBytes);
    if (holds()) return int64_t(k);
  }
  return -1;
}

// A move of the plain file on the torn-record image, and where its record lies.
struct PlainFileMove {
  ScratchDir dir;
  std::string pristine = dir.Path("pristine.img");
  std::string image = dir.Path("torn.img");
  StoppedMove move{u"plain.bin", false, 8};
  uint64_t record = 0;

  PlainFileMove();
  template <typename Holds>
  int64_t FirstStopThat(uint64_t tornBytes, Holds holds) {
    return zorbinax::test::FirstStopThat(pristine, image, move, tornBytes, holds);
  }
  // The stop that tears the record's write after its first sector.
  int64_t Tearing() {
    return FirstStopThat(512, [this] { return RecordIsTorn(image, record); });
  }
};

}  // namespace zorbinax::test
