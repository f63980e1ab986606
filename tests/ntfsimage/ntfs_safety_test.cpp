// Safety of the NTFS backend: Windows' move refusals, volumes that must not be written (analysed
// read-only with the reason and not a byte written), the exclusive lock, and moves cut short
// after any of their writes (torn record writes: ntfs_torn_record_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf.h"
#include "ntfsimage/ntfs_safety_support.h"

namespace zorbinax::test {
namespace {

int64_t FirstLcn(const std::string& image, const std::u16string& path) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  std::vector<Extent> extents = volume ? ExtentsOf(*volume, path, false) : std::vector<Extent>();
  return extents.empty() ? -1 : extents[0].lcn;
}

// Turns one bit of $Bitmap around, behind the file system's back.
void FlipBitmapBit(const std::string& image, int64_t lcn) {
  const uint64_t at = uint64_t(FirstLcn(image, u"$Bitmap")) * 4096 + uint64_t(lcn / 8);
  char byte = 0;
  std::ifstream(image, std::ios::binary).seekg(std::streamoff(at)).read(&byte, 1);
  WriteBytes(image, at, std::string(1, char(byte ^ (1 << (lcn % 8)))));
}

// Leaves the journal unfinished: raw writes at $LogFile's place, found read-only first.
void UncleanJournal(const std::string& image) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  const std::vector<Extent> log = ExtentsOf(*volume, u"$LogFile", false);
  volume.reset();
  ASSERT_EQ(log.size(), 1u);
  WriteUncleanJournal(image, uint64_t(log[0].lcn) * 4096, uint64_t(log[0].nextVcn) * 4096);
}

// What a move of $MFT stopped between record 0's two writes leaves: the mirror's copy with other
// mapping pairs for $MFT's data (its first run one cluster off), inside a sector so that the
// fixups stay valid.
void MirrorOfAStoppedMftMove(const std::string& image) {
  const uint64_t pairs = MappingPairsOffset(image, uint64_t(FirstLcn(image, u"$MftMirr")) * 4096);
  char header = 0, lcn = 0;
  std::ifstream file(image, std::ios::binary);
  file.seekg(std::streamoff(pairs)).read(&header, 1);
  const uint64_t at = pairs + 1 + (uint8_t(header) & 0x0F);  // the first run's start
  file.seekg(std::streamoff(at)).read(&lcn, 1);
  ASSERT_LT(at % 512, 510u);
  WriteBytes(image, at, std::string(1, char(lcn + 1)));
}

TEST(NtfsMoveRules, WindowsRefusalsWriteNothing) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("small.img");
  MakeSmallImage(image, true);
  ASSERT_NE(RunCommand("ntfsinfo -f -F /listed.bin " + Quote(image)).output.find("$ATTRIBUTE_LIST"),
            std::string::npos);
  const std::string hash = FileHash(image);
  const int64_t taken = FirstLcn(image, u"other.bin");
  struct Case {
    std::u16string path;
    int64_t vcn;
    uint32_t count;
    bool targetInUse;
    uint32_t expected;
  };
  const Case cases[] = {
      {u"$Mft", 0, 1, false, ZW_ERROR_ACCESS_DENIED},
      {u"$MftMirr", 0, 1, false, ZW_ERROR_ACCESS_DENIED},
      {u"$LogFile", 0, 1, false, ZW_ERROR_ACCESS_DENIED},
      {u"$Bitmap", 0, 1, false, ZW_ERROR_ACCESS_DENIED},
      {u"$Boot", 0, 1, false, ZW_ERROR_ACCESS_DENIED},
      {u"$BadClus", 0, 1, false, ZW_ERROR_ACCESS_DENIED},
      {u"secret.bin", 0, 1, false, ZW_ERROR_ACCESS_DENIED},     // encrypted
      {u"tiny.txt", 0, 1, false, ZW_ERROR_INVALID_PARAMETER},   // resident: no clusters
      {u"plain.bin", 0, 1, true, ZW_ERROR_ACCESS_DENIED},       // target taken
      {u"plain.bin", 7, 2, false, ZW_ERROR_INVALID_PARAMETER},  // beyond the stream
  };
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    const int64_t free = FreeRun(*volume, 16);
    for (const Case& c : cases) {
      const int64_t target = c.targetInUse ? taken : free;
      EXPECT_EQ(MoveItem(*volume, c.path, false, c.vcn, target, c.count), c.expected)
          << ToUtf8(c.path);
    }
  }
  EXPECT_EQ(FileHash(image), hash);
}

