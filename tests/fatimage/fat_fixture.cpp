// Image making and comparison helpers for the FAT backend tests.
#include "fatimage/fat_fixture.h"

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "base/recovery_note.h"
#include "base/utf.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/machine/machine_builders.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax::test {

// Builds fragmented FAT images with host tools, runs the engine on them, and reads them back in
// two independent ways: through the volume's own control codes, and through mtools and fsck.fat.
// Shell commands all pass through RunCommand, which merges error output into the result so that a
// failing test can print it. MustRun adds a test failure on top, for steps that have to succeed.
// Volumes opened here should be closed before a host tool checks the image, as
// ExpectRecoveredByTheNextOpen does.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  int status = pclose(pipe);
  // A shell killed by a signal has no exit code; -1 keeps it from looking like success.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HaveFatTools() {
  // The && chain gives 0 only when all three are found; mcopy stands in for the whole mtools set.
  return RunCommand("command -v mkfs.fat && command -v mcopy && command -v fsck.fat").status == 0;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Mtools(const std::string& tool, const std::string& image) {
  // Returns the start of a command; callers append arguments and quote them themselves. The UTF-8
  // locale is needed for the non-ASCII names, and the variable turns off mtools' own geometry
  // checks.
  return "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + tool + " -i " + Quote(image);
}

