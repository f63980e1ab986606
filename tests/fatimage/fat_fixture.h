// Test images made with the real outside tools (mkfs.fat, mtools, fsck.fat), fragmented by
// writing and deleting interleaved files, and the checks that compare an image before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_image_open.h"
#include "engine/platform/fatimage/fat_volume.h"

namespace zorbinax::test {

using MoveCallback = void (*)(FileItem*, uint64_t, uint64_t, uint64_t, uint64_t);

// Output and exit status of a shell command.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult RunCommand(const std::string& command);
bool HaveFatTools();
std::string Quote(const std::string& text);
// The mtools invocation prefix for an image ("mtools-cmd -i 'image'" with checks skipped).
std::string Mtools(const std::string& tool, const std::string& image);

// A fresh directory under the test temporary folder, removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

struct ImageRecipe {
  int fatBits = 16;
  uint32_t sizeKiB = 8192;
  int sectorsPerCluster = 4;
  int files = 60;  // written interleaved, every other one deleted afterwards
  uint32_t fileBytes = 6000;
  bool deepUnicodeTree = false;  // long Unicode names several directories deep
};

// Makes a fragmented image at path. Fails the test (ADD_FAILURE) when a tool fails.
void MakeFragmentedImage(const std::string& path, const ImageRecipe& recipe);
// Copies every file out with mtools into dir (fresh).
void ExtractAll(const std::string& image, const std::string& dir);
// Byte-for-byte comparison of two extracted trees.
bool SameTrees(const std::string& a, const std::string& b, std::string* difference);
// The attributes and times of every entry as mtools shows them (mattrib and mdir listings).
std::string MtoolsListing(const std::string& image);
int FsckCheck(const std::string& image);  // fsck.fat -n exit status

std::unique_ptr<FatVolume> OpenVolume(const std::string& image, bool dryRun = false,
                                      std::string* message = nullptr);

// Every item (not "." or "..") of the volume with its path relative to the root.
struct ItemInfo {
  std::u16string path;
  bool isDirectory = false;
  FindData find;
};
std::vector<ItemInfo> ListItems(VolumeBackend& volume);

struct Extent {
  int64_t nextVcn, lcn;
};
// Retrieval pointers of an item, read in small chunks to exercise ERROR_MORE_DATA.
std::vector<Extent> ExtentsOf(VolumeBackend& volume, const std::u16string& path, bool isDirectory);
size_t FragmentedCount(VolumeBackend& volume);
// The volume bitmap as one bool per cluster.
std::vector<bool> Bitmap(VolumeBackend& volume);
// Moves every fragmented item to the first free run that holds it; returns the moves made.
int DefragmentByMoves(VolumeBackend& volume);
uint32_t MoveItem(VolumeBackend& volume, const std::u16string& path, bool isDirectory, int64_t vcn,
                  int64_t lcn, uint32_t count);
std::string FileHash(const std::string& path);

// Runs the engine with an Action (the engine's number) on a machine of this one volume as C:,
// and returns the machine's run faults once the run has closed the volume; *writes gets the
// number of device writes the run made.
std::vector<std::string> RunEngine(std::unique_ptr<FatVolume> volume, int32_t action,
                                   MoveCallback onMove = nullptr, uint64_t* writes = nullptr);
// The image left by a stopped run: fsck.fat -a on a copy (scratch) repairs it without a loss
// (a chain it recovers as FSCK*.REC is no loss), and the next open after it frees what fsck.fat
// left of the run (its intent record), so that the listing is the one given.
void ExpectFsckRepairsWithoutLoss(const std::string& image, const std::string& scratch,
                                  const std::string& expected, const std::string& dir,
                                  const std::string& listing);
// The next open of the image finishes the stopped run's work: it opens writable, fsck.fat finds
// nothing, and every file and the listing (when given) are as expected.
void ExpectRecoveredByTheNextOpen(const std::string& image, const std::string& expected,
                                  const std::string& dir, const std::string& listing = "");
// Extracts the image into dir and compares it with the tree in expected; "" when they match.
std::string TreeDifference(const std::string& image, const std::string& expected,
                           const std::string& dir);

// The wall clock in ms since 1970, and what a note says after the name of a run of ours
// (base/recovery_note.h) that started between two such moments (the note, marked, if it names
// no such run).
uint64_t NowMs();
std::string AfterRunName(const std::string& note, uint64_t fromMs, uint64_t toMs);

}  // namespace zorbinax::test
