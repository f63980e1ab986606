// Actions of the engine on real NTFS images through a machine of images: afterwards ntfsresize
// finds the volume consistent, ntfscmp no user-data difference, every file and stream has its
// ntfscat hash, the ntfsls listing (names, sizes, times) and ntfsinfo's attributes are unchanged,
// and the layout changed as the Action promises. Also $MFT's own moves, cut at every write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "base/utf.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/platform.h"
#include "fatimage/image_action_run.h"
#include "ntfsimage/ntfs_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::test {
namespace {

struct Layout {
  // Neither compressed nor sparse.
  size_t fragmentedPlainFiles = 0;
  size_t freeGaps = 0;
  // The files (not directories) with clusters, by the LCN they start at.
  std::vector<std::u16string> filesOnDisk;
};

Layout LayoutOf(const std::string& image) {
  Layout layout;
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  if (!volume) {
    ADD_FAILURE() << "cannot open " << image;
    return layout;
  }
  std::vector<std::pair<int64_t, std::u16string>> starts;
  for (const ItemInfo& item : ListItems(*volume)) {
    if (item.isDirectory) continue;
    const std::vector<Extent> extents = ExtentsOf(*volume, item.path, false);
    if (!extents.empty()) starts.push_back({extents[0].lcn, item.path});
    const uint32_t special = ZW_FILE_ATTRIBUTE_COMPRESSED | ZW_FILE_ATTRIBUTE_SPARSE_FILE;
    if (!(item.find.FileAttributes & special)) layout.fragmentedPlainFiles += extents.size() > 1;
  }
  std::sort(starts.begin(), starts.end());
  for (const auto& start : starts) layout.filesOnDisk.push_back(start.second);
  std::vector<bool> used = Bitmap(*volume);
  for (size_t i = 0; i < used.size(); ++i) layout.freeGaps += !used[i] && (i == 0 || used[i - 1]);
  return layout;
}

// Whether the paths follow one another in the sort's name order (letters A to Z folded).
bool InNameOrder(std::vector<std::u16string> paths) {
  for (std::u16string& path : paths)
    for (char16_t& c : path)
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return std::is_sorted(paths.begin(), paths.end());
}

// The standard information's attribute bits as ntfsinfo shows them.
uint32_t OutsideAttributes(const std::string& image, const std::string& path) {
  const std::string info = RunCommand("ntfsinfo -f -F " + Quote(path) + " " + Quote(image)).output;
  const size_t line = info.find("File attributes:");
  const size_t hex = info.find("(0x", line);
  if (line == std::string::npos || hex == std::string::npos) {
    ADD_FAILURE() << "ntfsinfo shows no attributes of " << path << ":\n" << info;
    return 0;
  }
  return uint32_t(std::stoul(info.substr(hex + 3, 8), nullptr, 16));
}

// Files whose attributes the Actions must keep, and the bits each must show.
const std::pair<const char*, uint32_t> kAttributeFiles[] = {
    {"/fragmented.bin",
     ZW_FILE_ATTRIBUTE_HIDDEN | ZW_FILE_ATTRIBUTE_SYSTEM | ZW_FILE_ATTRIBUTE_READONLY},
    {"/packed/text.txt", ZW_FILE_ATTRIBUTE_COMPRESSED},
    {"/sparse.bin", ZW_FILE_ATTRIBUTE_SPARSE_FILE},
    {"/docs/deep/many.bin", 0},
};

const std::vector<std::string> kStreams = {"/docs/b.bin:extra"};

class NtfsActions : public ::testing::TestWithParam<int32_t> {
 protected:
  static void SetUpTestSuite() {
    if (!HaveNtfsTools()) return;
    dir_ = new ScratchDir;
    pristine_ = dir_->Path("pristine.img");
    MakeRichImage(pristine_);
    {
      NtfsImageWriter writer(pristine_);
      writer.AddAttributes(u"fragmented.bin", ZW_FILE_ATTRIBUTE_HIDDEN | ZW_FILE_ATTRIBUTE_SYSTEM |
                                                  ZW_FILE_ATTRIBUTE_READONLY);
    }
    listing_ = NtfsListing(pristine_);
    hashes_ = NtfsHashes(pristine_, kStreams);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static ScratchDir* dir_;
  static std::string pristine_, listing_;
  static std::map<std::string, std::string> hashes_;
};
ScratchDir* NtfsActions::dir_ = nullptr;
std::string NtfsActions::pristine_, NtfsActions::listing_;
std::map<std::string, std::string> NtfsActions::hashes_;

TEST_P(NtfsActions, KeepEveryFileAndImproveTheLayout) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  const std::string image = dir_->Path("run.img");
  std::filesystem::copy_file(pristine_, image, std::filesystem::copy_options::overwrite_existing);
  const Layout before = LayoutOf(image);
  ASSERT_GT(before.fragmentedPlainFiles, 3u);

