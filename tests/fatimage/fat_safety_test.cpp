// Safety of the FAT backend: a move cut short after any of its writes loses nothing, damaged
// images are refused without a byte written, and mounted devices are recognised.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/utf.h"
#include "engine/platform/fatimage/fat_device.h"
#include "engine/platform/fatimage/mount_table.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

// The first free run of count clusters at or after from.
int64_t FreeRun(FatVolume& volume, int64_t from, uint64_t count) {
  std::vector<bool> used = Bitmap(volume);
  uint64_t run = 0;
  for (int64_t lcn = from; lcn < int64_t(used.size()); ++lcn) {
    run = used[size_t(lcn)] ? 0 : run + 1;
    if (run == count) return lcn + 1 - int64_t(count);
  }
  return -1;
}

FatNode* NodeAt(FatVolume& volume, const std::u16string& path) {
  FatNode* node = &volume.tree().root();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = std::min(path.find(u'\\', start), path.size());
    std::u16string part = path.substr(start, end - start);
    FatNode* next = nullptr;
    for (auto& child : node->children)
      if (child->DisplayName() == part) next = child.get();
    if (!next) return nullptr;
    node = next;
    start = end + 1;
  }
  return node;
}

struct CrashMove {
  const char* what;
  std::u16string path;
  bool isDirectory;
  int64_t vcn;            // -1: the whole item
  std::u16string leftBy;  // a file moved away first, whose old place is the target
  bool batch = false;     // every fragmented file in one batch, path ignored
};

class FatCrashSafety : public ::testing::TestWithParam<int> {};

