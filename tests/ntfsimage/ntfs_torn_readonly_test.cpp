// Torn MFT records as an open that may not write sees them: one a stopped run's copy explains is
// read as the copy finishes it, with nothing written; one no copy explains is named in the
// volume's notes and left out of the analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "ntfsimage/ntfs_torn_support.h"

namespace zorbinax::test {
namespace {

constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kAttrDefRecord = 4;
constexpr uint64_t kUpCaseRecord = 10;

std::string Runs(const std::vector<Extent>& extents) {
  std::string text;
  for (const Extent& extent : extents)
    text += " " + std::to_string(extent.nextVcn) + "@" + std::to_string(extent.lcn);
  return text;
}

uint64_t MftStart(const std::string& image) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  const std::vector<Extent> mft = ExtentsOf(*volume, u"$Mft", false);
  EXPECT_FALSE(mft.empty());
  return mft.empty() ? 0 : uint64_t(mft[0].lcn) * 4096;
}

// The notes that mention text.
size_t NotesWith(const NtfsVolume& volume, const std::string& text) {
  const std::vector<std::string> notes = volume.RecoveryNotes();
  return size_t(std::count_if(notes.begin(), notes.end(), [&](const std::string& note) {
    return note.find(text) != std::string::npos;
  }));
}

bool Lists(NtfsVolume& volume, const std::u16string& path) {
  const std::vector<ItemInfo> items = ListItems(volume);
  return std::any_of(items.begin(), items.end(),
                     [&](const ItemInfo& item) { return item.path == path; });
}

// A move stopped inside its record's write, opened read-only or for a dry run: the item is seen as
// the run's copy finishes it (the extents the whole move gives), the image keeps every byte, and
// the note says so; the next open that may write still finishes the record on the disk. A plain
// file's record and those of the root, $UpCase and $AttrDef, without which the library mounts
// nothing.
TEST(NtfsTornReadOnly, ARecordTheRunsCopyExplainsIsReadFromIt) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img"), moved = dir.Path("moved.img"),
                    image = dir.Path("torn.img");
  MakeTornRecordImage(pristine);
  const auto hashes = NtfsHashes(pristine);
  struct Case {
    StoppedMove move;  // clusters 0: all of them
    uint64_t record;
    bool listed;  // metafiles open by name but are never listed
  };
  const Case cases[] = {
      {{u"plain.bin", false, 8}, NtfsRecordOffset(pristine, "plain.bin"), true},
      {{u"", true, 0}, MftStart(pristine) + kRootRecord * 1024, false},
      {{u"$UpCase", false, 0}, MftStart(pristine) + kUpCaseRecord * 1024, false},
      {{u"$AttrDef", false, 0}, MftStart(pristine) + kAttrDefRecord * 1024, false},
  };
  struct Mode {
    const char* name;
    NtfsOpen how;
    const char* note;
  };
  const Mode modes[] = {
      {"read-only",
       {.readOnly = true},
       "read as finished from the run's copy of it, and nothing was written"},
      {"dry run", {.dryRun = true}, "this dry run reads it as finished but writes nothing"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.move.path.empty() ? "the root" : ToUtf8(c.move.path));
    if (!c.move.clusters) {
      std::unique_ptr<NtfsVolume> volume = OpenNtfs(pristine, {.readOnly = true});
      const std::vector<Extent> extents = ExtentsOf(*volume, c.move.path, c.move.isDirectory);
      ASSERT_FALSE(extents.empty());
      c.move.clusters = uint32_t(extents.back().nextVcn);
    }
    MoveStopped(pristine, moved, c.move, -1);
    std::unique_ptr<NtfsVolume> whole = OpenNtfs(moved, {.readOnly = true});
    const std::string copysRuns = Runs(ExtentsOf(*whole, c.move.path, c.move.isDirectory));
    whole.reset();
    ASSERT_GE(
        FirstStopThat(pristine, image, c.move, 512, [&] { return RecordIsTorn(image, c.record); }),
        0);
    const std::string before = FileHash(image);
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.name);
      std::string message;
      std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, mode.how, &message);
      ASSERT_TRUE(volume) << message;
      EXPECT_EQ(Runs(ExtentsOf(*volume, c.move.path, c.move.isDirectory)), copysRuns);
      EXPECT_TRUE(!c.listed || Lists(*volume, c.move.path));
      EXPECT_TRUE(Lists(*volume, u"many\\a long name for entry 0.txt"));
      EXPECT_EQ(NotesWith(*volume, mode.note), 1u)
          << ::testing::PrintToString(volume->RecoveryNotes());
      volume.reset();
      EXPECT_EQ(FileHash(image), before) << "nothing written";
    }
    EXPECT_EQ(ReopenFinishesTheRun(image, hashes), 1u);
  }
}