ScratchDir::ScratchDir() {
  // Inside a test, named after it; in a suite's set-up, after the suite.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name()
                          : ::testing::UnitTest::GetInstance()->current_test_suite()->name();
  // Names of parameterized tests contain slashes, which would otherwise create nested directories.
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id separates tests running in parallel processes. Two ScratchDirs in one test get
  // the same path, and the second would erase the first.
  root_ = std::filesystem::temp_directory_path() /
          ("zorbinax_fat_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);
}

ScratchDir::~ScratchDir() {
  // The overload with an error code does not throw for a failed removal, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

namespace {

bool MustRun(const std::string& command) {
  CommandResult r = RunCommand(command);
  // The failure is recorded without ending the test; the caller decides from the result whether to
  // go on.
  if (r.status != 0) ADD_FAILURE() << command << " failed (" << r.status << "): " << r.output;
  return r.status == 0;
}

void WriteHostFile(const std::string& path, uint32_t bytes, uint32_t seed) {
  // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run,
  // and different seeds make swapped clusters visible in a comparison.
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = char(random());
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// Puts FSInfo's next-free hint back to the start so that later writes reuse the holes.
void ResetNextFreeHint(const std::string& image) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t boot[512];
  file.read(reinterpret_cast<char*>(boot), 512);
  uint32_t fsInfo = boot[48] | boot[49] << 8;
  uint32_t sectorBytes = boot[11] | boot[12] << 8;
  // Either value means that the volume has no FSInfo sector, so there is no hint to reset.
  if (fsInfo == 0 || fsInfo == 0xFFFF) return;
  const uint8_t hint[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The hint lies at byte 492 of the sector: with FSInfo in sector 1 of 512 bytes, that is byte
  // 1004. All ones means that no hint is known.
  file.seekp(std::streamoff(fsInfo) * sectorBytes + 492);
  file.write(reinterpret_cast<const char*>(hint), 4);
}

}  // namespace

void MakeFragmentedImage(const std::string& image, const ImageRecipe& recipe) {
  std::string fatSize = recipe.fatBits == 32 ? " -F 32" : " -F " + std::to_string(recipe.fatBits);
  // mkfs.fat -C refuses to create a file that exists, so an old image is removed first.
  if (!MustRun("rm -f " + Quote(image) + " && mkfs.fat -C" + fatSize + " -s " +
               std::to_string(recipe.sectorsPerCluster) + " -n ZTEST " + Quote(image) + " " +
               std::to_string(recipe.sizeKiB)))
    return;
  std::string scratch = image + ".files";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  std::string dir =
      recipe.deepUnicodeTree ? "::/Ünïcødé дерево/второй уровень/third level/深い" : "::/data";
  if (!recipe.deepUnicodeTree) MustRun(Mtools("mmd", image) + " ::/data");
  if (recipe.deepUnicodeTree) {
    std::string path = "::";
    // mmd does not create missing parents, so the path grows by one level per call. Joined, the
    // parts must equal dir above.
    for (const char* part : {"/Ünïcødé дерево", "/второй уровень", "/third level", "/深い"}) {
      path += part;
      MustRun(Mtools("mmd", image) + " " + Quote(path));
    }
  }
  // Two rounds interleave the files; deleting the first round leaves holes that the second
  // round's growth fills, which fragments it.
  for (int i = 0; i < recipe.files; ++i) {
    std::string host = scratch + "/f" + std::to_string(i);
    // Sizes grow by 97 bytes per file, so the files end at different places in their last cluster:
    // with 3000 as the base, file 3 has 3291 bytes.
    WriteHostFile(host, recipe.fileBytes + uint32_t(i) * 97, uint32_t(i) + 1);
    // Even numbers go to the root and odd ones to dir: 3 becomes "file number 3.txt" in dir, 4
    // becomes "file number 4.dat" in the root. The deletion below must build the same names.
    std::string name = (i % 2 ? dir : std::string("::")) + "/file number " + std::to_string(i) +
                       (i % 3 == 0 ? ".txt" : ".dat");
    MustRun(Mtools("mcopy", image) + " -o " + Quote(host) + " " + Quote(name));
  }
  for (int i = 0; i < recipe.files; i += 4) {
    std::string name = (i % 2 ? dir : std::string("::")) + "/file number " + std::to_string(i) +
                       (i % 3 == 0 ? ".txt" : ".dat");
    MustRun(Mtools("mdel", image) + " " + Quote(name));
  }
  // Has to come before the growing round: with the old hint, FAT32 writes would continue behind
  // the existing files and leave the holes empty.
  if (recipe.fatBits == 32) ResetNextFreeHint(image);
  for (int i = 0; i < recipe.files / 4; ++i) {
    std::string host = scratch + "/g" + std::to_string(i);
    // Three times the base size cannot fit the early holes. With 512-byte clusters and a base of
    // 3000, file 0 leaves 6 clusters while "grown 0" needs 18.
    WriteHostFile(host, recipe.fileBytes * 3 + uint32_t(i) * 131, uint32_t(i) + 1000);
    std::string name = dir + "/grown " + std::to_string(i) + ".bin";
    MustRun(Mtools("mcopy", image) + " -o " + Quote(host) + " " + Quote(name));
  }
  // Gives the listings an attribute to lose. The file exists only if the recipe has at least 4
  // files.
  MustRun(Mtools("mattrib", image) + " +r +h " + Quote(dir + "/grown 0.bin"));
  std::filesystem::remove_all(scratch);
}

void ExtractAll(const std::string& image, const std::string& dir) {
  // Emptied first, so files of an earlier extraction cannot hide a loss.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The pattern is quoted so that mtools expands it and not the shell; -m keeps the modification
  // times.
  MustRun(Mtools("mcopy", image) + " -s -n -m " + Quote("::/*") + " " + Quote(dir));
}

std::string FileHash(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  // Good for comparisons within one process only, since std::hash promises no stable values beyond
  // it. A file that cannot be read hashes like an empty one.
  return std::to_string(std::hash<std::string>()(bytes.str()));
}

std::vector<std::string> RunEngine(std::unique_ptr<FatVolume> volume, int32_t action,
                                   MoveCallback onMove, uint64_t* writes) {
  // Taken before the pointer is moved into the machine; moving the pointer leaves the device where
  // it is, so the count can be read after the run.
  FatDevice& device = volume->device();
  Machine machine;
  EXPECT_EQ(AddImageDrive(machine, u"C:\\", std::move(volume), DriveOptions{}), 0u);
  SetCurrentPlatform(&machine);
  int32_t runState = 0, redraw = 0;
  RunZorbinax(u"C:\\", action, 100, 1.0, nullptr, nullptr, &runState, &redraw, nullptr, onMove,
              nullptr, nullptr, nullptr, nullptr, nullptr);
  // The current platform is a global pointer to a local object and must be cleared before this
  // function returns.
  SetCurrentPlatform(nullptr);
  // A finished run must have closed each handle it opened.
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  if (writes) *writes = device.writeCount();
  return machine.RunFaults();
}

std::string TreeDifference(const std::string& image, const std::string& expected,
                           const std::string& dir) {
  ExtractAll(image, dir);
  std::string difference;
  // An empty result means equal. The suffix keeps the result non-empty even if diff failed without
  // printing anything.
  return SameTrees(expected, dir, &difference) ? std::string() : difference + "(differs)";
}

void ExpectFsckRepairsWithoutLoss(const std::string& image, const std::string& scratch,
                                  const std::string& expected, const std::string& dir,
                                  const std::string& listing) {
  // The repair works on a copy, so the caller's image keeps its interrupted state for further
  // checks.
  std::filesystem::copy_file(image, scratch, std::filesystem::copy_options::overwrite_existing);
  CommandResult repair = RunCommand("fsck.fat -a " + Quote(scratch));
  // fsck.fat exits with 1 when it corrected errors, which is expected here; higher codes mean that
  // it failed.
  EXPECT_LE(repair.status, 1) << repair.output;
  EXPECT_EQ(FsckCheck(scratch), 0) << RunCommand("fsck.fat -n " + Quote(scratch)).output;
  // Recovered chains become extra files that would count as a difference. There may be none, so a
  // failing mdel is ignored.
  RunCommand(Mtools("mdel", scratch) + " '::/FSCK*.REC'");
  EXPECT_EQ(TreeDifference(scratch, expected, dir), "") << "after fsck.fat -a";
  ExpectRecoveredByTheNextOpen(scratch, expected, dir, listing);
}

void ExpectRecoveredByTheNextOpen(const std::string& image, const std::string& expected,
                                  const std::string& dir, const std::string& listing) {
  std::string message;
  // Opening for writing is what triggers the recovery. The returned volume is destroyed at the end
  // of this statement, before fsck.fat and mtools read the image.
  EXPECT_TRUE(OpenVolume(image, false, &message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(FsckCheck(image), 0) << RunCommand("fsck.fat -n " + Quote(image)).output;
  EXPECT_EQ(TreeDifference(image, expected, dir), "");
  if (!listing.empty()) {
    EXPECT_EQ(MtoolsListing(image), listing);
  }
}

bool SameTrees(const std::string& a, const std::string& b, std::string* difference) {
  CommandResult r = RunCommand("diff -r " + Quote(a) + " " + Quote(b));
  *difference = r.output;
  // diff gives 1 for differences and 2 for trouble such as a missing directory; both count as not
  // the same.
  return r.status == 0;
}

std::string MtoolsListing(const std::string& image) {
  // Both tools descend into subdirectories, and -a makes mdir include hidden files such as "grown
  // 0.bin".
  return RunCommand(Mtools("mattrib", image) + " -/ ::/").output +
         RunCommand(Mtools("mdir", image) + " -/ -a ::/").output;
}

int FsckCheck(const std::string& image) {
  // With -n nothing is written, so the check can be repeated to get its output for a message.
  return RunCommand("fsck.fat -n " + Quote(image)).status;
}

std::unique_ptr<FatVolume> OpenVolume(const std::string& image, bool dryRun, std::string* message) {
  FatImageOptions options;
  options.hostPath = image;
  options.dryRun = dryRun;
  std::string error;
  std::unique_ptr<VolumeBackend> volume = OpenFatImage(options, &error);
  if (message) *message = error;
  // A null pointer passes through the cast, so callers must test the result.
  return std::unique_ptr<FatVolume>(static_cast<FatVolume*>(volume.release()));
}

namespace {

void ListInto(VolumeBackend& volume, const std::u16string& directory,
              std::vector<ItemInfo>* items) {
  FindData data;
  uint64_t search = 0;
  std::u16string pattern = directory.empty() ? u"*" : directory + u"\\*";
  if (volume.FindFirst(pattern, &data, &search) != 0) return;
  std::vector<ItemInfo> found;
  do {
    // Following these two entries would make the recursion endless.
    if (data.FileName == u"." || data.FileName == u"..") continue;
    std::u16string path = directory.empty() ? data.FileName : directory + u"\\" + data.FileName;
    found.push_back({path, (data.FileAttributes & ZW_FILE_ATTRIBUTE_DIRECTORY) != 0, data});
  } while (volume.FindNext(search, &data) == 0);
  // The search is closed before the recursion starts, so nested directories do not hold searches
  // open. Each directory comes before its contents in the result.
  volume.FindClose(search);
  for (const ItemInfo& item : found) {
    items->push_back(item);
    if (item.isDirectory) ListInto(volume, item.path, items);
  }
}

}  // namespace

std::vector<ItemInfo> ListItems(VolumeBackend& volume) {
  std::vector<ItemInfo> items;
  ListInto(volume, u"", &items);
  return items;
}

std::vector<Extent> ExtentsOf(VolumeBackend& volume, const std::u16string& path, bool isDirectory) {
  std::vector<Extent> extents;
  uint64_t handle = 0;
  uint32_t flags = isDirectory ? ZW_FILE_FLAG_BACKUP_SEMANTICS : ZW_FILE_FLAG_NO_BUFFERING;
  // An item that cannot be opened gives the same empty list as one without clusters.
  if (volume.OpenItem(path, ZW_FILE_READ_ATTRIBUTES, 7, flags, &handle) != 0) return extents;
  int64_t vcn = 0;
  while (true) {
    StartingVcnInputBuffer in{vcn};
    // Kept small to exercise continuation: 5 extents take three calls, returning 2, 2 and 1. The
    // alignment is needed for the 64-bit fields read through the cast.
    alignas(8) uint8_t out[16 + 2 * 16];  // two extents a call
    uint32_t returned = 0;
    uint32_t status = volume.Control(handle, ZW_FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out,
                                     sizeof out, &returned);
    if (status != 0 && status != ZW_ERROR_MORE_DATA) break;
    auto* buffer = reinterpret_cast<RetrievalPointersBuffer*>(out);
    for (uint32_t i = 0; i < buffer->ExtentCount; ++i) {
      extents.push_back({buffer->Extents[i].NextVcn, buffer->Extents[i].Lcn});
      // NextVcn is the first cluster after the extent, so it is also where the next call has to
      // start.
      vcn = buffer->Extents[i].NextVcn;
    }
    if (status == 0) break;
  }
  volume.Close(handle);
  return extents;
}

size_t FragmentedCount(VolumeBackend& volume) {
  size_t fragmented = 0;
  // Directories count too; items with no extent or a single one add 0.
  for (const ItemInfo& item : ListItems(volume))
    fragmented += ExtentsOf(volume, item.path, item.isDirectory).size() > 1;
  return fragmented;
}

std::vector<bool> Bitmap(VolumeBackend& volume) {
  uint64_t handle = 0;
  volume.OpenVolume(&handle);
  std::vector<bool> used;
  int64_t lcn = 0;
  while (true) {
    StartingLcnInputBuffer in{lcn};
    // A 16-byte header and 64 bytes of bits cover 512 clusters per call, so larger volumes need
    // several rounds.
    std::vector<uint8_t> out(16 + 64);
    uint32_t returned = 0;
    uint32_t status = volume.Control(handle, ZW_FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, out.data(),
                                     uint32_t(out.size()), &returned);
    if (status != 0 && status != ZW_ERROR_MORE_DATA) break;
    auto* buffer = reinterpret_cast<VolumeBitmapBuffer*>(out.data());
    // The last byte may hold bits past the end of the volume. With 20 clusters left, 3 bytes carry
    // 24 bits and only 20 are taken.
    uint64_t bits = std::min<uint64_t>(uint64_t(returned - 16) * 8, uint64_t(buffer->BitmapSize));
    // The lowest bit of a byte is its first cluster. Starting at 0 and appending in order makes
    // the index equal to the LCN.
    for (uint64_t i = 0; i < bits; ++i) used.push_back(buffer->Buffer[i / 8] >> (i % 8) & 1);
    lcn = buffer->StartingLcn + int64_t(bits);
    if (status == 0) break;
  }
  volume.Close(handle);
  return used;
}

uint32_t MoveItem(VolumeBackend& volume, const std::u16string& path, bool isDirectory, int64_t vcn,
                  int64_t lcn, uint32_t count) {
  uint64_t item = 0, device = 0;
  uint32_t flags = isDirectory ? ZW_FILE_FLAG_BACKUP_SEMANTICS : ZW_FILE_FLAG_NO_BUFFERING;
  // Opened before the volume, so this early return has no other handle to close.
  if (uint32_t error = volume.OpenItem(path, ZW_FILE_READ_ATTRIBUTES, 7, flags, &item))
    return error;
  volume.OpenVolume(&device);
  MoveFileData move{reinterpret_cast<ZHandle>(item), vcn, lcn, count};
  uint32_t status =
      volume.Control(device, ZW_FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, nullptr);
  volume.Close(item);
  volume.Close(device);
  return status;
}

int DefragmentByMoves(VolumeBackend& volume) {
  int moves = 0;
  for (const ItemInfo& item : ListItems(volume)) {
    std::vector<Extent> extents = ExtentsOf(volume, item.path, item.isDirectory);
    if (extents.size() < 2) continue;
    uint64_t length = uint64_t(extents.back().nextVcn);
    // Read again for each item, because the moves before it changed which clusters are free.
    std::vector<bool> used = Bitmap(volume);
    uint64_t run = 0;
    for (uint64_t lcn = 0; lcn < used.size(); ++lcn) {
      run = used[lcn] ? 0 : run + 1;
      if (run < length) continue;
      // First fit: with length 3 and used = 1 0 0 1 0 0 0, the run reaches 3 at cluster 6, so the
      // start is 6 + 1 - 3 = 4. If no gap is long enough, the item stays where it is.
      uint64_t start = lcn + 1 - length;
      EXPECT_EQ(MoveItem(volume, item.path, item.isDirectory, 0, int64_t(start), uint32_t(length)),
                0u)
          << ToUtf8(item.path);
      ++moves;
      break;
    }
  }
  return moves;
}

uint64_t NowMs() {
  using namespace std::chrono;
  // Wall-clock time since the epoch, because AfterRunName walks through it in whole seconds.
  return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string AfterRunName(const std::string& note, uint64_t fromMs, uint64_t toMs) {
  // Both ends are included, as the run may have started in any second of the span: 1999 to 3001 ms
  // tries seconds 1, 2 and 3.
  for (uint64_t second = fromMs / 1000; second <= toMs / 1000; ++second) {
    const std::string name = InterruptedRunName(second * 1000);
    if (note.rfind(name, 0) == 0) return note.substr(name.size());
  }
  // Returned instead of an error, so that a caller's text comparison fails and shows the whole
  // note.
  return "(names no run started then) " + note;
}

}  // namespace zorbinax::test