  RunActionOnImage(image, GetParam());

  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_TRUE(NtfsSameData(pristine_, image, &output)) << output;
  EXPECT_EQ(NtfsListing(image), listing_);
  EXPECT_EQ(NtfsHashes(image, kStreams), hashes_);
  for (const auto& [path, bits] : kAttributeFiles) {
    const uint32_t attributes = OutsideAttributes(image, path);
    EXPECT_EQ(attributes, OutsideAttributes(pristine_, path)) << path;
    EXPECT_EQ(attributes & bits, bits) << path;
  }
  const Layout after = LayoutOf(image);
  if (GetParam() == 1) {
    EXPECT_EQ(after.fragmentedPlainFiles, 0u) << "the attribute-list file too";
  }
  if (GetParam() == 4) {
    EXPECT_LT(after.freeGaps, before.freeGaps);
  }
  if (GetParam() == 6) {
    // A hard link's data lies where its last name in the order put it, so neither name of
    // a.bin has a place of its own.
    std::vector<std::u16string> files = after.filesOnDisk;
    std::erase_if(files, [](const std::u16string& path) {
      return path == u"docs\\a.bin" || path == u"link to a.bin";
    });
    std::u16string order;
    for (const std::u16string& path : files) order += path + u"\n";
    EXPECT_TRUE(InNameOrder(files)) << ToUtf8(order);
    EXPECT_FALSE(InNameOrder(before.filesOnDisk)) << "already in order";
  }
  std::string message;
  ASSERT_TRUE(OpenNtfs(image, {.readOnly = true}, &message));
  EXPECT_EQ(OpenNtfs(image, {}, &message)->WriteRefusal(), "") << "left dirty";
}

// The command line analyses an NTFS image given with --image and reports what ntfsinfo and the
// fixture's layout say, without writing it.
class NtfsCommandLine : public NtfsActions {};

TEST_F(NtfsCommandLine, AnalysisMatchesTheOutsideTools) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  const std::string image = dir_->Path("cli.img");
  std::filesystem::copy_file(pristine_, image, std::filesystem::copy_options::overwrite_existing);
  const std::string hash = FileHash(image);
  const std::string json = dir_->Path("report.json");
  CommandResult run =
      RunCommand(std::string(ZORBINAX_BINARY_DIR) + "/cli/zorbinax --quiet -a 1 --image " +
                 Quote(image) + " --json " + Quote(json) + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(json);
  const nlohmann::json report = nlohmann::json::parse(in);
  const nlohmann::json& statistics = report["volumes"][0]["statistics"];
  const std::string info = RunCommand("ntfsinfo -f -m " + Quote(image)).output;
  EXPECT_NE(info.find("Volume Size in Clusters: " +
                      std::to_string(statistics["totalClusters"].get<uint64_t>()) + "\n"),
            std::string::npos);
  EXPECT_NE(info.find("Cluster Size: " +
                      std::to_string(statistics["bytesPerCluster"].get<uint64_t>()) + "\n"),
            std::string::npos);
  std::set<std::string> fragmented;
  for (const auto& item : report["volumes"][0]["stillFragmented"])
    fragmented.insert(item["path"].get<std::string>());
  for (const char* path :
       {"C:\\fragmented.bin", "C:\\docs\\a.bin", "C:\\link to a.bin", "C:\\docs\\deep\\many.bin"})
    EXPECT_TRUE(fragmented.count(path)) << path;
  EXPECT_EQ(FileHash(image), hash);
}

// Defragment, forced fill, sort by name.
INSTANTIATE_TEST_SUITE_P(Actions, NtfsActions, ::testing::Values(1, 2, 3, 4, 5, 6));

// The volume of the $MFT move tests: two interleaved files.
void MakeMftMoveImage(const std::string& image) {
  MakeEmptyNtfs(image, 16);
  NtfsImageWriter writer(image);
  writer.Interleaved({u"one.bin", u"two.bin"}, 6, 4096);
}

constexpr int64_t kFixed = 4;  // $MFT's clusters of records 0 to 15 (1 KiB records)

// Their move: all of $MFT past those clusters, into free clusters near the volume's end.
struct MftMove {
  int64_t clusters = 0;
  int64_t target = 0;
};

MftMove MftMoveOn(NtfsVolume& volume) {
  MftMove move;
  move.clusters = ExtentsOf(volume, u"$Mft", false).back().nextVcn - kFixed;
  const std::vector<bool> used = Bitmap(volume);
  move.target = int64_t(used.size()) - move.clusters - 8;
  EXPECT_TRUE(std::none_of(used.begin() + move.target, used.begin() + move.target + move.clusters,
                           [](bool bit) { return bit; }));
  return move;
}

// Where record 0 lies: its $MFT copy and its mirror's, in bytes.
std::vector<uint64_t> RecordZeroPlaces(NtfsVolume& volume) {
  std::vector<uint64_t> places;
  for (const char16_t* copy : {u"$Mft", u"$MftMirr"})
    places.push_back(uint64_t(ExtentsOf(volume, copy, false).at(0).lcn) * 4096);
  return places;
}

// $MFT moves beyond the metafiles' own records. Its runlist lives in record 0, which $MFTMirr
// copies: for every write k of the move, a stop after k writes leaves a volume that the next
// open for writing brings back (the mirror mended, the stopped move's clusters freed), after
// which ntfsresize finds it consistent and every file has its bytes.
TEST(NtfsMftMove, EveryWriteOfAMoveOfTheMftCanBeTheLast) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img");
  MakeMftMoveImage(pristine);
  const auto hashes = NtfsHashes(pristine);
  const std::string image = dir.Path("cut.img");
  int64_t moved = 0, target = 0;
  auto moveOnce = [&](int64_t budget, PowerCut cut, uint32_t seed) {
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    if (!volume) return uint64_t(0);
    const MftMove move = MftMoveOn(*volume);
    moved = move.clusters;
    target = move.target;
    EXPECT_EQ(MoveItem(*volume, u"$Mft", false, 0, target, 1), ZW_ERROR_ACCESS_DENIED);
    volume->device().SetWriteBudget(budget);
    volume->device().SetPowerCut(cut, seed);
    const uint32_t status = MoveItem(*volume, u"$Mft", false, kFixed, target, uint32_t(moved));
    EXPECT_TRUE(status == 0 || (budget >= 0 && status == ZW_ERROR_WRITE_FAULT)) << status;
    const uint64_t written = volume->device().writeCount();
    // A file whose record moved with $MFT: the library now writes that record in its new place.
    if (budget < 0) {
      EXPECT_EQ(MoveItem(*volume, u"one.bin", false, 0, target - 8, 6), 0u);
    }
    return written;
  };
  const uint64_t writes = moveOnce(-1, PowerCut::kKeepAll, 0);
  ASSERT_GT(moved, 0);
  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_EQ(NtfsHashes(image), hashes);
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
    ASSERT_TRUE(volume);
    const std::vector<Extent> mft = ExtentsOf(*volume, u"$Mft", false);
    ASSERT_GE(mft.size(), 2u);
    EXPECT_EQ(mft.back().lcn, target);
  }
  int mirrorsMended = 0;  // stops after which libntfs-3g refused the mirror until the next open
  // The writes since the last sync kept, lost, or each sector torn either way.
  const std::pair<PowerCut, uint32_t> cuts[] = {{PowerCut::kKeepAll, 0},
                                                {PowerCut::kLoseUnsynced, 0},
                                                {PowerCut::kTearUnsynced, 1},
                                                {PowerCut::kTearUnsynced, 2}};
  for (const auto& [cut, seed] : cuts) {
    for (uint64_t k = 0; k < writes; ++k) {
      SCOPED_TRACE("cut " + std::to_string(int(cut)) + "/" + std::to_string(seed) +
                   " after write " + std::to_string(k));
      moveOnce(int64_t(k), cut, seed);
      mirrorsMended += NtfsResizeCheck(image, &output) != 0 &&
                       output.find("$MFTMirr does not match $MFT") != std::string::npos;
      std::string message;
      std::unique_ptr<NtfsVolume> reopened = OpenNtfs(image, {}, &message);
      ASSERT_TRUE(reopened) << message;
      EXPECT_EQ(reopened->WriteRefusal(), "");
      reopened.reset();
      EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
      EXPECT_EQ(NtfsHashes(image), hashes);
    }
  }
  EXPECT_GT(mirrorsMended, 0) << "no stop fell between record 0 and its mirror";
}

