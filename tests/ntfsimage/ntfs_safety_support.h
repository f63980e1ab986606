// What the NTFS safety tests share: image hashes and byte edits, the small image most of them
// start from, and a move cut short after some of its writes with the reopen that must finish it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ntfsimage/ntfs_fixture.h"

namespace zorbinax::test {

// The first free run of count clusters; -1 when there is none.
int64_t FreeRun(VolumeBackend& volume, uint64_t count);
void WriteBytes(const std::string& image, uint64_t offset, const std::string& bytes);

// Interleaved plain files, compressed ones in a compressed directory, a resident one and one of
// 300 fragments (an attribute list).
// encrypted: secret.bin carries the encrypted attribute (its data is not really encrypted, so
// the outside tools cannot read it).
void MakeSmallImage(const std::string& image, bool encrypted = false);

struct StoppedMove {
  std::u16string path;
  bool isDirectory;
  uint32_t clusters;
};

// Copies the pristine image and moves the item, the write after `budget` stopping the machine
// (budget -1: the whole move) with its first tornBytes on the disk; the number of writes made.
uint64_t MoveStopped(const std::string& pristine, const std::string& image, const StoppedMove& move,
                     int64_t budget, uint64_t tornBytes = 0);

// The next open after a stop may write, and finishes what the run left: the volume is
// consistent for ntfsresize and every file keeps its bytes. The number of records it redid.
size_t ReopenFinishesTheRun(const std::string& image,
                            const std::map<std::string, std::string>& hashes);

}  // namespace zorbinax::test