// With clusters larger than 4 KiB, $MFTMirr copies as many records as one cluster holds, and each
// is written twice (the MFT, then the mirror): a stop between the writes would leave a volume
// that libntfs-3g and ntfsresize no longer open, so streams in those records are not moved.
TEST(NtfsMoveRules, RecordsThatTheMirrorCopiesAreNotMoved) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("large clusters.img");
  MakeEmptyNtfs(image, 64, 16384);
  {
    NtfsImageWriter writer(image);
    writer.Interleaved({u"one.bin", u"two.bin"}, 4, 16384);
  }
  const auto hashes = NtfsHashes(image);
  const std::string hash = FileHash(image);
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    const int64_t free = FreeRun(*volume, 16);
    EXPECT_EQ(MoveItem(*volume, u"$UpCase", false, 0, free, 8), ZW_ERROR_ACCESS_DENIED)
        << "record 10 is in the mirror";
  }
  EXPECT_EQ(FileHash(image), hash);
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    EXPECT_EQ(MoveItem(*volume, u"one.bin", false, 0, FreeRun(*volume, 16), 4), 0u);
  }
  EXPECT_EQ(NtfsResizeCheck(image), 0);
  EXPECT_EQ(NtfsHashes(image), hashes);
}

// Moving single clusters of a file out of its runs adds runs until its runlist no longer fits
// its MFT record: the library would then add an attribute list and extension records, writing
// $MFT's own record and its mirror on the way, which no order makes safe against a stop. That
// move is refused before anything is written, and the file keeps one record.
TEST(NtfsMoveRules, ARunlistThatOutgrowsItsRecordIsNotWritten) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("growing.img");
  MakeEmptyNtfs(image, 32);
  constexpr int kRuns = 110;
  {
    NtfsImageWriter writer(image);
    writer.Interleaved({u"runs.bin", u"other.bin"}, kRuns, 8192);
  }
  const auto hashes = NtfsHashes(image);
  uint32_t refused = 0;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    for (int run = 0; run < kRuns && !refused; ++run) {
      // The highest free cluster with a free one above it, so moved clusters never join up.
      const std::vector<bool> used = Bitmap(*volume);
      int64_t target = int64_t(used.size()) - 2;
      while (target > 0 && (used[size_t(target)] || used[size_t(target + 1)])) --target;
      const uint64_t writes = volume->device().writeCount();
      refused = MoveItem(*volume, u"runs.bin", false, 2 * run + 1, target, 1);
      if (refused) {
        EXPECT_EQ(volume->device().writeCount(), writes) << "written before refusing";
      }
    }
  }
  EXPECT_EQ(refused, ZW_ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunCommand("ntfsinfo -f -F /runs.bin " + Quote(image)).output.find("$ATTRIBUTE_LIST"),
            std::string::npos);
  EXPECT_EQ(NtfsResizeCheck(image), 0);
  EXPECT_EQ(NtfsHashes(image), hashes);
}

// A compressed file moves in whole 16-cluster units, with the layout of each unit (its data and
// the virtual rest) kept.
TEST(NtfsMoveRules, CompressedFilesMoveInWholeUnits) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("small.img");
  MakeSmallImage(image);
  const auto hashes = NtfsHashes(image);
  std::vector<Extent> before, after;
  int64_t target = 0;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    before = ExtentsOf(*volume, u"packed\\text.txt", false);
    target = (FreeRun(*volume, 64) + 15) / 16 * 16 + 16;
    // Clusters 3 and 4 of the first unit: the whole unit goes, its start at target - 3.
    ASSERT_EQ(MoveItem(*volume, u"packed\\text.txt", false, 3, target + 3, 2), 0u);
    after = ExtentsOf(*volume, u"packed\\text.txt", false);
  }
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(before[0].nextVcn, after[0].nextVcn) << "the unit's data keeps its length";
  EXPECT_EQ(after[0].lcn, target);
  EXPECT_EQ(after[1].lcn, -1) << "the compressed-away rest stays virtual";
  EXPECT_EQ(after[1].nextVcn, 16);
  for (size_t i = 2; i < before.size(); ++i) EXPECT_EQ(after[i].lcn, before[i].lcn);
  EXPECT_EQ(NtfsHashes(image), hashes);
  EXPECT_EQ(NtfsResizeCheck(image), 0);
}