// The mend is only for what a stopped move of $MFT leaves: a mirror that differs from $MFT's
// record 0 in anything else (here a time of its standard information) is left as it is, and the
// volume analysed read-only as one with a damaged mirror.
TEST(NtfsMftMove, AMirrorThatDiffersOtherwiseIsLeftAlone) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("mirror.img");
  MakeEmptyNtfs(image, 8);
  int64_t mirror = -1;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
    ASSERT_TRUE(volume);
    mirror = ExtentsOf(*volume, u"$MftMirr", false).at(0).lcn;
  }
  {
    // Record 0's attributes start at 0x38; 0x50 is a byte of the creation time.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(mirror * 4096 + 0x50));
    file.put('\x5a');
  }
  const std::string hash = FileHash(image);
  {
    std::string message;
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
    ASSERT_TRUE(volume) << message;
    EXPECT_NE(volume->WriteRefusal().find("mirror is damaged"), std::string::npos)
        << volume->WriteRefusal();
  }
  EXPECT_EQ(FileHash(image), hash);
}

// The library holds $MFT's record 0 from the mount on and writes its copy back whole: a change
// another program made to the record since (here a time, in both copies) refuses the move
// before anything is written, instead of being written over.
TEST(NtfsMftMove, AnOutsideChangeToRecordZeroRefusesTheMove) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("changed.img");
  MakeMftMoveImage(image);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
  ASSERT_TRUE(volume);
  const MftMove move = MftMoveOn(*volume);
  for (const uint64_t place : RecordZeroPlaces(*volume)) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(place + 0x50));  // a byte of record 0's creation time
    file.put('\x5a');
  }
  const std::string hash = FileHash(image);
  EXPECT_EQ(MoveItem(*volume, u"$Mft", false, kFixed, move.target, uint32_t(move.clusters)),
            ZW_ERROR_SHARING_VIOLATION);
  volume.reset();
  EXPECT_EQ(FileHash(image), hash);
}

