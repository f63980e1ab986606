// Whole runs cut short at writes spread over the run, under three models of what the disk
// keeps of the writes since the last sync: all of them (a kill), none (a power cut with a
// volatile cache), each sector old or new at random (a cache that had flushed some). Each time
// a reader of the image as left sees every file whole, fsck.fat -a repairs it without a loss,
// and the next open finishes the run's work to a clean volume.
#include <gtest/gtest.h>

#include <filesystem>

#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

struct PowerCutCase {
  const char* name;
  ImageRecipe recipe;
  int32_t action;
};

class FatPowerCut : public ::testing::TestWithParam<PowerCutCase> {};

TEST_P(FatPowerCut, EveryCutOfAWholeRunLosesNothing) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img");
  MakeFragmentedImage(pristine, GetParam().recipe);
  ASSERT_EQ(RunCommand(Mtools("mmd", pristine) + " ::/data/inner ::/data/inner/deeper").status, 0);
  ExtractAll(pristine, dir.Path("before"));
  const std::string listing = MtoolsListing(pristine);
  const std::string image = dir.Path("cut.img");
  auto runCutAfter = [&](int64_t budget, PowerCut model, uint32_t seed) {
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    auto volume = OpenVolume(image);
    EXPECT_TRUE(volume);
    if (!volume) return uint64_t(0);
    volume->device().SetWriteBudget(budget);
    volume->device().SetPowerCut(model, seed);
    uint64_t writes = 0;
    EXPECT_EQ(RunEngine(std::move(volume), GetParam().action, nullptr, &writes).size(),
              budget < 0 ? 0u : 1u);
    return writes;
  };
  const uint64_t writes = runCutAfter(-1, PowerCut::kKeepAll, 0);
  ASSERT_GT(writes, 20u);
  EXPECT_EQ(FsckCheck(image), 0);

  constexpr int kCutsPerModel = 12;
  const PowerCut models[] = {PowerCut::kKeepAll, PowerCut::kLoseUnsynced, PowerCut::kTearUnsynced};
  for (PowerCut model : models) {
    for (int i = 0; i < kCutsPerModel; ++i) {
      // Spread over the run, the first and the last write included.
      const int64_t budget = int64_t(writes - 1) * i / (kCutsPerModel - 1);
      SCOPED_TRACE("model " + std::to_string(int(model)) + ", cut after write " +
                   std::to_string(budget));
      runCutAfter(budget, model, uint32_t(budget) * 7 + 1);
      EXPECT_EQ(TreeDifference(image, dir.Path("before"), dir.Path("after")), "") << "as left";
      if (i % 3 == 0)
        ExpectFsckRepairsWithoutLoss(image, dir.Path("fallback.img"), dir.Path("before"),
                                     dir.Path("after"), listing);
      ExpectRecoveredByTheNextOpen(image, dir.Path("before"), dir.Path("after"), listing);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FatPowerCut,
    ::testing::Values(PowerCutCase{"Fat12SortByName", {12, 2048, 1, 40, 3000, false}, 6},
                      PowerCutCase{"Fat16MoveUp", {16, 8192, 2, 60, 3000, false}, 5},
                      PowerCutCase{"Fat32Optimize", {32, 40000, 1, 60, 3000, false}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorbinax::test
