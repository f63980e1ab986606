// The main NTFS paths on volumes whose MFT records are not the usual 1 KiB in 4 KiB clusters:
// 4 KiB records (4 KiB sectors) and 1 KiB records over two 512-byte clusters. The fixups still
// guard every 512 bytes, whatever the sector size.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "base/utf.h"
#include "fatimage/image_action_run.h"
#include "ntfsimage/ntfs_safety_support.h"

namespace zorbinax::test {
namespace {

// Each test runs once per row of the table below, on volumes made with that row's cluster and
// sector sizes. Two tests share one rich image per row, built on first use: one reads it in place,
// the other works on a copy. The third makes a small image of its own and cuts a move short at
// each of its writes in turn. The record size is not asked for when an image is made, only
// compared with what the volume reports.
struct Geometry {
  const char* description;
  uint32_t clusterBytes;
  uint32_t sectorBytes;
  uint32_t recordBytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the description for a failed case
// instead of the struct's raw bytes.
void PrintTo(const Geometry& geometry, std::ostream* out) {
  *out << geometry.description;
}

// The description is also the key of the image cache and, through CaseName, the image's file name
// and the test's name, so it must stay unique even with its punctuation replaced.
const Geometry kGeometries[] = {
    {"4 KiB records in 4 KiB clusters", 4096, 4096, 4096},
    {"4 KiB records in 8 KiB clusters", 8192, 4096, 4096},
    {"1 KiB records over two 512 byte clusters", 512, 512, 1024},
};

class NtfsRecordGeometry : public ::testing::TestWithParam<Geometry> {
 protected:
  // One directory for the whole suite, so that a cached image outlives the test that built it.
  static void SetUpTestSuite() { dir_ = new ScratchDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  }

  // The shared rich image in this geometry, made once.
  static const std::string& RichImage() {
    static std::map<std::string, std::string> made;
    const Geometry& geometry = GetParam();
    // fresh is true only for the first test that asks for this geometry; later ones get the stored
    // path.
    auto [at, fresh] = made.try_emplace(geometry.description);
    if (fresh) {
      at->second = dir_->Path(CaseName(geometry.description) + ".img");
      MakeRichImage(at->second, geometry.clusterBytes, geometry.sectorBytes);
    }
    return at->second;
  }