// Between two syncs at most one copy of record 0 changes, so that a stop can tear one copy at
// most and the mend finds the other whole.
TEST(NtfsMftMove, RecordZeroAndItsMirrorAreNeverBothUnsynced) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("synced.img");
  MakeMftMoveImage(image);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
  ASSERT_TRUE(volume);
  const MftMove move = MftMoveOn(*volume);
  const std::vector<uint64_t> places = RecordZeroPlaces(*volume);
  auto copies = [&] {
    std::vector<std::string> records;
    std::ifstream file(image, std::ios::binary);
    for (const uint64_t place : places) {
      std::string record(1024, '\0');
      file.seekg(std::streamoff(place)).read(record.data(), std::streamsize(record.size()));
      records.push_back(record);
    }
    return records;
  };
  std::vector<std::string> last = copies();
  int writes = 0, bothUnsynced = 0;
  volume->device().SetSyncHook([&] {
    const std::vector<std::string> now = copies();
    writes += (now[0] != last[0]) + (now[1] != last[1]);
    bothUnsynced += now[0] != last[0] && now[1] != last[1];
    last = now;
  });
  EXPECT_EQ(MoveItem(*volume, u"$Mft", false, kFixed, move.target, uint32_t(move.clusters)), 0u);
  volume->device().SetSyncHook(nullptr);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(bothUnsynced, 0);
}

