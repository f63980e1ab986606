// NTFS moves whose MFT record write a stop tore: the next open that may write finishes the
// record from the run's redo copy only when that copy explains the tear, and never writes a
// stale copy over a later record.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "base/intent_record.h"
#include "base/utf.h"
#include "ntfsimage/ntfs_torn_support.h"

namespace zorbinax::test {
namespace {

// Every write of a move stopped after its first sector, among them each rewrite of an MFT record
// in place (torn: its sectors of two versions, which the library refuses to read): the next open
// finishes the record from the run's redo copy, frees what the run left, and every file keeps
// its bytes.
TEST(NtfsTornRecord, EveryWriteOfAMoveCanBeTorn) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string rich = dir.Path("rich.img"), small = dir.Path("small clusters.img");
  MakeTornRecordImage(rich);
  // With 512-byte clusters the intent record and a redo copy take clusters of their own.
  MakeEmptyNtfs(small, 16, 512);
  NtfsImageWriter(small).Interleaved({u"plain.bin", u"other.bin"}, 8, 4096);
  const std::string image = dir.Path("torn.img");
  struct Case {
    const std::string& pristine;
    StoppedMove move;  // clusters 0: all of them
  };
  // One record; the extension records of an attribute list; a directory's index allocation in
  // an ordinary record and in the root's, which the library needs to mount at all.
  const Case cases[] = {{rich, {u"plain.bin", false, 8}},
                        {rich, {u"listed.bin", false, 300}},
                        {rich, {u"many", true, 0}},
                        {rich, {u"", true, 0}},
                        {small, {u"plain.bin", false, 0}}};
  for (Case c : cases) {
    const auto hashes = NtfsHashes(c.pristine);
    {
      std::unique_ptr<NtfsVolume> volume = OpenNtfs(c.pristine, {.readOnly = true});
      const std::vector<Extent> extents = ExtentsOf(*volume, c.move.path, c.move.isDirectory);
      ASSERT_FALSE(extents.empty()) << ToUtf8(c.move.path) << " has no clusters";
      if (!c.move.clusters) c.move.clusters = uint32_t(extents.back().nextVcn);
    }
    const uint64_t writes = MoveStopped(c.pristine, image, c.move, -1);
    ASSERT_GT(writes, 3u);
    size_t redone = 0;
    for (uint64_t k = 0; k < writes; ++k) {
      SCOPED_TRACE(ToUtf8(c.move.path) + " torn at write " + std::to_string(k));
      MoveStopped(c.pristine, image, c.move, int64_t(k), 512);
      redone += ReopenFinishesTheRun(image, hashes);
    }
    EXPECT_GT(redone, 0u) << ToUtf8(c.move.path) << ": no record write was torn";
  }
}

// A torn record is written over only from an intact copy that explains the tear: a damaged copy
// (its write was cut short, so the record's had not begun) is ignored, and so is a record torn
// in some other way; the volume is then analysed read-only with the reason and not written. An
// open that may not write does not read the record from such a copy either.
TEST(NtfsTornRecord, OnlyAnIntactCopyThatExplainsTheTearIsWritten) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  PlainFileMove plain;
  const std::string& image = plain.image;
  const uint64_t record = plain.record;
  const int64_t tearing = plain.Tearing();
  ASSERT_GE(tearing, 0);
  struct Damage {
    const char* name;
    uint64_t offset;
    const char* reason;
  };
  const Damage damages[] = {
      {"the copy's image", IntentRecordOffset(image) + 512 + 100, "is torn"},
      {"the record's new sector", record + 100, "does not explain"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    MoveStopped(plain.pristine, image, plain.move, tearing, 512);
    ASSERT_TRUE(RecordIsTorn(image, record));
    WriteBytes(image, damage.offset, "damage");
    const std::string hash = FileHash(image);
    std::string message;
    std::unique_ptr<NtfsVolume> readOnly = OpenNtfs(image, {.readOnly = true}, &message);
    ASSERT_TRUE(readOnly) << message;
    const std::vector<ItemInfo> items = ListItems(*readOnly);
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const ItemInfo& item) {
      return item.path == u"plain.bin";
    })) << "not read from the copy";
    EXPECT_EQ(::testing::PrintToString(readOnly->RecoveryNotes()).find("copy of it"),
              std::string::npos);
    readOnly.reset();
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
    ASSERT_TRUE(volume) << message;
    EXPECT_NE(volume->WriteRefusal().find(damage.reason), std::string::npos)
        << volume->WriteRefusal();
    EXPECT_TRUE(volume->RedoneRecords().empty());
    EXPECT_GT(ListItems(*volume).size(), 3u) << "still analysed";
    volume.reset();
    EXPECT_EQ(FileHash(image), hash);
  }
}

// A power cut may bring a write's later sectors to the disk and not its first: the record's new
// second sector behind its old first one is finished from the copy too.
TEST(NtfsTornRecord, ARecordTornTheOtherWayRoundIsFinished) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  PlainFileMove plain;
  ASSERT_GE(plain.Tearing(), 0);
  const std::string copied = ReadAt(plain.image, IntentRecordOffset(plain.image) + 512, 1024);
  WriteBytes(plain.image, plain.record,
             ReadAt(plain.pristine, plain.record, 512) + copied.substr(512));
  ASSERT_TRUE(RecordIsTorn(plain.image, plain.record));
  EXPECT_EQ(ReopenFinishesTheRun(plain.image, NtfsHashes(plain.pristine)), 1u);
}

// A redo copy that outlives its record's whole write (the stop came before the copy's clearing)
// is never written over what another program made of that record since: neither over a whole
// record nor over one that program's own stop tore, though a sector of it still matches the copy.
TEST(NtfsTornRecord, AStaleCopyIsNeverWrittenOverALaterRecord) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  PlainFileMove plain;
  const std::string& image = plain.image;
  const uint64_t record = plain.record;
  // The stop after which the copy lies beside the record it made, whole.
  const int64_t stale = plain.FirstStopThat(0, [&] {
    const std::string area = ReadAt(image, IntentRecordOffset(image), 512 + 1024);
    RedoCopy copy;
    return DecodeRedoCopy(std::span(reinterpret_cast<const uint8_t*>(area.data()), area.size()),
                          &copy) &&
           ReadAt(image, record, 1024) == std::string(copy.image.begin(), copy.image.end());
  });
  ASSERT_GE(stale, 0);
  for (bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "the other program's write torn" : "the other program's write whole");
    MoveStopped(plain.pristine, image, plain.move, stale);
    const std::string ours = ReadAt(image, record, 1024);
    NtfsImageWriter(image).AddAttributes(u"plain.bin", ZW_FILE_ATTRIBUTE_HIDDEN);
    if (torn) WriteBytes(image, record + 512, ours.substr(512));
    const std::string theirs = ReadAt(image, record, 1024);
    ASSERT_NE(theirs, ours);
    ASSERT_EQ(RecordIsTorn(image, record), torn);
    const std::string hash = FileHash(image);
    std::string message;
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
    ASSERT_TRUE(volume) << message;
    EXPECT_TRUE(volume->RedoneRecords().empty());
    if (torn) {
      EXPECT_NE(volume->WriteRefusal().find("does not explain"), std::string::npos)
          << volume->WriteRefusal();
    } else {
      EXPECT_EQ(volume->WriteRefusal(), "");
    }
    volume.reset();
    EXPECT_TRUE(ReadAt(image, record, 1024) == theirs) << "the other program's record kept";
    if (torn) {
      EXPECT_EQ(FileHash(image), hash) << "nothing written";
    }
  }
}

}  // namespace
}  // namespace zorbinax::test
