// The demonstration machine: a used-looking 1 GiB NTFS drive C: and an empty CD-ROM drive D:,
// the same on every run. Walked through the platform interface as the engine sees it.
#include <gtest/gtest.h>

#include "engine/platform/machine/machine.h"
#include "engine/platform/machine/machine_file.h"
#include "engine/platform/sim/sim_volume.h"

namespace zorbinax {
namespace {

// Totals that Walk adds up over the whole tree. The caller has to set now before the walk, because
// the age test compares every file against it.
struct Census {
  uint64_t files = 0;
  uint64_t directories = 0;
  uint64_t fragmented = 0;
  uint64_t spaceHogs = 0;
  uint64_t notAccessedFor30Days = 0;
  uint64_t now = 0;  // the machine's FILETIME when the walk began
};

// FILETIME counts in units of 100 ns: 30 days x 86,400 s x 10,000,000 = 25,920,000,000,000.
constexpr uint64_t kThirtyDays = 25'920'000'000'000ull;

// A file is fragmented when a stored extent does not start where the previous stored one ended.
// Extents {100, 4} and {104, 2} are in one piece, since 100 + 4 = 104; {100, 4} and {200, 2} are
// not. Extents without a place on the disk are skipped, and VirtualLcn in expected means that no
// stored extent has been seen yet.
bool IsFragmented(const std::vector<SimExtent>& extents) {
  uint64_t expected = VirtualLcn;
  for (const SimExtent& extent : extents) {
    if (extent.lcn == VirtualLcn) continue;
    if (expected != VirtualLcn && extent.lcn != expected) return true;
    expected = extent.lcn + extent.clusters;
  }
  return false;
}

// Only A to Z in the name are lowered, so the suffix has to be passed in lower case.
bool EndsWith(const ZString& name, ZStringView suffix) {
  if (name.size() < suffix.size()) return false;
  ZString tail = name.substr(name.size() - suffix.size());
  for (char16_t& c : tail) c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return tail == suffix;
}

// Counts one folder and calls itself for each subfolder, with all levels adding to the same
// census. The relative path is either empty for the root or ends in a backslash, so the pattern
// and the child paths can be built by plain joining. A folder that cannot be searched adds
// nothing.
void Walk(Machine& machine, const SimVolume& volume, const ZString& relative, Census* census) {
  FindData data;
  ZHandle search = nullptr;
  if (machine.FindFirst(u"C:\\" + relative + u"*", &data, &search) != 0) return;
  do {
    // Without this skip the walk would enter the same folder, or its parent, without end.
    if (data.FileName == u"." || data.FileName == u"..") continue;
    const ZString path = relative + data.FileName;
    if (data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) {
      ++census->directories;
      Walk(machine, volume, path + u"\\", census);
      continue;
    }
    ++census->files;
    // Adding to the access time avoids an unsigned subtraction, which would wrap for a file
    // accessed after now and make it look very old.
    if (data.LastAccessTime + kThirtyDays < census->now) ++census->notAccessedFor30Days;
    // The volume is asked with the path below its root, without the drive, while the machine's
    // search needs the drive in front.
    if (IsFragmented(volume.Extents(path))) ++census->fragmented;
    const uint64_t bytes = (uint64_t(data.FileSizeHigh) << 32) | data.FileSizeLow;
    // The shift binds before the comparison, so the limit is 50 x 1,048,576 = 52,428,800 bytes.
    // Archives count whatever their size.
    if (bytes > 50u << 20 || EndsWith(data.FileName, u".zip") || EndsWith(data.FileName, u".cab")) {
      ++census->spaceHogs;
    }
  } while (machine.FindNext(search, &data) == 0);
  machine.FindClose(search);
}

// Counts the starts of free runs: a cluster counts if it is free and the one before it is not.
// Free, free, used, free gives 2. The test for cluster 0 comes first so that lcn - 1 cannot wrap.
uint64_t FreeGaps(const SimVolume& volume) {
  uint64_t gaps = 0;
  for (uint64_t lcn = 0; lcn < volume.Clusters(); ++lcn) {
    if (volume.IsClusterFree(lcn) && (lcn == 0 || !volume.IsClusterFree(lcn - 1))) ++gaps;
  }
  return gaps;
}

class DemoMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = MakeDemoMachine();
    machine_ = static_cast<Machine*>(platform_.get());
    // Like machine_, this is a plain pointer into what platform_ owns, so it must not be used once
    // platform_ is gone.
    c_ = static_cast<SimVolume*>(machine_->Volume(u"C:\\"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use c_ without
    // checking it.
    ASSERT_NE(nullptr, c_);
  }
  std::unique_ptr<Platform> platform_;
  Machine* machine_ = nullptr;
  SimVolume* c_ = nullptr;
};

TEST_F(DemoMachineTest, HasAFixedNtfsDriveCOfOneGibibyteAndAnEmptyCdrom) {
  std::vector<ZString> roots;
  ASSERT_EQ(0u, machine_->ListLogicalDrives(&roots));
  EXPECT_EQ((std::vector<ZString>{u"C:\\", u"D:\\"}), roots);
  EXPECT_EQ(ZW_DRIVE_FIXED, machine_->DriveType(u"C:\\"));
  EXPECT_EQ(ZW_DRIVE_CDROM, machine_->DriveType(u"D:\\"));
  // The drive exists and has a type, but with no medium in it there is no volume behind it.
  EXPECT_EQ(nullptr, machine_->Volume(u"D:\\"));
  uint64_t bytes = 0;
  ASSERT_EQ(0u, machine_->DiskTotalBytes(u"C:\\", &bytes));
  EXPECT_EQ(uint64_t{1} << 30, bytes);
  EXPECT_TRUE(c_->IsNtfs());
  EXPECT_TRUE(c_->CheckIntegrity().empty());
}

TEST_F(DemoMachineTest, PopulationLooksUsedAndFragmented) {
  Census census;
  // The clock is read first because Walk needs it for the ages.
  ASSERT_EQ(0u, machine_->NowFileTime(&census.now));
  Walk(*machine_, *c_, u"", &census);
  EXPECT_GE(census.files, 2000u);
  EXPECT_LE(census.files, 10000u);
  EXPECT_GE(census.directories, 20u);
  const double fragmentedShare = double(census.fragmented) / double(census.files);
  EXPECT_GE(fragmentedShare, 0.20);
  EXPECT_LE(fragmentedShare, 0.40);
  EXPECT_GE(census.spaceHogs, 1u);
  // Ages count back from the machine's today, so only the long-unused share counts as old.
  EXPECT_LE(double(census.notAccessedFor30Days) / double(census.files), 0.30);
  EXPECT_GE(FreeGaps(*c_), 100u);
}

TEST_F(DemoMachineTest, HasALockedPagingFileAndABootLayout) {
  ZHandle handle = nullptr;
  // Even a request for attributes alone that shares everything is refused.
  EXPECT_EQ(ZW_ERROR_SHARING_VIOLATION,
            machine_->OpenFile(u"C:\\pagefile.sys", ZW_FILE_READ_ATTRIBUTES,
                               ZW_FILE_SHARE_READ | ZW_FILE_SHARE_WRITE | ZW_FILE_SHARE_DELETE,
                               ZW_OPEN_EXISTING, ZW_FILE_FLAG_NO_BUFFERING, &handle));
  std::string windir;
  ASSERT_TRUE(machine_->Environment("windir", &windir));
  std::vector<uint8_t> layout;
  ASSERT_EQ(0u, machine_->ReadWholeFile(windir + "\\Prefetch\\Layout.ini", &layout));
  EXPECT_GT(layout.size(), 100u);
}

TEST_F(DemoMachineTest, IsTheSameOnEveryRun) {
  // Both machines live side by side in one process, so state shared between two builds would show
  // up as a difference too.
  std::unique_ptr<Platform> again = MakeDemoMachine();
  auto& other = *static_cast<SimVolume*>(static_cast<Machine&>(*again).Volume(u"C:\\"));
  EXPECT_EQ(c_->ItemCount(), other.ItemCount());
  EXPECT_EQ(c_->FreeClusters(), other.FreeClusters());
  uint64_t differing = 0;
  for (uint64_t lcn = 0; lcn < c_->Clusters(); ++lcn) {
    // The comparison adds 0 or 1, which gives one total to report instead of a failure for each
    // cluster. Equal free counts alone would not show that the same clusters are free.
    differing += c_->IsClusterFree(lcn) != other.IsClusterFree(lcn);
  }
  EXPECT_EQ(0u, differing);
}

}  // namespace
}  // namespace zorbinax