// Copies pristine to image and moves $MFT there with at most `budget` writes (-1: all of them);
// the writes the move made.
uint64_t MoveMftOnCopy(const std::string& pristine, const std::string& image, int64_t budget) {
  std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
  if (!volume) {
    ADD_FAILURE() << "cannot open " << image;
    return 0;
  }
  const MftMove move = MftMoveOn(*volume);
  volume->device().SetWriteBudget(budget);
  MoveItem(*volume, u"$Mft", false, kFixed, move.target, uint32_t(move.clusters));
  return volume->device().writeCount();
}

std::string RecordAt(const std::string& image, uint64_t place) {
  std::string record(1024, '\0');
  std::ifstream(image, std::ios::binary)
      .seekg(std::streamoff(place))
      .read(record.data(), std::streamsize(record.size()));
  return record;
}

// What a stop inside the write of a copy of record 0 leaves: sectors of both versions, so that
// they no longer all end in the update sequence number (changed here instead).
void TearRecord(const std::string& image, uint64_t place) {
  const std::string record = RecordAt(image, place);
  const uint64_t at = place + (uint8_t(record[4]) | uint8_t(record[5]) << 8);
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(at)).put(char(record[at - place] + 1));
}

// The dirty flag as Windows leaves it, set by hand in both copies of $Volume's record (3, next
// to record 0), since the library mounts no volume with a torn copy of record 0.
void MarkDirtyByHand(const std::string& image, const std::vector<uint64_t>& recordZero) {
  for (const uint64_t place : recordZero) {
    const uint64_t record = place + 3 * 1024;
    const std::string bytes = RecordAt(image, record);
    auto load16 = [&bytes](size_t at) {
      return size_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
    };
    size_t at = load16(0x14);
    while (bytes[at] != '\x70') {  // the volume information
      at += load16(at + 4);
      ASSERT_LT(at, 1000u);
    }
    const size_t flags = at + load16(at + 0x14) + 0x0A;
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(record + flags)).put(char(bytes[flags] | 1));
  }
}

// A stop inside one write of record 0 tears that copy: the next open that may write puts the
// whole copy over it. A torn copy that no stopped run of ours left is left alone, and so is one
// on a volume since marked dirty.
TEST(NtfsMftMove, ATornCopyOfRecordZeroIsMendedOnlyAfterAStoppedMove) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img"), image = dir.Path("torn.img");
  MakeMftMoveImage(pristine);
  const auto hashes = NtfsHashes(pristine);
  std::vector<uint64_t> places;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(pristine, {.readOnly = true});
    ASSERT_TRUE(volume);
    places = RecordZeroPlaces(*volume);
  }
  // The stop before the mirror's copy is written: $MFT's copy is new, the mirror's old.
  int64_t betweenCopies = int64_t(MoveMftOnCopy(pristine, image, -1));
  while (--betweenCopies >= 0) {
    MoveMftOnCopy(pristine, image, betweenCopies);
    if (RecordAt(image, places[0]) != RecordAt(image, places[1])) break;
  }
  ASSERT_GE(betweenCopies, 0);
  struct Case {
    const char* name;
    bool stoppedMove;
    size_t torn;  // 0 $MFT's copy, 1 the mirror's
    bool dirty;
  };
  for (const Case& c : {Case{"$MFT's copy torn by a stop", true, 0, false},
                        Case{"the mirror's copy torn by a stop", true, 1, false},
                        Case{"a torn copy that no run of ours left", false, 1, false},
                        Case{"torn by a stop, on a volume since marked dirty", true, 1, true}}) {
    SCOPED_TRACE(c.name);
    if (c.stoppedMove) {
      MoveMftOnCopy(pristine, image, betweenCopies);
    } else {
      std::filesystem::copy_file(pristine, image,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    TearRecord(image, places[c.torn]);
    if (c.dirty) MarkDirtyByHand(image, places);
    const bool mended = c.stoppedMove && !c.dirty;
    const std::string hash = FileHash(image);
    {
      std::string message;
      std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {}, &message);
      ASSERT_TRUE(volume) << message;
      EXPECT_EQ(volume->WriteRefusal().find("mirror is damaged") != std::string::npos, !mended)
          << volume->WriteRefusal();
    }
    std::string output;
    if (mended) {
      EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
      EXPECT_EQ(NtfsHashes(image), hashes);
    } else {
      EXPECT_EQ(FileHash(image), hash);
    }
  }
}