// For every write k of a move, the move stops after k writes as if the machine had stopped;
// fsck.fat -a then leaves a clean volume in which every file has its old bytes, attributes
// and times.
TEST_P(FatCrashSafety, EveryWriteOfAMoveCanBeTheLast) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img");
  const uint32_t kib = GetParam() == 12 ? 2048 : GetParam() == 16 ? 8192 : 40000;
  MakeFragmentedImage(pristine, {GetParam(), kib, GetParam() == 32 ? 1 : 2, 24, 3000, false});
  ASSERT_EQ(RunCommand(Mtools("mmd", pristine) + " ::/data/inner ::/data/inner/deeper").status, 0);
  ExtractAll(pristine, dir.Path("before"));
  const std::string listing = MtoolsListing(pristine);

  std::vector<CrashMove> moves = {
      {"a whole file", u"", false, -1, u""},
      {"the tail of a file", u"", false, 1, u""},
      {"a directory with subdirectories", u"data", true, -1, u""},
      {"into clusters another file just left", u"", false, -1, u"file number 2.dat"},
      {"a batch of file moves", u"", false, -1, u"", true}};
  {
    auto volume = OpenVolume(pristine);
    ASSERT_TRUE(volume);
    for (const ItemInfo& item : ListItems(*volume))
      if (!item.isDirectory && ExtentsOf(*volume, item.path, false).size() > 1)
        moves[0].path = moves[1].path = moves[3].path = moves[4].path = item.path;
  }
  ASSERT_FALSE(moves[0].path.empty()) << "no fragmented file";

  const std::string image = dir.Path("crash.img");
  for (const CrashMove& move : moves) {
    SCOPED_TRACE(move.what);
    auto run = [&](int64_t budget) {
      std::filesystem::copy_file(pristine, image,
                                 std::filesystem::copy_options::overwrite_existing);
      auto volume = OpenVolume(image);
      EXPECT_TRUE(volume);
      if (!volume) return uint64_t(0);
      std::vector<Extent> extents = ExtentsOf(*volume, move.path, move.isDirectory);
      int64_t vcn = move.vcn < 0 ? 0 : move.vcn;
      uint32_t count = uint32_t(extents.back().nextVcn - vcn);
      int64_t target = FreeRun(*volume, extents.back().lcn + 1, count);
      if (!move.leftBy.empty()) {
        std::vector<Extent> left = ExtentsOf(*volume, move.leftBy, false);
        uint32_t leftCount = uint32_t(left.back().nextVcn);
        EXPECT_EQ(MoveItem(*volume, move.leftBy, false, 0,
                           FreeRun(*volume, extents.back().lcn + 1, leftCount), leftCount),
                  0u);
        target = left[0].lcn;
        count = std::min(count, uint32_t(left[0].nextVcn));
        EXPECT_FALSE(Bitmap(*volume)[size_t(target)]) << "a left place shows free at once";
      }
      const uint64_t writesBefore = volume->device().writeCount();
      volume->device().SetWriteBudget(budget);
      // The run's volume handle stays open across the moves, so that they share a batch.
      uint64_t device = 0;
      volume->OpenVolume(&device);
      uint32_t status = 0;
      if (move.batch) {
        for (const ItemInfo& item : ListItems(*volume)) {
          std::vector<Extent> e = ExtentsOf(*volume, item.path, false);
          if (item.isDirectory || e.size() < 2) continue;
          uint32_t length = uint32_t(e.back().nextVcn);
          status |= MoveItem(*volume, item.path, false, 0, FreeRun(*volume, 0, length), length);
        }
      } else {
        status = MoveItem(*volume, move.path, move.isDirectory, vcn, target, count);
      }
      // The volume flush finishes the move: its old clusters are freed after a sync.
      uint32_t flushed = volume->Flush(device);
      EXPECT_EQ(status == 0 && flushed == 0, budget < 0) << "budget " << budget;
      return volume->device().writeCount() - writesBefore;
    };
    // What a reader sees at the stop, what fsck.fat -a makes of it, and what the next run's
    // recovery makes of it: every file whole each time.
    auto checkImage = [&](bool withFallback) {
      EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "") << "as left";
      if (withFallback)
        ExpectFsckRepairsWithoutLoss(image, dir.Path("fallback.img"), dir.Path("before"),
                                     dir.Path("after"), listing);
      ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"), listing);
    };
    const uint64_t writes = run(-1);
    ASSERT_GT(writes, 4u);
    EXPECT_EQ(FsckCheck(image), 0) << "after the whole move";
    checkImage(false);
    for (uint64_t k = 0; k < writes; ++k) {
      SCOPED_TRACE("stopped after write " + std::to_string(k));
      run(int64_t(k));
      checkImage(k % 3 == 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatCrashSafety, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

// More file moves than a batch holds, each onto clusters no move of the batch left: the batch
// that fills up is synced, switched and freed during the move that fills it. Stopped after
// writes spread over that move, under each model of what the disk keeps, every file is whole as
// left, after fsck.fat -a and after the next open.
TEST(FatCrashSafety, AFullBatchLosesNothingAtAnyWrite) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("many.img");
  const std::string files = dir.Path("many");
  std::filesystem::create_directories(files);
  constexpr int kFiles = 320;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(files + "/f" + std::to_string(i)) << std::string(700 + i * 3, char('a' + i % 26));
  }
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 2 -n ZTEST " + Quote(pristine) + " 8192").status, 0);
  ASSERT_EQ(RunCommand(Mtools("mcopy", pristine) + " -s " + Quote(files) + " ::/").status, 0);
  ExtractAll(pristine, dir.Path("before"));
  const std::string listing = MtoolsListing(pristine);

  const std::string image = dir.Path("cut.img");
  // Moves every file above the highest used cluster; notes the writes made before each move and
  // after the flush, and the syncs made before each move.
  auto run = [&](int64_t budget, PowerCut model, std::vector<uint64_t>* writesBefore,
                 std::vector<int>* syncsBefore) {
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    auto volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    volume->device().SetPowerCut(model, uint32_t(budget) * 7 + 1);
    std::vector<bool> used = Bitmap(*volume);
    int64_t above = int64_t(used.size());
    while (above > 0 && !used[size_t(above - 1)]) --above;
    int syncs = 0;
    volume->device().SetSyncHook([&syncs] { ++syncs; });
    volume->device().SetWriteBudget(budget);
    uint64_t device = 0;
    volume->OpenVolume(&device);
    uint32_t status = 0;
    for (const ItemInfo& item : ListItems(*volume)) {
      if (item.isDirectory) continue;
      if (writesBefore) writesBefore->push_back(volume->device().writeCount());
      if (syncsBefore) syncsBefore->push_back(syncs);
      uint32_t length = uint32_t(ExtentsOf(*volume, item.path, false).back().nextVcn);
      status |= MoveItem(*volume, item.path, false, 0, FreeRun(*volume, above, length), length);
    }
    uint32_t flushed = volume->Flush(device);
    if (writesBefore) writesBefore->push_back(volume->device().writeCount());
    EXPECT_EQ(status == 0 && flushed == 0, budget < 0) << "budget " << budget;
  };
  std::vector<uint64_t> writes;
  std::vector<int> syncs;
  run(-1, PowerCut::kKeepAll, &writes, &syncs);
  ASSERT_EQ(writes.size(), size_t(kFiles) + 1);
  EXPECT_EQ(FsckCheck(image), 0) << "after every move";
  EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "");
  // The first move's syncs belong to the run's bracket; the next ones end the full batch.
  size_t filling = 1;
  while (filling < size_t(kFiles) && syncs[filling] == syncs[1]) ++filling;
  ASSERT_LT(filling, size_t(kFiles)) << "no batch filled up before the flush";
  // Hundreds of writes: the batch's switches and frees, spread over by the cuts.
  const uint64_t first = writes[filling - 1], last = writes[filling] - 1;
  ASSERT_GT(last, first + 2);
  const PowerCut models[] = {PowerCut::kKeepAll, PowerCut::kLoseUnsynced, PowerCut::kTearUnsynced};
  constexpr uint64_t kCuts = 24;
  for (uint64_t i = 0; i < kCuts; ++i) {
    const uint64_t k = first + (last - first) * i / (kCuts - 1);
    SCOPED_TRACE("model " + std::to_string(i % 3) + ", stopped after write " + std::to_string(k));
    run(int64_t(k), models[i % 3], nullptr, nullptr);
    EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "") << "as left";
    if (i % 4 == 0)
      ExpectFsckRepairsWithoutLoss(image, dir.Path("fallback.img"), dir.Path("before"),
                                   dir.Path("after"), listing);
    ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"), listing);
  }
}