// A torn record that no copy of ours explains, by another program or by our stopped run with a
// sector changed since, or whose copy may not be used on a volume since marked dirty: both a
// read-only open and one that wanted to write name it (and its file) once, leave it out of the
// analysis, and write nothing.
TEST(NtfsTornReadOnly, ARecordNoCopyExplainsIsNamedAndLeftOut) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  PlainFileMove plain;
  const int64_t tearing = plain.Tearing();
  ASSERT_GE(tearing, 0);
  const std::string deep = "many/a long name for entry 0.txt";
  struct Case {
    const char* name;
    bool ourStop;  // the move stopped inside the record's write first
    std::string path;
    uint64_t damageAt;  // in the record (0: none): 1022 is its second sector's sequence number
    bool dirty;
    const char* why;
  };
  const Case cases[] = {
      {"another program's tear", false, "plain.bin", 1022, false, "no copy that a run of ours"},
      {"another program's tear, deeper", false, deep, 1022, false, "no copy that a run of ours"},
      {"our tear, changed since", true, "plain.bin", 100, false, "the stopped run's copy does not"},
      {"our tear, marked dirty since", true, "plain.bin", 0, true,
       "the stopped run's copy is not used, since the volume is no longer as that run left it"},
  };
  const uint64_t mft = MftStart(plain.pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t record = NtfsRecordOffset(plain.pristine, c.path);
    if (c.ourStop) {
      MoveStopped(plain.pristine, plain.image, plain.move, tearing, 512);
    } else {
      std::filesystem::copy_file(plain.pristine, plain.image,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    if (c.damageAt) WriteBytes(plain.image, record + c.damageAt, "!!");
    if (c.dirty) NtfsImageWriter(plain.image).MarkDirty();
    ASSERT_TRUE(RecordIsTorn(plain.image, record));
    std::string told = "MFT record " + std::to_string((record - mft) / 1024) + " (\\" + c.path;
    std::replace(told.begin(), told.end(), '/', '\\');
    const std::string before = FileHash(plain.image);
    for (bool readOnly : {true, false}) {
      SCOPED_TRACE(readOnly ? "read-only" : "wanting to write");
      std::string message;
      std::unique_ptr<NtfsVolume> volume = OpenNtfs(plain.image, {.readOnly = readOnly}, &message);
      ASSERT_TRUE(volume) << message;
      EXPECT_EQ(NotesWith(*volume, told + ") is torn"), 1u)
          << ::testing::PrintToString(volume->RecoveryNotes());
      EXPECT_EQ(NotesWith(*volume, c.why), 1u);
      EXPECT_EQ(NotesWith(*volume, "left out of the analysis"), 1u);
      std::u16string listed = FromUtf8(c.path);
      std::replace(listed.begin(), listed.end(), u'/', u'\\');
      EXPECT_FALSE(Lists(*volume, listed));
      EXPECT_TRUE(Lists(*volume, u"other.bin"));
      volume.reset();
      EXPECT_EQ(FileHash(plain.image), before) << "nothing written";
    }
    // The command line shows the note before it analyses the volume.
    const CommandResult run = RunCommand(std::string(ZORBINAX_BINARY_DIR) +
                                         "/cli/zorbinax -a 1 --image " + Quote(plain.image));
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t note = run.output.find("Disk 'C:\\': " + told + ") is torn");
    EXPECT_LT(note, run.output.find("Analyzing disk")) << run.output;
    EXPECT_EQ(FileHash(plain.image), before) << "nothing written";
  }
}

// A volume torn in many records makes one note, which names the first few.
TEST(NtfsTornReadOnly, ManyTornRecordsAreToldInOneNote) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("torn.img");
  MakeTornRecordImage(image);
  for (int i = 0; i < 12; ++i)
    WriteBytes(
        image,
        NtfsRecordOffset(image, "many/a long name for entry " + std::to_string(i) + ".txt") + 1022,
        "!!");
  std::string message;
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true}, &message);
  ASSERT_TRUE(volume) << message;
  const std::vector<std::string> notes = volume->RecoveryNotes();
  ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
  EXPECT_EQ(notes[0].rfind("MFT records ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find(".txt) and 2 more are torn (writes to them were cut short, or the disk "
                          "damaged them)"),
            std::string::npos)
      << notes[0];
  EXPECT_NE(notes[0].find("they are left out of the analysis"), std::string::npos) << notes[0];
  size_t named = 0;
  for (size_t at = notes[0].find("\\many\\"); at != std::string::npos;
       at = notes[0].find("\\many\\", at + 1))
    ++named;
  EXPECT_EQ(named, 10u) << notes[0];
}