  static ScratchDir* dir_;
};
ScratchDir* NtfsRecordGeometry::dir_ = nullptr;

TEST_P(NtfsRecordGeometry, TheMftPassAnswersAsTheLibrary) {
  const std::string& image = RichImage();
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  ASSERT_TRUE(volume);
  const NtfsVolumeDataBuffer data = VolumeDataOf(*volume);
  EXPECT_EQ(data.BytesPerFileRecordSegment, GetParam().recordBytes);
  EXPECT_EQ(data.BytesPerCluster, GetParam().clusterBytes);
  EXPECT_EQ(data.BytesPerSector, GetParam().sectorBytes);
  volume.reset();
  // The pass itself reads every record (else both answers below would be the library's).
  ntfs_volume* mounted = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  ASSERT_NE(mounted, nullptr);
  NtfsCatalog catalog;
  // Nothing between the mount and the unmount may be an ASSERT, which would return early and leave
  // the volume mounted.
  EXPECT_TRUE(catalog.Build(mounted));
  EXPECT_TRUE(catalog.TornRecords().empty());
  EXPECT_TRUE(catalog.UnreadableRunlists().empty());
  ntfs_umount(mounted, FALSE);
  const std::string seen = ExpectTheMftPassChangesNothing(
      image, {u"$Mft", u"DOCS\\A.BIN", u"docs\\deep\\deeper\\tiny.txt", u"docs\\deep\\many.bin"});
  // Guards against a comparison that agrees only because both sides saw next to nothing.
  EXPECT_GT(seen.size(), 5000u);
}

TEST_P(NtfsRecordGeometry, AnActionKeepsEveryFile) {
  const std::string image = dir_->Path("run.img");
  // The cached image must stay as made: it is the reference for the comparison below. All
  // geometries use the name run.img in one directory, hence the overwriting.
  std::filesystem::copy_file(RichImage(), image, std::filesystem::copy_options::overwrite_existing);
  const std::vector<std::string> streams = {"/docs/b.bin:extra"};
  const std::string listing = NtfsListing(image);
  const auto hashes = NtfsHashes(image, streams);

  EXPECT_GT(RunActionOnImage(image, 1), 0u);

  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image, &output), 0) << output;
  EXPECT_TRUE(NtfsSameData(RichImage(), image, &output)) << output;
  EXPECT_EQ(NtfsListing(image), listing);
  EXPECT_EQ(NtfsHashes(image, streams), hashes);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  ASSERT_TRUE(volume);
  for (const ItemInfo& item : ListItems(*volume)) {
    const bool special =
        item.find.FileAttributes & (ZW_FILE_ATTRIBUTE_COMPRESSED | ZW_FILE_ATTRIBUTE_SPARSE_FILE);
    // A compressed or sparse file has virtual extents beside its data, so its extent count says
    // nothing about fragments. A resident file has no extents, which the limit of one also admits.
    if (!item.isDirectory && !special) {
      EXPECT_LE(ExtentsOf(*volume, item.path, false).size(), 1u) << ToUtf8(item.path);
    }
  }
  // Released before the writable open, which needs the lock for itself; the assignment alone would
  // open the new volume before destroying the old one.
  volume.reset();
  std::string message;
  volume = OpenNtfs(image, {}, &message);
  ASSERT_TRUE(volume) << message;
  EXPECT_EQ(volume->WriteRefusal(), "") << "left dirty";
}

// Every write of a move stopped after its first 512 bytes: a record torn so is finished from the
// run's redo copy of the record's whole size.
TEST_P(NtfsRecordGeometry, ATornRecordIsRedoneFromItsCopy) {
  const Geometry& geometry = GetParam();
  const std::string pristine = dir_->Path("torn pristine.img"), image = dir_->Path("torn.img");
  MakeEmptyNtfs(pristine, 16, geometry.clusterBytes, geometry.sectorBytes);
  // The writer is a temporary, so the image is unmounted at the end of this statement, before the
  // hashes are taken.
  NtfsImageWriter(pristine).Interleaved({u"plain.bin", u"other.bin"}, 8, 4096);
  const auto hashes = NtfsHashes(pristine);
  StoppedMove move{u"plain.bin", false, 0};
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(pristine, {.readOnly = true});
    ASSERT_TRUE(volume);
    const std::vector<Extent> extents = ExtentsOf(*volume, move.path, false);
    ASSERT_FALSE(extents.empty());
    // The last extent's nextVcn is the file's length in clusters: its 32 KiB make 8 clusters of 4
    // KiB, 4 of 8 KiB or 64 of 512 bytes.
    move.clusters = uint32_t(extents.back().nextVcn);
  }
  // An uncut move first, to learn how many writes there are to tear.
  const uint64_t writes = MoveStopped(pristine, image, move, -1);
  ASSERT_GT(writes, 3u);
  size_t redone = 0;
  for (uint64_t k = 0; k < writes; ++k) {
    SCOPED_TRACE("torn at write " + std::to_string(k));
    MoveStopped(pristine, image, move, int64_t(k), 512);
    // Writes that are not MFT records may add zero here, so only the sum over all stops is
    // checked.
    redone += ReopenFinishesTheRun(image, hashes);
  }
  EXPECT_GT(redone, 0u) << "no record write was torn";
}

// Test names may hold only letters, digits and underscores, so the first row becomes
// 4_KiB_records_in_4_KiB_clusters.
INSTANTIATE_TEST_SUITE_P(Geometries, NtfsRecordGeometry, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return CaseName(info.param.description); });

}  // namespace
}  // namespace zorbinax::test