struct RefusedVolume {
  const char* name;
  void (*damage)(const std::string& image);
  const char* reason;  // part of the reason the open gives
};

const RefusedVolume kRefusedVolumes[] = {
    {"dirty",
     [](const std::string& image) {
       NtfsImageWriter writer(image);
       writer.MarkDirty();
     },
     "marked dirty"},
    {"hibernated",
     [](const std::string& image) {
       NtfsImageWriter writer(image);
       writer.File(u"hiberfil.sys", "hibr" + std::string(8188, '\0'));
     },
     "hibernated"},
    {"damaged journal",
     [](const std::string& image) {
       WriteBytes(image, uint64_t(FirstLcn(image, u"$LogFile")) * 4096, std::string(8192, 'x'));
     },
     "journal"},
    {"unfinished journal", UncleanJournal, "holds unfinished changes"},
    {"mirror that does not match $MFT",
     [](const std::string& image) {
       // A byte inside record 0's attributes, so the fixups stay valid.
       WriteBytes(image, uint64_t(FirstLcn(image, u"$MftMirr")) * 4096 + 0x60, "Z");
     },
     "mirror is damaged"},
    // A stopped $MFT move's mirror is mended only where writing is allowed at all.
    {"dirty, with the mirror a stopped $MFT move leaves",
     [](const std::string& image) {
       {
         NtfsImageWriter writer(image);
         writer.MarkDirty();
       }
       MirrorOfAStoppedMftMove(image);
     },
     "mirror is damaged"},
    {"hibernated, with the mirror a stopped $MFT move leaves",
     [](const std::string& image) {
       {
         NtfsImageWriter writer(image);
         writer.File(u"hiberfil.sys", "hibr" + std::string(8188, '\0'));
       }
       MirrorOfAStoppedMftMove(image);
     },
     "mirror is damaged"},
    {"unfinished journal, with the mirror a stopped $MFT move leaves",
     [](const std::string& image) {
       UncleanJournal(image);
       MirrorOfAStoppedMftMove(image);
     },
     "mirror is damaged"},
    {"mirror overwritten",
     [](const std::string& image) {
       WriteBytes(image, uint64_t(FirstLcn(image, u"$MftMirr")) * 4096, std::string(4096, 'x'));
     },
     "mirror is damaged"},
    {"cluster marked free while a file holds it",
     [](const std::string& image) { FlipBitmapBit(image, FirstLcn(image, u"plain.bin")); },
     "marked free"},
    {"cluster marked in use that no file holds",
     [](const std::string& image) {
       std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
       const int64_t free = FreeRun(*volume, 1);
       volume.reset();
       FlipBitmapBit(image, free);
     },
     "no file holds"},
};

class NtfsRefusedVolume : public ::testing::TestWithParam<RefusedVolume> {};

TEST_P(NtfsRefusedVolume, IsAnalysedReadOnlyWithTheReasonAndNeverWritten) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("small.img");
  MakeSmallImage(image);
  GetParam().damage(image);
  const std::string hash = FileHash(image);
  {
    std::string message;
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
    ASSERT_TRUE(volume) << message;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    EXPECT_TRUE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME);
    EXPECT_GT(ListItems(*volume).size(), 3u) << "still analysed";
    const int64_t free = FreeRun(*volume, 16);
    EXPECT_NE(MoveItem(*volume, u"plain.bin", false, 0, free, 8), 0u);
  }
  EXPECT_EQ(FileHash(image), hash);
}

// What the analysis sees of a volume: every item's path, facts and extents.
std::string AnalysisOf(const std::string& image) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  if (!volume) return "not opened";
  std::ostringstream seen;
  for (const ItemInfo& item : ListItems(*volume)) {
    seen << ToUtf8(item.path) << ' ' << item.find.FileAttributes << ' ' << item.find.FileSizeLow
         << ' ' << item.find.LastWriteTime;
    for (const Extent& extent : ExtentsOf(*volume, item.path, item.isDirectory))
      seen << ' ' << extent.nextVcn << '@' << extent.lcn;
    seen << '\n';
  }
  return seen.str();
}

