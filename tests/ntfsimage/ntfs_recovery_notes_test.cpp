// The open that frees what a stopped run left, or mends the copy of $MFT's record 0 that a
// stopped move of $MFT left, says what it did, with the run's start; a clean open says nothing,
// and a dry run says that it wrote nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ntfsimage/ntfs_fixture.h"

namespace zorbinax::test {
namespace {

constexpr uint32_t kMoved = 8;  // clusters of plain.bin

// A copy of pristine with plain.bin's move stopped after `writes` writes (the record, its bit,
// the data, the target bits: the run leaves its record and the target).
void StopMoveOnCopy(const std::string& pristine, const std::string& image, int64_t writes) {
  std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
  ASSERT_TRUE(volume);
  const std::vector<bool> used = Bitmap(*volume);
  auto target = used.begin() + std::ptrdiff_t(used.size() / 2);
  while (std::find(target, target + kMoved, true) != target + kMoved) ++target;
  volume->device().SetWriteBudget(writes);
  EXPECT_EQ(MoveItem(*volume, u"plain.bin", false, 0, target - used.begin(), kMoved),
            ZW_ERROR_WRITE_FAULT);
}

// What a stop between the two writes of record 0 leaves: the mirror's copy maps $MFT's first
// run one cluster off (a byte inside a sector, so the fixups stay valid).
void ShiftMirrorsMftRun(const std::string& image) {
  uint64_t mirror = 0;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
    ASSERT_TRUE(volume);
    mirror = uint64_t(ExtentsOf(*volume, u"$MftMirr", false).at(0).lcn) * 4096;
  }
  const uint64_t pairs = MappingPairsOffset(image, mirror);
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  char header = 0, lcn = 0;
  file.seekg(std::streamoff(pairs)).read(&header, 1);
  const uint64_t at = pairs + 1 + (uint8_t(header) & 0x0F);
  ASSERT_LT(at % 512, 510u);
  file.seekg(std::streamoff(at)).read(&lcn, 1);
  file.seekp(std::streamoff(at)).put(char(lcn + 1));
}

// What a stop inside the write of one copy of record 0 leaves: sectors of both versions, so
// that they no longer all end in the update sequence number (changed here).
void TearRecordZero(const std::string& image, const std::u16string& copy) {
  uint64_t record = 0;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
    ASSERT_TRUE(volume);
    record = uint64_t(ExtentsOf(*volume, copy, false).at(0).lcn) * 4096;
  }
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  char offset[2] = {}, number = 0;
  file.seekg(std::streamoff(record + 4)).read(offset, 2);
  const uint64_t at = record + (uint8_t(offset[0]) | uint8_t(offset[1]) << 8);
  file.seekg(std::streamoff(at)).read(&number, 1);
  file.seekp(std::streamoff(at)).put(char(number + 1));
}

void TearMirrorsRecordZero(const std::string& image) {
  TearRecordZero(image, u"$MftMirr");
}

void TearMftsRecordZero(const std::string& image) {
  TearRecordZero(image, u"$Mft");
}

TEST(NtfsRecoveryNotes, TheOpenThatPutsAStoppedRunRightSaysWhatItDid) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img"), image = dir.Path("cut.img");
  MakeEmptyNtfs(pristine, 8);
  NtfsImageWriter(pristine).Interleaved({u"plain.bin", u"other.bin"}, kMoved, 4096);
  EXPECT_EQ(OpenNtfs(pristine)->RecoveryNotes(), std::vector<std::string>()) << "a clean open";

  const std::string freed =
      " had left 9 clusters marked in use that no file holds (its own "
      "record, and the copy or old place of its unfinished move); ";
  const std::string mended =
      " stopped inside a move of $MFT and left the copy of $MFT's record 0 in $MFTMirr ";
  struct Case {
    const char* name;
    void (*leaveRecordZero)(const std::string& image);  // null: record 0 untouched
    std::vector<std::string> notes;                     // after the run's name
  };
  for (const Case& c :
       {Case{"a move's target left", nullptr, {freed + "they were freed"}},
        Case{"and record 0's mirror copy left out of date",
             ShiftMirrorsMftRun,
             {mended + "out of date; it was rewritten from $MFT", freed + "they were freed"}},
        Case{"and record 0's mirror copy torn",
             TearMirrorsRecordZero,
             {mended + "torn; it was rewritten from $MFT", freed + "they were freed"}},
        Case{"and $MFT's record 0 torn",
             TearMftsRecordZero,
             {" stopped inside a move of $MFT and left $MFT's record 0 torn; it was rewritten "
              "from $MFTMirr",
              freed + "they were freed"}}}) {
    SCOPED_TRACE(c.name);
    const uint64_t startMs = NowMs();
    StopMoveOnCopy(pristine, image, 4);
    const uint64_t endMs = NowMs();
    if (c.leaveRecordZero) c.leaveRecordZero(image);

    const std::string hash = FileHash(image);
    const std::vector<std::string> dry = OpenNtfs(image, {.dryRun = true})->RecoveryNotes();
    EXPECT_EQ(FileHash(image), hash);
    ASSERT_EQ(dry.size(), c.notes.size());
    EXPECT_NE(dry.back().find("; this dry run takes them as free but writes nothing"),
              std::string::npos)
        << dry.back();

    std::vector<std::string> told;
    for (const std::string& note : OpenNtfs(image)->RecoveryNotes())
      told.push_back(AfterRunName(note, startMs, endMs));
    EXPECT_EQ(told, c.notes);
    EXPECT_EQ(NtfsResizeCheck(image), 0);
    EXPECT_EQ(OpenNtfs(image)->RecoveryNotes(), std::vector<std::string>()) << "told twice";
  }
}

}  // namespace
}  // namespace zorbinax::test
