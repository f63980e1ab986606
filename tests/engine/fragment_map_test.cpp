// Opening items and loading their extent lists on simulated volumes, with fault injection.
#include <gtest/gtest.h>

#include "engine/fragment_map.h"
#include "engine/item_tree_free.h"
#include "engine/support/sim_machine_fixture.h"

namespace zorbinax::testing {
namespace {

// Runs OpenItemFile and LoadFragmentList against simulated volumes and checks the extent chain,
// the cluster count, the file times and the reported messages. A test adds a file to a volume, may
// inject a fault, and calls Load, which opens the item, loads its extents and closes the handle;
// the last test skips the open and answers the control request itself. The fixture owns the one
// item under test and frees it on destruction, and that item is kept between loads so that
// reloading can be tested.
class FragmentMapTest : public SimMachineTest {
 protected:
  ~FragmentMapTest() override { FreeItem(item_); }

  // Opens and loads C:\<name>; returns LoadFragmentList's result, or -1 when the open failed.
  int Load(const std::u16string& name) {
    // The item is made only once, so a later call with another name would still open the first
    // file. A test that changes files has to free item_ and set it to null first.
    if (item_ == nullptr) item_ = MakeItem(u"C:\\" + name, {});
    ZHandle handle = OpenItemFile(&context_, item_);
    if (handle == nullptr) return -1;
    const int result = LoadFragmentList(&context_, handle, item_);
    machine_.CloseHandle(handle);
    return result;
  }

  // Each pair holds the extent's first LCN and the VCN just past its end, so an extent's length is
  // its second number minus that of the pair before it.
  std::vector<std::pair<uint64_t, uint64_t>> Fragments() const {
    std::vector<std::pair<uint64_t, uint64_t>> list;
    for (Fragment* f = item_->FragmentList; f != nullptr; f = f->NextFragment) {
      list.emplace_back(f->Lcn, f->NextVcn);
    }
    return list;
  }

