// The open that finishes what a stopped run left says what it did, with the run's start; an
// open with nothing to finish, or one that may not write (a dry run), claims nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

TEST(FatRecoveryNotes, TheOpenThatFinishesAStoppedRunSaysWhatItDid) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.img"), image = dir.Path("cut.img");
  MakeFragmentedImage(pristine, {16, 8192, 2, 60, 3000, false});
  EXPECT_EQ(OpenVolume(pristine)->RecoveryNotes(), std::vector<std::string>());
  struct Case {
    int64_t budget;    // the writes the run makes before it stops
    const char* done;  // what the note says was put right
  };
  for (const Case& c : {Case{3, ": nothing was left to put right but its own"},
                        Case{100,
                             "clusters that no file held (copies or old places of its "
                             "unfinished moves) freed"}}) {
    SCOPED_TRACE("stopped after write " + std::to_string(c.budget));
    std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing);
    auto volume = OpenVolume(image);
    ASSERT_TRUE(volume);
    volume->device().SetWriteBudget(c.budget);
    const uint64_t startMs = NowMs();
    ASSERT_EQ(RunEngine(std::move(volume), 5).size(), 1u) << "the run was not cut short";
    const uint64_t endMs = NowMs();
    std::string message;
    EXPECT_EQ(OpenVolume(image, true, &message)->RecoveryNotes(), std::vector<std::string>());
    EXPECT_NE(message.find(" left work to finish, which a dry run does not write"),
              std::string::npos)
        << message;
    const std::vector<std::string> notes = OpenVolume(image)->RecoveryNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(AfterRunName(notes[0], startMs, endMs).find(" was found and its work finished: "), 0u)
        << notes[0];
    EXPECT_NE(notes[0].find(c.done), std::string::npos) << notes[0];
    EXPECT_EQ(OpenVolume(image)->RecoveryNotes(), std::vector<std::string>()) << "told twice";
  }
}

}  // namespace
}  // namespace zorbinax::test