// Damage planted into a good image: the volume opens for analysis where it can, is read-only
// with the reason, and not one byte of the image changes.
TEST(FatDamagedImage, IsRefusedWithoutAWrite) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string good = dir.Path("good.img");
  MakeFragmentedImage(good, {16, 8192, 2, 12, 3000, false});
  struct Damage {
    const char* what;
    const char* reason;  // part of the refusal; null: the open fails
    void (*plant)(FatVolume& volume, std::fstream& file);
  };
  auto fatEntryOffset = [](FatVolume& v, uint32_t cluster, uint32_t copy) {
    return v.geometry().fatOffset + copy * v.geometry().fatBytes + cluster * 2;
  };
  static decltype(fatEntryOffset) entryOffset = fatEntryOffset;
  auto setFat = [](FatVolume& v, std::fstream& file, uint32_t cluster, uint16_t value) {
    for (uint32_t copy = 0; copy < v.geometry().fatCount; ++copy) {
      file.seekp(std::streamoff(entryOffset(v, cluster, copy)));
      file.put(char(value & 0xFF)).put(char(value >> 8));
    }
  };
  static decltype(setFat) setEntry = setFat;
  auto lastCluster = [](FatVolume& v, const char16_t* path) {
    FatNode* node = NodeAt(v, path);
    return v.tree().Chain(node->firstCluster).back();
  };
  static decltype(lastCluster) last = lastCluster;
  const Damage damages[] = {
      {"cross-linked chains", "cross-linked",
       [](FatVolume& v, std::fstream& f) {
         setEntry(v, f, last(v, u"file number 2.dat"),
                  uint16_t(NodeAt(v, u"file number 6.txt")->firstCluster));
       }},
      {"looping chain", "cross-linked or looping",
       [](FatVolume& v, std::fstream& f) {
         setEntry(v, f, last(v, u"file number 2.dat"),
                  uint16_t(NodeAt(v, u"file number 2.dat")->firstCluster));
       }},
      {"file longer than its chain", "longer than its cluster chain",
       [](FatVolume& v, std::fstream& f) {
         uint64_t at = 0;
         ASSERT_TRUE(v.tree().EntryLocation(*NodeAt(v, u"file number 2.dat"), &at));
         f.seekp(std::streamoff(at + 28 + 2));
         f.put(char(0x10));  // +1 MiB
       }},
      {"differing FAT copies", "FAT copies differ",
       [](FatVolume& v, std::fstream& f) {
         f.seekp(std::streamoff(entryOffset(v, last(v, u"file number 2.dat"), 1)));
         f.put(char(0x77));
       }},
      {"lost chain", "1 allocated clusters belong to no file",
       [](FatVolume& v, std::fstream& f) {
         setEntry(v, f, v.geometry().clusterCount, 0xFFFF);  // the last cluster, free before
       }},
      {"stale \"..\"", "its \"..\" entry names another cluster",
       [](FatVolume& v, std::fstream& f) {
         uint64_t at = 0;
         FatNode* data = NodeAt(v, u"data");
         ASSERT_TRUE(v.tree().EntryLocation(*data->DotDot(), &at));
         f.seekp(std::streamoff(at + 26));
         f.put(char(0x33));
       }},
      {"root entry count of 520", "boot sector: the root directory fills a partial sector",
       [](FatVolume&, std::fstream& f) {
         f.seekp(17);
         f.put(char(0x08)).put(char(0x02));
       }},
      {"media byte out of range", "boot sector: the media byte is not one of F0, F8-FF",
       [](FatVolume&, std::fstream& f) {
         f.seekp(21);
         f.put(char(0x12));
       }},
      {"type label against the layout", "boot sector: the boot sector says FAT12 but the layout",
       [](FatVolume&, std::fstream& f) {
         f.seekp(54);
         f.write("FAT12", 5);
       }},
      {"truncated image", "truncated", [](FatVolume& v, std::fstream&) { (void)v; }},
      {"bad boot sector", nullptr,
       [](FatVolume&, std::fstream& f) {
         f.seekp(11);
         f.put(char(0x03));  // 771 bytes per sector
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const std::string image = dir.Path("damaged.img");
    std::filesystem::copy_file(good, image, std::filesystem::copy_options::overwrite_existing);
    {
      auto volume = OpenVolume(image);
      ASSERT_TRUE(volume);
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      damage.plant(*volume, file);
    }
    if (std::string(damage.what) == "truncated image")
      std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
    const std::string hash = FileHash(image);
    {
      std::string message;
      auto volume = OpenVolume(image, false, &message);
      if (!damage.reason) {
        EXPECT_FALSE(volume);
        EXPECT_NE(message.find("not a FAT file system"), std::string::npos) << message;
      } else {
        ASSERT_TRUE(volume) << message;
        EXPECT_NE(message.find(damage.reason), std::string::npos) << message;
        EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
        EXPECT_FALSE(ListItems(*volume).empty()) << "analysis still works";
        EXPECT_EQ(MoveItem(*volume, u"file number 10.dat", false, 0, 3000, 1),
                  ZW_ERROR_FILE_CORRUPT);
      }
    }
    EXPECT_EQ(FileHash(image), hash);
  }
}

// Past the end of a truncated image a read gives zeros, never what the buffer held before, also
// through the dry-run overlay; a read of bytes another program has cut off since the open fails.
TEST(FatTruncatedImage, ReadsGiveZerosPastTheEndNeverOldBytes) {
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "direct");
    ScratchDir dir;
    const std::string image = dir.Path("short.img");
    std::ofstream(image, std::ios::binary) << std::string(4096, 'a');
    FatDevice::OpenResult opened = FatDevice::Open(image, false, dryRun);
    ASSERT_TRUE(opened.device) << opened.error;
    FatDevice& device = *opened.device;
    device.SetWindow(0, 16384);
    device.SetSectorBytes(512);
    if (dryRun) {
      ASSERT_TRUE(device.Write(0, std::vector<uint8_t>(512, 'b')));
    }
    std::vector<uint8_t> bytes(8192, 0xEE);
    ASSERT_TRUE(device.Read(2048, bytes));
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 2048, 'a'), 2048);
    EXPECT_EQ(std::count(bytes.begin() + 2048, bytes.end(), 0), 6144);
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    ASSERT_TRUE(device.Read(8192, bytes));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 8192);
    std::filesystem::resize_file(image, 1024);
    EXPECT_FALSE(device.Read(512, std::span(bytes).first(2048)));
  }
}