// A file of one-cluster fragments whose runlist spreads over extension records; libntfs-3g
// fills each record but the last to the brim.
constexpr int kListFragments = 700;

void MakeAttributeListImage(const std::string& image) {
  MakeEmptyNtfs(image, 32);
  NtfsImageWriter writer(image);
  writer.Interleaved({u"runs.bin", u"two.bin", u"three.bin", u"four.bin"}, kListFragments, 4096);
}

// A move inside the VCNs of a full extension record whose new mapping pairs would not fit that
// record is refused before anything is written, as one that outgrows the base record is (the
// library would move runs into other records, writing several records and $MFT's own); the run
// goes on. An Action over the volume then still defragments every file and leaves it consistent.
TEST(NtfsExtensionRecord, AMoveWhosePairsOutgrowAFullExtensionRecordIsNotWritten) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("list.img");
  MakeAttributeListImage(image);
  const std::vector<NtfsRunlistRecord> records = NtfsRunlistRecords(image, "/runs.bin");
  ASSERT_GE(records.size(), 3u);
  const NtfsRunlistRecord& full = records[1];  // an extension record, not the last
  ASSERT_NE(full.record, records[0].record);
  ASSERT_LE(full.roomBytes, 1u) << "the extension record has room for the move's two bytes";
  const auto hashes = NtfsHashes(image);
  const std::string hash = FileHash(image);
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    // Far from its neighbours, the fragment's mapping pair and the next one each need a byte
    // more for their offsets.
    const std::vector<bool> used = Bitmap(*volume);
    const int64_t far =
        int64_t(std::find(used.rbegin(), used.rend(), false).base() - used.begin()) - 1;
    const int64_t vcn = (full.lowestVcn + full.endVcn) / 2;
    ASSERT_GT(far - ExtentsOf(*volume, u"runs.bin", false).at(size_t(vcn)).lcn, 200);
    const uint64_t writes = volume->device().writeCount();
    EXPECT_EQ(MoveItem(*volume, u"runs.bin", false, vcn, far, 1), ZW_ERROR_ACCESS_DENIED);
    EXPECT_EQ(volume->device().writeCount(), writes) << "written before refusing";
    EXPECT_EQ(FileHash(image), hash);
    // The same move inside the last record, which has room, is done.
    const int64_t roomy = (records.back().lowestVcn + records.back().endVcn) / 2;
    EXPECT_EQ(MoveItem(*volume, u"runs.bin", false, roomy, far, 1), 0u);
    EXPECT_EQ(volume->RunFault(), "");
  }
  RunActionOnImage(image, 1);
  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_EQ(NtfsHashes(image), hashes);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  ASSERT_TRUE(volume);
  for (const char16_t* name : {u"runs.bin", u"two.bin", u"three.bin", u"four.bin"})
    EXPECT_EQ(ExtentsOf(*volume, name, false).size(), 1u) << ToUtf8(name);
}

// The first free cluster of the volume's bitmap; -1 when there is none.
int64_t FirstFreeCluster(NtfsVolume& volume) {
  const std::vector<bool> used = Bitmap(volume);
  const auto free = std::find(used.begin(), used.end(), false);
  return free == used.end() ? -1 : int64_t(free - used.begin());
}

// An 8 MiB volume whose only free clusters are one gap of gapClusters, below the files that
// `files` writes: a file made first and deleted after the rest of the space was filled.
void MakeVolumeWithOneGap(const std::string& image, size_t gapClusters,
                          const std::function<void(NtfsImageWriter&)>& files) {
  MakeEmptyNtfs(image, 8);
  NtfsImageWriter writer(image);
  writer.File(u"hole.bin", TestBytes(gapClusters * 4096, 3));
  files(writer);
  writer.FillFreeSpace(u"fill", 0);
  writer.Delete(u"hole.bin");
}

