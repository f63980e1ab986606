// The $MFT pass reads and parses its chunks on several threads, and sorts slices of the
// directories on others: whatever the chunk size, and so whatever order the chunks are parsed
// in, and however the directories are sliced, the catalog is the same; a read that fails part
// way ends the pass with a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "base/utf.h"
#include "engine/platform/ntfsimage/ntfs_catalog.h"
#include "ntfsimage/ntfs_fixture.h"

namespace zorbinax::test {
namespace {

struct MountedForReading {
  explicit MountedForReading(const std::string& image)
      : volume(ntfs_mount(image.c_str(), NTFS_MNT_RDONLY)) {}
  ~MountedForReading() {
    if (volume) ntfs_umount(volume, FALSE);
  }
  ntfs_volume* volume;
};

// Everything the catalog answers, record by record, as text.
std::string Everything(const NtfsCatalog& catalog, uint64_t records) {
  std::ostringstream seen;
  for (uint64_t inode = 0; inode < records; ++inode) {
    seen << inode << " parent " << catalog.Parent(inode);
    if (const NtfsItemFacts* facts = catalog.Facts(inode)) {
      seen << " facts " << facts->attributes << " " << facts->size << " " << facts->isDirectory
           << " " << facts->creationTime << " " << facts->lastAccessTime << " "
           << facts->lastWriteTime;
    }
    if (const std::vector<NtfsExtent>* extents = catalog.Extents(inode)) {
      seen << " extents";
      for (const NtfsExtent& extent : *extents) seen << " " << extent.nextVcn << "@" << extent.lcn;
    }
    std::span<const NtfsCatalog::Child> children;
    if (catalog.Children(inode, &children)) {
      seen << " children";
      for (const NtfsCatalog::Child& child : children)
        seen << " " << child.inode << ":" << ToUtf8(std::u16string(catalog.Name(child)));
    }
    for (const NtfsShortName& name : catalog.ShortNames(inode))
      seen << " short " << name.inode << ":" << ToUtf8(name.name) << "=" << ToUtf8(name.longName);
    seen << "\n";
  }
  for (const NtfsCatalog::OwnedRun& run : catalog.OwnedRuns())
    seen << "run " << run.lcn << "+" << run.count << " of " << run.record << "\n";
  for (uint64_t record : catalog.UnreadableRunlists()) seen << "unreadable " << record << "\n";
  for (uint64_t record : catalog.TornRecords()) seen << "torn " << record << "\n";
  return seen.str();
}

// One record a chunk gives hundreds of chunks parsed by four threads in any order; three records
// a chunk puts a file's base and extension records in different chunks. One name a sort
// thread splits the directories into slices, each copied and sorted on a thread of its own.
TEST(NtfsMftPass, AnyChunkOrSliceSizeGivesTheSameCatalog) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("rich.img");
  MakeRichImage(image);
  {
    NtfsImageWriter writer(image);
    writer.ShortName(u"big dir\\entry 7.txt", "ENTRY~1.TXT");
  }
  MountedForReading mounted(image);
  ASSERT_NE(mounted.volume, nullptr);
  const uint64_t records =
      uint64_t(mounted.volume->mft_na->initialized_size / mounted.volume->mft_record_size);
  NtfsCatalog whole;
  ASSERT_TRUE(whole.Build(mounted.volume));
  const std::string expected = Everything(whole, records);
  EXPECT_NE(expected.find("ENTRY~1.TXT=entry 7.txt"), std::string::npos);
  struct Shape {
    int64_t chunkBytes;
    size_t childrenPerSortThread;
  };
  for (const Shape shape :
       {Shape{1024, kChildrenPerSortThread}, Shape{3 * 1024, kChildrenPerSortThread},
        Shape{64 * 1024, kChildrenPerSortThread}, Shape{1, kChildrenPerSortThread},
        Shape{kMftChunkBytes, 1}}) {
    SCOPED_TRACE(std::to_string(shape.chunkBytes) + " bytes a chunk, " +
                 std::to_string(shape.childrenPerSortThread) + " names a sort thread");
    NtfsCatalog shaped;
    ASSERT_TRUE(shaped.Build(mounted.volume, shape.chunkBytes, shape.childrenPerSortThread));
    EXPECT_EQ(Everything(shaped, records), expected);
  }
}

// The image ends a few records into $MFT (cut after the mount): the pass fails, whether the
// cut falls in its only chunk or among many, with the threads past the cut stopping on their own.
TEST(NtfsMftPass, AReadThatFailsEndsThePass) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("rich.img");
  MakeRichImage(image);
  MountedForReading mounted(image);
  ASSERT_NE(mounted.volume, nullptr);
  const int64_t mftAt = mounted.volume->mft_lcn << mounted.volume->cluster_size_bits;
  std::filesystem::resize_file(image, uint64_t(mftAt + 40 * 1024 + 512));
  for (const int64_t chunkBytes : {kMftChunkBytes, int64_t(1024)}) {
    SCOPED_TRACE(chunkBytes);
    NtfsCatalog catalog;
    EXPECT_FALSE(catalog.Build(mounted.volume, chunkBytes));
  }
}

}  // namespace
}  // namespace zorbinax::test
