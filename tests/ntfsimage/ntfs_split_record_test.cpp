// An MFT record that $MFT's runs split into two pieces on the disk: its rewrite could not be made
// safe against a stop with one redo copy, so a move of its file is refused before any write, and
// an Action moves everything else around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf.h"
#include "fatimage/image_action_run.h"
#include "ntfsimage/ntfs_safety_support.h"

namespace zorbinax::test {
namespace {

constexpr int kFiles = 16;

std::u16string FileName(int i) {
  return u"file " + FromUtf8(std::to_string(i)) + u".bin";
}

// 512-byte clusters, so that a 1 KiB record takes two. Every sixth free cluster is taken while
// the files are created: the library grows $MFT into the free runs of five clusters between them,
// so that records straddle its runs. The taken clusters are then freed again.
void MakeSplitRecordImage(const std::string& image) {
  MakeEmptyNtfs(image, 8, 512);
  NtfsImageWriter writer(image);
  ntfs_volume* volume = writer.library();
  ASSERT_NE(volume, nullptr);
  std::vector<uint8_t> bitmap(size_t((volume->nr_clusters + 7) / 8));
  ASSERT_EQ(ntfs_attr_pread(volume->lcnbmp_na, 0, s64(bitmap.size()), bitmap.data()),
            s64(bitmap.size()));
  std::vector<s64> taken;
  for (s64 lcn = 5; lcn < volume->nr_clusters; lcn += 6) {
    if (!(bitmap[size_t(lcn / 8)] & (1u << (lcn % 8)))) taken.push_back(lcn);
  }
  for (s64 lcn : taken) ASSERT_EQ(ntfs_bitmap_set_run(volume->lcnbmp_na, lcn, 1), 0);
  for (int i = 0; i < kFiles; ++i) writer.File(FileName(i), TestBytes(1500, uint32_t(i)));
  for (s64 lcn : taken) ASSERT_EQ(ntfs_bitmap_clear_run(volume->lcnbmp_na, lcn, 1), 0);
  writer.Interleaved({u"fragmented a.bin", u"fragmented b.bin"}, 6, 2048);
}

// The files whose base record lies in two pieces on the disk, as libntfs-3g maps $MFT.
std::vector<std::u16string> FilesInSplitRecords(const std::string& image) {
  std::vector<std::u16string> split;
  ntfs_volume* volume = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  EXPECT_NE(volume, nullptr);
  if (!volume) return split;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "/" + ToUtf8(FileName(i));
    ntfs_inode* inode = ntfs_pathname_to_inode(volume, nullptr, path.c_str());
    EXPECT_NE(inode, nullptr) << path;
    if (!inode) continue;
    const s64 byte = s64(inode->mft_no) << volume->mft_record_size_bits;
    const VCN first = byte >> volume->cluster_size_bits;
    const VCN last = (byte + volume->mft_record_size - 1) >> volume->cluster_size_bits;
    const LCN at = ntfs_attr_vcn_to_lcn(volume->mft_na, first);
    if (ntfs_attr_vcn_to_lcn(volume->mft_na, last) != at + (last - first))
      split.push_back(FileName(i));
    ntfs_inode_close(inode);
  }
  ntfs_umount(volume, FALSE);
  return split;
}

class NtfsSplitRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveNtfsTools()) return;
    dir_ = new ScratchDir;
    pristine_ = dir_->Path("split record.img");
    MakeSplitRecordImage(pristine_);
    split_ = FilesInSplitRecords(pristine_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
    ASSERT_FALSE(split_.empty()) << "the library grew $MFT without splitting a record";
    std::string output;
    ASSERT_EQ(NtfsResizeCheck(pristine_, &output), 0) << output;
    image_ = dir_->Path("run.img");
    std::filesystem::copy_file(pristine_, image_,
                               std::filesystem::copy_options::overwrite_existing);
  }

  static ScratchDir* dir_;
  static std::string pristine_;
  static std::vector<std::u16string> split_;
  std::string image_;
};
ScratchDir* NtfsSplitRecord::dir_ = nullptr;
std::string NtfsSplitRecord::pristine_;
std::vector<std::u16string> NtfsSplitRecord::split_;

// The $MFT pass reads such records across the seam of $MFT's runs as the library does.
TEST_F(NtfsSplitRecord, TheMftPassReadsThem) {
  EXPECT_NE(ExpectTheMftPassChangesNothing(pristine_, split_).find(ToUtf8(split_[0])),
            std::string::npos);
}

// The same move of a file of the same batch whose record is in one piece is made.
TEST_F(NtfsSplitRecord, AMoveOfItsFileIsRefusedBeforeAnyWrite) {
  const std::u16string whole = FileName(0) == split_[0] ? FileName(1) : FileName(0);
  ASSERT_EQ(std::count(split_.begin(), split_.end(), whole), 0);
  const std::string hash = FileHash(image_);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image_);
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->WriteRefusal(), "");
  auto move = [&](const std::u16string& name) {
    const std::vector<Extent> extents = ExtentsOf(*volume, name, false);
    EXPECT_FALSE(extents.empty()) << ToUtf8(name);
    if (extents.empty()) return ZW_ERROR_INVALID_PARAMETER;
    const uint64_t clusters = extents.back().nextVcn;
    return MoveItem(*volume, name, false, 0, FreeRun(*volume, clusters), clusters);
  };
  for (const std::u16string& name : split_)
    EXPECT_EQ(move(name), ZW_ERROR_ACCESS_DENIED) << ToUtf8(name);
  EXPECT_EQ(volume->RunFault(), "") << "a refusal, not a fault: the run goes on";
  EXPECT_EQ(volume->device().writeCount(), 0u) << "not even a write undone later";
  volume.reset();
  EXPECT_EQ(FileHash(image_), hash) << "nothing written";
  volume = OpenNtfs(image_);
  ASSERT_TRUE(volume);
  EXPECT_EQ(move(whole), ZW_ERROR_SUCCESS);
}

TEST_F(NtfsSplitRecord, AnActionCompletesAroundIt) {
  const auto hashes = NtfsHashes(image_);
  const std::string listing = NtfsListing(image_);
  std::vector<std::vector<Extent>> splitBefore;
  {
    std::unique_ptr<NtfsVolume> volume = OpenNtfs(image_, {.readOnly = true});
    for (const std::u16string& name : split_)
      splitBefore.push_back(ExtentsOf(*volume, name, false));
  }

  EXPECT_GT(RunActionOnImage(image_, 6), 0u);

  std::string output;
  EXPECT_EQ(NtfsResizeCheck(image_, &output), 0) << output;
  EXPECT_TRUE(NtfsSameData(pristine_, image_, &output)) << output;
  EXPECT_EQ(NtfsHashes(image_), hashes);
  EXPECT_EQ(NtfsListing(image_), listing);
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image_, {.readOnly = true});
  ASSERT_TRUE(volume);
  for (size_t i = 0; i < split_.size(); ++i) {
    const std::vector<Extent> after = ExtentsOf(*volume, split_[i], false);
    ASSERT_EQ(after.size(), splitBefore[i].size()) << ToUtf8(split_[i]);
    for (size_t e = 0; e < after.size(); ++e)
      EXPECT_EQ(after[e].lcn, splitBefore[i][e].lcn) << ToUtf8(split_[i]) << " stays";
  }
  EXPECT_EQ(ExtentsOf(*volume, u"fragmented a.bin", false).size(), 1u) << "the rest was moved";
}

}  // namespace
}  // namespace zorbinax::test