  FileItem* item_ = nullptr;
};

TEST_F(FragmentMapTest, SparseFileKeepsHolesInVcnOrderAndReloadsTheSame) {
  SimVolumeConfig config;
  SimVolume* volume = AddSimDrive(u"C:\\", config);
  const SimTimes times{111, 222, 333};
  ASSERT_NE(volume->AddFile(u"sparse.bin", 20 * 4096, {{250000, 10}, {VirtualLcn, 5}, {250100, 5}},
                            ZW_FILE_ATTRIBUTE_SPARSE_FILE, times),
            kNoSimItem);

  // Loaded twice into the same item: the second load must replace the first. If it appended, the
  // chain would have six extents and the count would be 30 clusters.
  ASSERT_EQ(Load(u"sparse.bin"), 1);
  ASSERT_EQ(Load(u"sparse.bin"), 1);

  // The second numbers are running totals of the extent lengths: 10, 10 + 5 = 15, 15 + 5 = 20. The
  // hole takes up VCNs like any other extent.
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {250000, 10}, {VirtualLcn, 15}, {250100, 20}};
  EXPECT_EQ(Fragments(), expected);
  // The two real extents give 10 + 5 = 15; the 5 clusters of the hole occupy no disk space and are
  // not counted.
  EXPECT_EQ(item_->AllocatedClusters, 15u);
  EXPECT_EQ(item_->CreatedTime, 111u);
  EXPECT_EQ(item_->AccessedTime, 222u);
  EXPECT_EQ(item_->WrittenTime, 333u);
  const std::vector<std::string> once = {
      "Getting cluster bitmap: C:\\sparse.bin", "Extent: Lcn=250000, Vcn=0, NextVcn=10",
      "Extent (virtual): Vcn=10, NextVcn=15", "Extent: Lcn=250100, Vcn=15, NextVcn=20"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Messages(4), twice);
}

TEST_F(FragmentMapTest, EmptyFileLoadsWithoutExtents) {
  SimVolume* volume = AddSmallFat(u"C:\\", 64);
  ASSERT_NE(volume->AddFile(u"empty.txt", 0, {}), kNoSimItem);

  // An empty file is a success with a null list, so a null FragmentList alone does not mean that
  // loading failed.
  EXPECT_EQ(Load(u"empty.txt"), 1);
  EXPECT_EQ(item_->FragmentList, nullptr);
  EXPECT_EQ(item_->AllocatedClusters, 0u);
  EXPECT_EQ(Messages(4), std::vector<std::string>{"Getting cluster bitmap: C:\\empty.txt"});
}

TEST_F(FragmentMapTest, MoreThanOneBufferOfExtentsLoadsWithoutSeam) {
  constexpr uint64_t kExtents = 2500;
  // The last extent lies at LCN 2 + 2 * 2499 = 5000, which fits into the 5016 clusters.
  SimVolume* volume = AddSmallFat(u"C:\\", 2 * kExtents + 16);
  std::vector<SimExtent> extents;
  // One free cluster is left between neighbours (LCN 2, 4, 6, ...), so no two extents are
  // contiguous and each must show up on its own.
  for (uint64_t i = 0; i < kExtents; ++i) extents.push_back({2 + 2 * i, 1});
  ASSERT_NE(volume->AddFile(u"pieces.dat", kExtents * 4096, extents), kNoSimItem);

  ASSERT_EQ(Load(u"pieces.dat"), 1);
  const auto fragments = Fragments();
  ASSERT_EQ(fragments.size(), kExtents);
  for (uint64_t i = 0; i < kExtents; ++i) {
    // An extent lost or repeated where one request ends and the next begins would shift all that
    // follow. Extent 1000, for example, must be at LCN 2002 and end at VCN 1001.
    EXPECT_EQ(fragments[i], std::make_pair(2 + 2 * i, i + 1)) << "extent " << i;
  }
  EXPECT_EQ(item_->AllocatedClusters, kExtents);
}

TEST_F(FragmentMapTest, EndlessMoreDataStopsAfterTheRequestBudget) {
  SimVolume* volume = AddSmallFat(u"C:\\", 64);
  ASSERT_NE(volume->AddFile(u"f.dat", 3 * 4096, {{10, 3}}), kNoSimItem);
  volume->InjectFault({.kind = SimFaultKind::EndlessMoreData, .path = u"f.dat"});

  // 0 and not -1: the file opens, and it is the loading that gives up.
  EXPECT_EQ(Load(u"f.dat"), 0);
  ASSERT_FALSE(recorder_.Lines().empty());
  EXPECT_EQ(recorder_.Lines().back(),
            "message 2: FSCTL_GET_RETRIEVAL_POINTERS error: Infinite loop");
  EXPECT_EQ(Messages(4).size(), 1u + 1000u);  // the bitmap line and one extent per request
  // What was gathered stays a consistent chain: its clusters add up.
  uint64_t vcn = 0, clusters = 0;
  for (Fragment* f = item_->FragmentList; f != nullptr; f = f->NextFragment) {
    clusters += f->NextVcn - vcn;
    vcn = f->NextVcn;
  }
  EXPECT_EQ(item_->AllocatedClusters, clusters);
}

TEST_F(FragmentMapTest, FailuresAreReportedWithTheSystemErrorText) {
  struct Case {
    std::u16string name;
    SimFault fault;
    int expectedResult;
    std::string expectedLine;
  };
  const Case cases[] = {
      {u"gone.dat",
       {.kind = SimFaultKind::DeleteBeforeOpen, .path = u"gone.dat"},
       -1,
       "message 4: Could not open 'C:\\gone.dat': [2]"},
      {u"denied.dat",
       {.kind = SimFaultKind::FailWithError,
        .point = SimFaultPoint::RetrievalLoad,
        .path = u"denied.dat",
        .error = ZW_ERROR_ACCESS_DENIED},
       0,
       "message 3: Cannot process clustermap of 'C:\\denied.dat': [5]"},
  };
  SimVolume* volume = AddSmallFat(u"C:\\", 64);
  // Both files share the volume, so each gets a cluster of its own: 10, then 11.
  uint64_t lcn = 10;
  for (const Case& c : cases) {
    ASSERT_NE(volume->AddFile(c.name, 4096, {{lcn++, 1}}), kNoSimItem);
    volume->InjectFault(c.fault);
    // On the first pass item_ is still null, so FreeItem has to accept null. The reset makes Load
    // create an item for the new name.
    FreeItem(item_);
    item_ = nullptr;

    EXPECT_EQ(Load(c.name), c.expectedResult) << c.expectedLine;
    ASSERT_FALSE(recorder_.Lines().empty());
    // rfind with position 0 tests for a prefix, so whatever follows the bracketed error code is
    // left open.
    EXPECT_EQ(recorder_.Lines().back().rfind(c.expectedLine, 0), 0u) << recorder_.Lines().back();
  }
}

// An answer that claims more extents than the buffer holds is read no further than the buffer.
TEST_F(FragmentMapTest, ExtentCountBeyondTheBufferIsCappedAtItsCapacity) {
  machine_.SetControlHook([](uint32_t code, const void*, void* output, uint32_t outputBytes) {
    if (code != ZW_FSCTL_GET_RETRIEVAL_POINTERS) return std::optional<uint32_t>();
    auto* answer = static_cast<RetrievalPointersBuffer*>(output);
    // An extent is two 64-bit values, 16 bytes. The hook fills just what fits, although it claims
    // 5000.
    const uint32_t capacity = (outputBytes - kRetrievalPointersHeaderBytes) / 16;
    answer->ExtentCount = 5000;
    answer->StartingVcn = 0;
    // Single clusters at LCN 10, 12, 14, ..., so the cluster total equals the number of extents
    // read.
    for (uint32_t i = 0; i < capacity; ++i) answer->Extents[i] = {int64_t{i} + 1, 10 + 2 * i};
    return std::optional<uint32_t>(ZW_ERROR_SUCCESS);
  });
  item_ = MakeItem(u"C:\\claims.dat", {});
  // No volume or file exists here; the handle is a dummy, since the hook answers the request
  // without looking at it.
  EXPECT_EQ(LoadFragmentList(&context_, reinterpret_cast<ZHandle>(0x1234), item_), 1);
  EXPECT_EQ(Fragments().size(), 1000u);
  EXPECT_EQ(item_->AllocatedClusters, 1000u);
}

}  // namespace
}  // namespace zorbinax::testing