// A torn record's first sector may hold anything another program wrote: a name attribute whose
// value lies far outside the sector (its offset and length summing past 32 bits to a small
// number) leaves the record unnamed in the note, and nothing outside the sector is read.
TEST(NtfsTornReadOnly, ANameOutsideATornRecordsFirstSectorIsNotRead) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  PlainFileMove plain;
  std::filesystem::copy_file(plain.pristine, plain.image,
                             std::filesystem::copy_options::overwrite_existing);
  std::string sector = ReadAt(plain.image, plain.record, 512);
  uint32_t at = le16_to_cpu(reinterpret_cast<MFT_RECORD*>(sector.data())->attrs_offset);
  auto attribute = [&] { return reinterpret_cast<ATTR_RECORD*>(sector.data() + at); };
  while (at < 400 && attribute()->type != AT_FILE_NAME) at += le32_to_cpu(attribute()->length);
  ASSERT_EQ(attribute()->type, AT_FILE_NAME);
  attribute()->value_offset = cpu_to_le16(0xFFFF);
  attribute()->value_length = cpu_to_le32(0xFFFF0021);  // plus 0xFFFF: 0x20 in 32 bits
  WriteBytes(plain.image, plain.record, sector);
  WriteBytes(plain.image, plain.record + 1022, "!!");
  ASSERT_TRUE(RecordIsTorn(plain.image, plain.record));
  const uint64_t number = (plain.record - MftStart(plain.pristine)) / 1024;
  std::string message;
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(plain.image, {.readOnly = true}, &message);
  ASSERT_TRUE(volume) << message;
  EXPECT_EQ(NotesWith(*volume, "MFT record " + std::to_string(number) + " is torn ("), 1u)
      << ::testing::PrintToString(volume->RecoveryNotes());
}

// Without its root directory's record libntfs-3g mounts nothing: the open fails, and says which
// record is torn rather than only what the library could not open.
TEST(NtfsTornReadOnly, ATornRootNoCopyExplainsIsNamedWhenTheVolumeCannotOpen) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("torn root.img");
  MakeTornRecordImage(image);
  WriteBytes(image, MftStart(image) + kRootRecord * 1024 + 1022, "!!");
  const std::string before = FileHash(image);
  for (bool readOnly : {true, false}) {
    std::string message;
    EXPECT_FALSE(OpenNtfs(image, {.readOnly = readOnly}, &message));
    EXPECT_NE(message.find("MFT record 5 (the root directory) is torn"), std::string::npos)
        << message;
    EXPECT_NE(message.find("no copy that a run of ours left explains"), std::string::npos);
  }
  EXPECT_EQ(FileHash(image), before);
}

}  // namespace
}  // namespace zorbinax::test