// A root entry count a little off moves the data area by whole sectors while the boot sector
// still parses: the subdirectories' "." and ".." no longer sit where the clusters are read, so
// the volume is analysed but not written, and a run leaves the image as it was.
TEST(FatShiftedLayout, IsAnalysedButNotWritten) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string good = dir.Path("good.img");
  MakeFragmentedImage(good, {16, 8192, 2, 40, 3000, false});
  ASSERT_EQ(RunCommand(Mtools("mmd", good) + " ::/data/inner ::/other").status, 0);
  for (uint16_t entries = 320; entries <= 704; entries += 16) {
    if (entries == 512) continue;
    SCOPED_TRACE("root entries " + std::to_string(entries));
    const std::string image = dir.Path("shifted.img");
    std::filesystem::copy_file(good, image, std::filesystem::copy_options::overwrite_existing);
    {
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(17);
      file.put(char(entries & 0xFF)).put(char(entries >> 8));
    }
    const std::string hash = FileHash(image);
    std::string message;
    auto volume = OpenVolume(image, false, &message);
    ASSERT_TRUE(volume);
    EXPECT_NE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u) << message;
    EXPECT_EQ(RunEngine(std::move(volume), 5), std::vector<std::string>());
    EXPECT_EQ(FileHash(image), hash);
  }
}