// A damaged $MFTMirr changes nothing the analysis sees: it comes from $MFT as on a whole volume.
TEST(NtfsRefusedVolume, ADamagedMirrorIsAnalysedAsTheWholeVolume) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("mirror.img");
  MakeSmallImage(image);
  const std::string whole = AnalysisOf(image);
  WriteBytes(image, uint64_t(FirstLcn(image, u"$MftMirr")) * 4096, std::string(4096, 'x'));
  ASSERT_NE(whole.find("plain.bin"), std::string::npos) << whole;
  EXPECT_EQ(AnalysisOf(image), whole);
}

// The journal the fixture leaves unfinished is one that ntfs-3g's own tools refuse to write too.
TEST(NtfsRefusedVolume, TheUnfinishedJournalIsUncleanForTheOutsideTools) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("unclean.img");
  MakeSmallImage(image);
  UncleanJournal(image);
  const std::string hash = FileHash(image);
  std::ofstream(dir.Path("note.txt")) << "note";
  const CommandResult copy =
      RunCommand("ntfscp " + Quote(image) + " " + Quote(dir.Path("note.txt")) + " /note.txt 2>&1");
  EXPECT_NE(copy.status, 0);
  EXPECT_NE(copy.output.find("unclean"), std::string::npos) << copy.output;
  EXPECT_EQ(FileHash(image), hash);
}

INSTANTIATE_TEST_SUITE_P(States, NtfsRefusedVolume, ::testing::ValuesIn(kRefusedVolumes),
                         [](const auto& info) { return CaseName(info.param.name); });

// The number of free clusters in the volume's bitmap.
size_t FreeClusters(const std::string& image) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  const std::vector<bool> used = Bitmap(*volume);
  return size_t(std::count(used.begin(), used.end(), false));
}

// The run's recovery record needs a free cluster of its own: a volume without one is analysed
// read-only with the reason, and a move into the last free cluster fails alone, writing nothing.
TEST(NtfsFullVolume, NoFreeClusterForTheRecoveryRecordWritesNothing) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("full.img");
  MakeSmallImage(image);
  NtfsImageWriter(image).FillFreeSpace(u"fill 1", 1);
  ASSERT_EQ(FreeClusters(image), 1u);
  std::string hash = FileHash(image);
  {
    std::string message;
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
    ASSERT_TRUE(volume);
    EXPECT_EQ(message, "");
    const uint64_t writes = volume->device().writeCount();
    EXPECT_EQ(MoveItem(*volume, u"plain.bin", false, 0, FreeRun(*volume, 1), 1),
              ZW_ERROR_DISK_FULL);
    EXPECT_EQ(volume->device().writeCount(), writes);
    EXPECT_EQ(volume->RunFault(), "") << "only that move fails";
  }
  EXPECT_EQ(FileHash(image), hash);
  NtfsImageWriter(image).FillFreeSpace(u"fill 2", 0);
  ASSERT_EQ(FreeClusters(image), 0u);
  hash = FileHash(image);
  {
    std::string message;
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
    ASSERT_TRUE(volume);
    EXPECT_NE(message.find("not written, no free cluster is left for the run's recovery record"),
              std::string::npos)
        << message;
    EXPECT_TRUE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME);
    EXPECT_GT(ListItems(*volume).size(), 3u);
  }
  EXPECT_EQ(FileHash(image), hash);
}

TEST(NtfsLock, ASecondRunOnTheSameVolumeIsKeptOut) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("small.img");
  MakeSmallImage(image);
  std::unique_ptr<NtfsVolume> first = OpenNtfs(image);
  ASSERT_TRUE(first);
  std::string message;
  EXPECT_FALSE(OpenNtfs(image, {}, &message));
  EXPECT_NE(message.find("locked"), std::string::npos) << message;
  EXPECT_FALSE(OpenNtfs(image, {.readOnly = true}, &message)) << "a reader would see half moves";
}