// Before the run has its recovery record, a move that would take every free cluster left fails
// alone with ERROR_DISK_FULL and writes nothing, as on a full volume; the run goes on, and the
// next move, which leaves the record a cluster, is done.
TEST(NtfsFullVolume, AMoveIntoTheLastFreeClustersFailsAloneAndTheRunGoesOn) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("last.img");
  MakeVolumeWithOneGap(image, 2, [](NtfsImageWriter& writer) {
    writer.Interleaved({u"one.bin", u"two.bin"}, 4, 4096);
  });
  const auto hashes = NtfsHashes(image);
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
    ASSERT_TRUE(volume);
    const std::vector<bool> used = Bitmap(*volume);
    ASSERT_EQ(std::count(used.begin(), used.end(), false), 2);
    const int64_t last = FirstFreeCluster(*volume);
    ASSERT_FALSE(used[size_t(last + 1)]);
    const uint64_t writes = volume->device().writeCount();
    EXPECT_EQ(MoveItem(*volume, u"one.bin", false, 0, last, 2), ZW_ERROR_DISK_FULL);
    EXPECT_EQ(volume->device().writeCount(), writes) << "written before refusing";
    EXPECT_EQ(MoveItem(*volume, u"one.bin", false, 0, last, 1), 0u);
    EXPECT_EQ(ExtentsOf(*volume, u"one.bin", false).at(0).lcn, last);
    EXPECT_EQ(volume->RunFault(), "");
  }
  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_EQ(NtfsHashes(image), hashes);
}

// In an Action, the moves that would take the last free clusters before the run has its record
// fail alone: the files they were for stay as they were, and a later move that leaves the
// record a cluster is still made.
TEST(NtfsFullVolume, AnActionGoesOnPastTheMovesIntoTheLastFreeClusters) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("last.img");
  MakeVolumeWithOneGap(image, 4, [](NtfsImageWriter& writer) {
    writer.Interleaved({u"big1.bin", u"big2.bin"}, 2, 2 * 4096);  // four clusters each
    writer.Interleaved({u"small1.bin", u"small2.bin"}, 2, 4096);  // two clusters each
  });
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
    ASSERT_TRUE(volume);
    const std::vector<bool> used = Bitmap(*volume);
    ASSERT_EQ(std::count(used.begin(), used.end(), false), 4);
  }
  const auto hashes = NtfsHashes(image);
  RunActionOnImage(image, 1);
  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_EQ(NtfsHashes(image), hashes);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  ASSERT_TRUE(volume);
  for (const char16_t* name : {u"big1.bin", u"big2.bin"})
    EXPECT_EQ(ExtentsOf(*volume, name, false).size(), 2u) << ToUtf8(name);
  EXPECT_EQ(ExtentsOf(*volume, u"small1.bin", false).size(), 1u);
}

// The catalog the read-only mount makes collates names by the volume's upper-case table; after
// the remount for writing it uses the new mount's table, so that names spelled in another case
// (also beyond ASCII) are still found, and nothing reads the first mount's freed table.
TEST(NtfsRemount, NamesAreLookedUpAfterTheRemountForWriting) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("remount.img");
  MakeEmptyNtfs(image, 8);
  {
    NtfsImageWriter writer(image);
    writer.Directory(u"d\u00e9j\u00e0");
    writer.File(u"d\u00e9j\u00e0\\\u00e4rger.bin", TestBytes(8192, 4));
  }
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->WriteRefusal(), "") << "not remounted for writing";
  for (const char16_t* path :
       {u"D\u00c9J\u00c0\\\u00c4RGER.BIN", u"d\u00e9j\u00e0\\\u00e4rger.bin"}) {
    FileAttributeData data{};
    EXPECT_EQ(volume->Attributes(path, &data), ZW_ERROR_SUCCESS) << ToUtf8(path);
    EXPECT_EQ(data.FileSizeLow, 8192u) << ToUtf8(path);
  }
  FileAttributeData data{};
  EXPECT_EQ(volume->Attributes(u"D\u00c9J\u00c0\\\u00c4RGER.TXT", &data), ZW_ERROR_FILE_NOT_FOUND);
}