// A dry run moves in its overlay: the volume shows the new layout, the image stays as it was.
TEST(FatDryRunVolume, MovesStayInMemory) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string image = dir.Path("dry.img");
  MakeFragmentedImage(image, {32, 40000, 1, 24, 3000, false});
  ASSERT_EQ(RunCommand(Mtools("mmd", image) + " ::/data/inner").status, 0);
  const std::string hash = FileHash(image);
  auto volume = OpenVolume(image, true);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME, 0u);
  const size_t fragmented = FragmentedCount(*volume);
  ASSERT_GT(fragmented, 0u);
  EXPECT_GT(DefragmentByMoves(*volume), 0);
  EXPECT_EQ(FragmentedCount(*volume), 0u);
  // A moved directory still lists its entries, which the overlay now holds.
  std::vector<Extent> data = ExtentsOf(*volume, u"data", true);
  int64_t target = FreeRun(*volume, data.back().lcn + 10, uint64_t(data.back().nextVcn));
  ASSERT_EQ(MoveItem(*volume, u"data", true, 0, target, uint32_t(data.back().nextVcn)), 0u);
  EXPECT_EQ(ExtentsOf(*volume, u"data", true)[0].lcn, target);
  volume.reset();
  EXPECT_EQ(FileHash(image), hash);
}

TEST(FatMountTable, FindsTheMountThatUsesAHostFile) {
  const std::string table =
      "/dev/sda2 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "/dev/nvme0n1p3 /data ext4 rw 0 0\n"
      "/dev/loop7p1 /mnt/image vfat rw 0 0\n"  // a partition of a loop device
      "broken-line\n";
  std::vector<MountEntry> entries = ParseMountTable(table);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].target, "/media/usb stick");
  auto backing = [](const std::string& loop) {
    return loop == "/dev/loop7" ? std::string("/srv/disk.img") : std::string();
  };
  struct Case {
    const char* host;
    const char* target;  // null: not in use
  };
  const Case cases[] = {
      {"/dev/sdb1", "/media/usb stick"},
      {"/dev/sdb", "/media/usb stick"},
      {"/dev/sdb2", nullptr},
      {"/dev/nvme0n1", "/data"},
      {"/dev/sd", nullptr},
      {"/srv/disk.img", "/mnt/image"},
      {"/srv/other.img", nullptr},
  };
  for (const Case& c : cases) {
    const MountEntry* found = FindMountUsing(entries, c.host, backing);
    if (!c.target) {
      EXPECT_EQ(found, nullptr) << c.host;
    } else {
      ASSERT_NE(found, nullptr) << c.host;
      EXPECT_EQ(found->target, c.target) << c.host;
    }
  }
}

}  // namespace
}  // namespace zorbinax::test
