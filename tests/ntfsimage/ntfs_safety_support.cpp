// What the NTFS safety tests share (ntfs_safety_support.h).
#include "ntfsimage/ntfs_safety_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace zorbinax::test {

// Builds and edits NTFS test images and plays a machine stopping mid-move. MoveStopped works on a
// new copy of a pristine image under a write budget, with FreeRun finding room for the target.
// ReopenFinishesTheRun then opens that copy for writing and compares its files with hashes taken
// earlier.
int64_t FreeRun(VolumeBackend& volume, uint64_t count) {
  std::vector<bool> used = Bitmap(volume);
  uint64_t run = 0;
  for (size_t lcn = 0; lcn < used.size(); ++lcn) {
    run = used[lcn] ? 0 : run + 1;
    // lcn is the run's last cluster: a run of 3 completed at lcn 9 starts at 9 + 1 - 3 = 7.
    if (run == count) return int64_t(lcn + 1 - count);
  }
  return -1;
}

void WriteBytes(const std::string& image, uint64_t offset, const std::string& bytes) {
  // Opening with both in and out keeps the existing contents; out alone would empty the image.
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(offset));
  file.write(bytes.data(), std::streamsize(bytes.size()));
}

void MakeSmallImage(const std::string& image, bool encrypted) {
  MakeEmptyNtfs(image, 16);
  NtfsImageWriter writer(image);
  // Made before its files, which take their compression from it.
  writer.Directory(u"packed", true);
  writer.Interleaved({u"plain.bin", u"other.bin", u"third.bin"}, 8, 4096);
  writer.Interleaved({u"packed\\text.txt", u"packed\\more.txt"}, 3, 96 * 1024, true);
  writer.File(u"tiny.txt", "resident");
  writer.Interleaved({u"listed.bin", u"filler 1", u"filler 2", u"filler 3"}, 300, 4096);
  for (const char16_t* filler : {u"filler 1", u"filler 2", u"filler 3"}) writer.Delete(filler);
  if (!encrypted) return;
  writer.File(u"secret.bin", TestBytes(20000, 3));
  writer.AddAttributes(u"secret.bin", ZW_FILE_ATTRIBUTE_ENCRYPTED);
}

uint64_t MoveStopped(const std::string& pristine, const std::string& image, const StoppedMove& move,
                     int64_t budget, uint64_t tornBytes) {
  std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
  if (!volume) return 0;
  // The 16 spare clusters pay for rounding up to a multiple of 16: for 8 clusters and a free run
  // from 1001 to 1024, the target is 1008 to 1015.
  const int64_t target = (FreeRun(*volume, move.clusters + 16) + 15) / 16 * 16;
  volume->device().SetWriteBudget(budget);
  volume->device().SetTornWrite(tornBytes);
  const uint32_t moved = MoveItem(*volume, move.path, move.isDirectory, 0, target, move.clusters);
  // A write fault is accepted only when a budget was set; an uncut move must succeed.
  EXPECT_TRUE(moved == 0 || (budget >= 0 && moved == ZW_ERROR_WRITE_FAULT)) << moved;
  return volume->device().writeCount();
}

size_t ReopenFinishesTheRun(const std::string& image,
                            const std::map<std::string, std::string>& hashes) {
  std::string message;
  std::unique_ptr<NtfsVolume> reopened = OpenNtfs(image, {}, &message);
  EXPECT_TRUE(reopened) << message;
  // A function that returns a value cannot use ASSERT, so a failed open leaves by hand.
  if (!reopened) return 0;
  EXPECT_EQ(reopened->WriteRefusal(), "");
  const size_t redone = reopened->RedoneRecords().size();
  // Each record finished from its copy is told to the user.
  for (uint64_t record : reopened->RedoneRecords()) {
    const std::string told = "inside the write of MFT record " + std::to_string(record);
    const std::vector<std::string> notes = reopened->RecoveryNotes();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
      return note.find(told) != std::string::npos;
    })) << told;
  }
  // Closed first, so that the outside tools can read the image.
  reopened.reset();
  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_EQ(NtfsHashes(image), hashes);
  return redone;
}

}  // namespace zorbinax::test