// A machine file names an NTFS image with "fs": "ntfs"; the boot sector decides, and a file
// system that does not match it is an error naming the place in the file.
TEST(NtfsImageMachine, MachineFilesTellNtfsFromFatByTheBootSector) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  MakeEmptyNtfs(dir.Path("windows.img"), 8);
  struct Case {
    const char* fs;
    const char* problem;  // "" when the machine loads
  };
  for (const Case& c : {Case{"ntfs", ""}, Case{"fat", "drives[0].volume.fs: image"}}) {
    const std::string file = dir.Path(std::string(c.fs) + ".json");
    std::ofstream(file) << "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"" << c.fs
                        << "\", \"image\": \"windows.img\"}}]}";
    std::string error;
    std::unique_ptr<Platform> machine = LoadMachineFile(file, MachineOptions{}, &error);
    EXPECT_EQ(bool(machine), std::string(c.problem).empty()) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

// Each NTFS volume's unique name comes from its serial number (and its place on the host file),
// so it stays the same from run to run and differs between volumes.
TEST(NtfsImageMachine, UniqueVolumeNamesComeFromTheSerialNumber) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  MakeEmptyNtfs(dir.Path("one.img"), 8);
  MakeEmptyNtfs(dir.Path("two.img"), 8);
  auto names = [&] {
    std::string error;
    std::unique_ptr<Platform> machine = MakeImageMachine(
        {{dir.Path("one.img"), ""}, {dir.Path("two.img"), ""}}, MachineOptions{}, &error);
    EXPECT_TRUE(machine) << error;
    ZString c, d;
    if (machine) {
      machine->VolumeNameForMountPoint(u"C:\\", &c);
      machine->VolumeNameForMountPoint(u"D:\\", &d);
    }
    return std::make_pair(ToUtf8(c), ToUtf8(d));
  };
  const auto first = names();
  EXPECT_EQ(names(), first);
  EXPECT_NE(first.first, first.second);
  EXPECT_EQ(first.first.rfind("\\\\?\\Volume{", 0), 0u) << first.first;
}

TEST(NtfsImageMachine, DryRunWritesNothingAndAPartitionIsFoundInAGptTable) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string volume = dir.Path("volume.img");
  MakeEmptyNtfs(volume, 16);
  {
    NtfsImageWriter writer(volume);
    writer.Interleaved({u"one", u"two", u"three"}, 10, 4096);
  }
  // A protective MBR, a GPT header and one entry for the volume at 1 MiB.
  const std::string disk = dir.Path("disk.img");
  const uint64_t volumeBytes = std::filesystem::file_size(volume);
  std::vector<uint8_t> head(2048 * 512, 0);
  auto store = [&head](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) head[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  head[446 + 4] = 0xEE;
  store(446 + 8, 1, 4);
  store(446 + 12, 0xFFFFFFFF, 4);
  head[510] = 0x55;
  head[511] = 0xAA;
  std::memcpy(&head[512], "EFI PART", 8);
  store(512 + 72, 2, 8);      // entries from LBA 2
  store(512 + 80, 128, 4);    // entry count
  store(512 + 84, 128, 4);    // entry size
  head[1024] = 0xA2;          // a type GUID that is not all zeros
  store(1024 + 32, 2048, 8);  // first LBA
  store(1024 + 40, 2048 + volumeBytes / 512 - 1, 8);
  {
    std::ofstream out(disk, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    std::ifstream in(volume, std::ios::binary);
    out << in.rdbuf();
  }
  EXPECT_EQ(NtfsPartitions(disk), std::vector<int>{1});
  const std::string hash = FileHash(disk);
  RunActionOnImage(disk, 1, true);
  EXPECT_EQ(FileHash(disk), hash) << "a dry run wrote the image";
  RunActionOnImage(disk, 1);
  EXPECT_NE(FileHash(disk), hash);
  FatImageOptions options{disk, 1, true, false};
  std::string error;
  std::unique_ptr<VolumeBackend> opened = OpenNtfsImage(options, &error);
  ASSERT_TRUE(opened) << error;
  for (const char16_t* name : {u"one", u"two", u"three"})
    EXPECT_EQ(ExtentsOf(*opened, name, false).size(), 1u) << ToUtf8(name);
}

}  // namespace
}  // namespace zorbinax::test