// For every write k of a run of one move (the intent record, the move, the record's release),
// the run stops after k writes as if the machine had stopped: every file keeps its bytes, and
// the next open frees what the run left, so that the volume is writable and consistent for
// ntfsresize again.
TEST(NtfsCrashSafety, EveryWriteOfAMoveCanBeTheLast) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img");
  MakeSmallImage(pristine);
  const auto hashes = NtfsHashes(pristine);
  const std::string image = dir.Path("cut.img");
  // A plain file, a compressed one (whole units) and one whose runlist spans several records.
  for (const StoppedMove& move :
       {StoppedMove{u"plain.bin", false, 8}, StoppedMove{u"packed\\text.txt", false, 32},
        StoppedMove{u"listed.bin", false, 300}}) {
    const uint64_t writes = MoveStopped(pristine, image, move, -1);
    ASSERT_GT(writes, 3u);
    int leftBehind = 0;  // stops after which ntfsresize saw clusters no file holds
    for (uint64_t k = 0; k < writes; ++k) {
      SCOPED_TRACE(ToUtf8(move.path) + " stopped after write " + std::to_string(k));
      MoveStopped(pristine, image, move, int64_t(k));
      EXPECT_EQ(NtfsHashes(image), hashes);
      leftBehind += NtfsResizeCheck(image) != 0;
      ReopenFinishesTheRun(image, hashes);
    }
    EXPECT_GT(leftBehind, 0) << "the next open had nothing to finish";
  }
}

// The library writes over a sector only while it holds what the library read: another program's
// write in between is found, and the write refused.
TEST(NtfsOutsideChange, ALibraryWriteOverAChangedSectorIsRefused) {
  ScratchDir dir;
  const std::string image = dir.Path("sectors.img");
  std::ofstream(image, std::ios::binary) << std::string(8192, 'a');
  FatDevice::OpenResult opened = FatDevice::Open(image, true, false);
  ASSERT_TRUE(opened.device) << opened.error;
  LibraryDevice library(opened.device.get());
  library.Watch(true);
  // What the library's write operation does: the check, then the write.
  auto libraryWrite = [&](uint64_t offset, char byte) {
    const std::vector<uint8_t> data(4, uint8_t(byte));
    return library.CheckBeforeWrite(offset, data) && opened.device->Write(offset, data);
  };
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(opened.device->Read(1024, sector));
  library.NoteRead(1024, sector);
  EXPECT_TRUE(libraryWrite(1024 + 10, 'b')) << "unchanged since read";
  EXPECT_TRUE(libraryWrite(1024 + 20, 'c')) << "its own write is noted";
  WriteBytes(image, 1024 + 100, "outside");
  EXPECT_FALSE(libraryWrite(1024 + 30, 'd'));
  EXPECT_TRUE(library.outsideChange());
  EXPECT_EQ(library.changedOffset(), 1024u);
  library.Watch(true);
  EXPECT_TRUE(libraryWrite(4096, 'e')) << "a sector never read is not judged";
}

// Another program writes the file's MFT record after the move read it: the move stops before
// writing the record over, keeps the other program's bytes, and every file keeps its data.
TEST(NtfsOutsideChange, AMoveDoesNotWriteOverARecordChangedSinceItWasRead) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("shared.img");
  MakeSmallImage(image);
  const auto hashes = NtfsHashes(image);
  // Past the record's attributes, so that NTFS ignores what the other program writes there.
  const uint64_t outside = NtfsRecordOffset(image, "plain.bin") + 960;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    const int64_t target = FreeRun(*volume, 8);
    bool written = false;
    volume->device().SetSyncHook([&] {
      if (!written) WriteBytes(image, outside, "outside");
      written = true;
    });
    EXPECT_EQ(MoveItem(*volume, u"plain.bin", false, 0, target, 8), ZW_ERROR_SHARING_VIOLATION);
    EXPECT_NE(volume->RunFault().find("another program"), std::string::npos) << volume->RunFault();
  }
  std::string kept(7, '\0');
  std::ifstream(image, std::ios::binary)
      .seekg(std::streamoff(outside))
      .read(kept.data(), std::streamsize(kept.size()));
  EXPECT_EQ(kept, "outside");
  EXPECT_EQ(NtfsHashes(image), hashes);
  std::string message;
  EXPECT_TRUE(OpenNtfs(image, {}, &message)) << message;
  EXPECT_EQ(message, "") << "the next open frees what the stopped move left";
  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
}

}  // namespace
}  // namespace zorbinax::test
