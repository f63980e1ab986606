// Machine files: a full round trip onto simulated drives, and the one-line errors of bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/utf.h"
#include "engine/platform/machine/machine.h"
#include "engine/platform/machine/machine_file.h"
#include "machine/sim_machine.h"

namespace zorbinax {
namespace {

// Passes ownership from the Platform pointer to a Machine pointer, so the tests can call what only
// Machine offers. A failed load stays null through the release and the cast, and the reason is in
// error.
std::unique_ptr<Machine> Load(const std::string& path, std::string* error) {
  std::unique_ptr<Platform> platform = LoadMachineFile(path, MachineOptions{}, error);
  return std::unique_ptr<Machine>(static_cast<Machine*>(platform.release()));
}

TEST(MachineFileTest, DescribesSimulatedDrivesMountPointsAndAnEmptyCdrom) {
  ScratchDirectory scratch;
  // The mount point comes first on purpose: the order in the file must not matter.
  const std::string path = scratch.Write("machine.json", R"({
    "windir": "C:\\Windows",
    "drives": [
      {"mount": "C:\\mnt\\", "volume": {"fs": "sim", "flavour": "fat", "clusters": 4096,
                                         "clusterBytes": 2048, "seed": 3, "files": 0}},
      {"mount": "C:\\", "volume": {"fs": "sim", "clusters": 65536, "seed": 7, "files": 300,
                                    "fragmentedShare": 0.5, "bootLayoutFiles": 5,
                                    "pagingFile": false}},
      {"mount": "D:\\", "type": "cdrom"},
      {"mount": "E:\\", "readOnly": true, "mounted": false, "uniqueName": false,
       "volume": {"fs": "sim", "clusters": 2048, "files": 0}}
    ]})");
  std::string error;
  std::unique_ptr<Machine> machine = Load(path, &error);
  // The test stops here on failure, since everything below uses the pointer.
  ASSERT_TRUE(machine) << error;

  std::vector<ZString> roots;
  ASSERT_EQ(0u, machine->ListLogicalDrives(&roots));
  // The mount point is missing from the list because it has no letter of its own. D: without a
  // medium and E: with its volume unmounted are both listed.
  EXPECT_EQ((std::vector<ZString>{u"C:\\", u"D:\\", u"E:\\"}), roots);
  auto& c = *static_cast<SimVolume*>(machine->Volume(u"C:\\"));
  auto& mnt = *static_cast<SimVolume*>(machine->Volume(u"C:\\mnt\\"));
  EXPECT_TRUE(c.IsNtfs());
  EXPECT_EQ(65536u, c.Clusters());
  // The file asks for 300 files; the check is a lower bound, which leaves room for other items on
  // the volume.
  EXPECT_GE(c.ItemCount(), 300u);
  EXPECT_FALSE(mnt.IsNtfs());
  EXPECT_EQ(2048u, mnt.ClusterBytes());
  // With "files" set to 0 the volume starts with no items at all.
  EXPECT_EQ(0u, mnt.ItemCount());
  EXPECT_EQ(ZW_DRIVE_CDROM, machine->DriveType(u"D:\\"));
  EXPECT_EQ(nullptr, machine->Volume(u"D:\\"));
  uint32_t flags = 0;
  // The flags can be read although the drive is declared as not mounted.
  ASSERT_EQ(0u, machine->VolumeFlags(u"E:\\", &flags));
  EXPECT_NE(0u, flags & ZW_FILE_READ_ONLY_VOLUME);
  // Setting "uniqueName" to false gives an empty name, not an error.
  EXPECT_TRUE(machine->UniqueName(u"E:\\").empty());

  // The generator's boot-layout files are listed in the Layout.ini under windir, as Windows
  // writes it: UTF-16LE with a byte-order mark and CRLF line ends.
  std::vector<uint8_t> bytes;
  ASSERT_EQ(0u, machine->ReadWholeFile("C:\\Windows\\Prefetch\\Layout.ini", &bytes));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(0xFF, bytes[0]);
  EXPECT_EQ(0xFE, bytes[1]);
  ZString text;
  // Starts after the two bytes of the mark and joins each pair with the low byte first, so 0x43
  // 0x00 becomes the letter C. The bound i + 1 keeps an odd last byte from being read as half a
  // pair.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += char16_t(bytes[i] | bytes[i + 1] << 8);
  EXPECT_EQ(u"\r\n", text.substr(text.size() - 2));
  EXPECT_NE(ZString::npos, text.find(u"\r\nC:\\"));
  size_t lines = 0;
  for (size_t at = text.find(u"\r\nC:\\"); at != ZString::npos;
       at = text.find(u"\r\nC:\\", at + 1)) {
    ++lines;
  }
  // The same number as "bootLayoutFiles" in the machine file.
  EXPECT_EQ(5u, lines);
}

// Two kinds of host path are tried, a boot layout and a disk image. Both are given relative to the
// folder that holds the machine file, which need not be the folder the test runs in.
TEST(MachineFileTest, RelativeHostPathsAreTakenFromTheMachineFilesFolder) {
  ScratchDirectory scratch;
  scratch.Write("Layout.ini", "host layout");
  const std::string path = scratch.Write("m.json", R"({"bootLayout": "Layout.ini",
      "drives": [{"mount": "C:\\", "volume": {"fs": "sim", "clusters": 4096, "files": 0}}]})");
  std::string error;
  std::unique_ptr<Machine> machine = Load(path, &error);
  ASSERT_TRUE(machine) << error;
  std::vector<uint8_t> bytes;
  // This machine file names no windir, so the layout is looked up under C:\WINDOWS.
  ASSERT_EQ(0u, machine->ReadWholeFile("C:\\WINDOWS\\Prefetch\\Layout.ini", &bytes));
  // A layout taken from the host is passed on byte for byte, without the conversion to UTF-16 that
  // the generated one has.
  EXPECT_EQ("host layout", std::string(bytes.begin(), bytes.end()));

  const std::string imageFile = scratch.Write("images.json",
                                              R"({"drives": [{"mount": "C:\\", "volume":
      {"fs": "fat", "image": "disks/missing.img"}}]})");
  // The image does not exist, so the load has to fail; the message then shows the full path that
  // was tried, which proves how the relative one was resolved.
  EXPECT_FALSE(Load(imageFile, &error));
  EXPECT_NE(std::string::npos,
            error.find("image '" + scratch.Path("disks/missing.img") + "' does not exist"))
      << error;
}

// Each case is one broken file and a piece of the message it must give. Where the problem lies
// inside a drive, the piece starts with its place, such as drives[0].volume.fs, so that the
// message leads straight to the key at fault.
TEST(MachineFileTest, BadFilesGiveOneLineNamingTheFileAndTheProblem) {
  ScratchDirectory scratch;
  // A correct drive on its own; putting it in the list twice makes the second one, drives[1], the
  // problem.
  const std::string drive = R"({"mount": "C:\\", "volume": {"fs": "sim", "files": 0}})";
  // Some expected pieces hold worked numbers. The truncated text is 12 characters long, so its
  // error is at column 13, one past the end. For the huge volume, 4294967296 clusters at one file
  // per 40 give 107374182 files, rounded down, which is over the limit of 10000000.
  const struct {
    const char* name;
    std::string text;  // empty: the file is not written
    const char* problem;
  } cases[] = {
      {"missing.json", "", "does not exist"},
      {"text.json", "drives: C:\n", "not JSON (parse error at line 1, column 1"},
      {"truncated.json", "{\"drives\": [", "not JSON (parse error at line 1, column 13"},
      {"array.json", "[]", "expected a JSON object"},
      {"nodrives.json", "{}", "missing key 'drives'"},
      {"topkey.json", "{\"drives\": [], \"windows\": 1}", "unknown key 'windows'"},
      {"windir.json", "{\"windir\": \"WINDOWS\", \"drives\": []}", "windir: 'WINDOWS' is not"},
      {"drivekey.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"mnt\": 1}]}",
       "drives[0]: unknown key 'mnt'"},
      {"nomount.json", "{\"drives\": [{}]}", "drives[0]: missing key 'mount'"},
      {"badmount.json", "{\"drives\": [{\"mount\": \"CC\"}]}", "drives[0]: 'CC' is not a drive"},
      {"control.json", "{\"drives\": [{\"mount\": \"C:\\u001b[2J\\t\"}]}",
       "drives[0]: 'C: [2J ' is not a drive"},
      {"type.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"type\": \"floppy\"}]}",
       "drives[0].type: unknown drive type 'floppy'"},
      {"readonly.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"readOnly\": \"yes\"}]}",
       "drives[0].readOnly: expected true or false"},
      {"uniquename.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"uniqueName\": \"C\"}]}",
       "drives[0].uniqueName: 'C' is not of the form \\\\?\\Volume{GUID}\\"},
      {"twice.json", "{\"drives\": [" + drive + ", " + drive + "]}",
       "drives[1]: mount 'C:\\' or its unique name is declared twice"},
      {"orphan.json", "{\"drives\": [{\"mount\": \"D:\\\\mnt\\\\\"}]}",
       "drives[0].mount: mount point 'D:\\mnt\\' needs drive D: declared"},
      {"nofs.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {}}]}",
       "drives[0].volume: missing key 'fs'"},
      {"fs.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"ext4\"}}]}",
       "drives[0].volume.fs: unknown file system 'ext4'"},
      {"ntfs.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"ntfs\", \"image\": \"x\"}}]}",
       "drives[0].volume.image: image"},
      {"simkey.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"flavor\": 1}}]}",
       "drives[0].volume: unknown key 'flavor'"},
      {"flavour.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"flavour\": "
       "\"hfs\"}}]}",
       "drives[0].volume.flavour: unknown flavour 'hfs'"},
      {"clusters.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"clusters\": -5}}]}",
       "drives[0].volume.clusters: must be from 64 to 4294967296"},
      {"clusterbytes.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"clusterBytes\": "
       "3000}}]}",
       "drives[0].volume.clusterBytes: must be a power of two"},
      {"share.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"fill\": 1.5}}]}",
       "drives[0].volume.fill: must be from 0 to 1"},
      {"files.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"files\": "
       "\"many\"}}]}",
       "drives[0].volume.files: expected a whole number"},
      {"manyfiles.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"clusters\": "
       "4096, \"files\": 4000000000}}]}",
       "drives[0].volume.files: must be at most the volume's 4096 clusters"},
      {"hugevolume.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"sim\", \"clusters\": "
       "4294967296}}]}",
       "drives[0].volume.clusters: 4294967296 clusters give 107374182 files by default, more than "
       "10000000; set \"files\""},
      {"image.json", "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"fat\"}}]}",
       "drives[0].volume: missing key 'image'"},
      {"longname.json",
       "{\"drives\": [{\"mount\": \"C:\\\\\", \"volume\": {\"fs\": \"fat\", \"image\": \"" +
           std::string(300, 'n') + ".img\"}}]}",
       "drives[0].volume.image: image"},
      {"layout.json", "{\"bootLayout\": \"none.ini\", \"drives\": []}", "bootLayout: file '"},
  };
  for (const auto& c : cases) {
    // A case with no text only gets a path, so the load meets a file that is not there.
    const std::string path = c.text.empty() ? scratch.Path(c.name) : scratch.Write(c.name, c.text);
    std::string error;
    EXPECT_FALSE(Load(path, &error)) << c.name;
    // Position 0 means the message starts with the file's name; merely containing it would not be
    // enough.
    EXPECT_EQ(0u, error.find("machine file '" + path + "': ")) << error;
    EXPECT_NE(std::string::npos, error.find(c.problem)) << error;
    // No byte below 0x20 may remain, which rules out line breaks as well. The "control.json" mount
    // holds an escape and a tab, and both are expected as spaces. The cast keeps UTF-8 bytes above
    // 0x7F from counting as negative where char is signed.
    EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20;
    })) << error;
  }
}

// An empty list of images is accepted and gives a machine. An image that does not exist, or a
// letter that is not one, makes the whole call fail with a message.
TEST(MachineFileTest, ImageMachineGivesDrivesFromCOnAndRefusesMissingImages) {
  std::string error;
  EXPECT_TRUE(MakeImageMachine({}, MachineOptions{}, &error));
  EXPECT_FALSE(MakeImageMachine({{"no-such.img", ""}}, MachineOptions{}, &error));
  EXPECT_NE(std::string::npos, error.find("no-such.img")) << error;
  ScratchDirectory scratch;
  // The image file is really written here, so that the letter is what gets refused and not a
  // missing file.
  EXPECT_FALSE(MakeImageMachine({{scratch.Write("x.img", "x"), "7:"}}, MachineOptions{}, &error));
  EXPECT_NE(std::string::npos, error.find("'7:' is not a drive letter")) << error;
}

// Copies of one image share a serial number; each still gets a drive and a unique name of its own.
TEST(MachineFileTest, FatImagesBecomeDrivesWithTheirOwnUniqueNames) {
  ScratchDirectory scratch;
  const std::string image = scratch.Path("fat.img");
  // The tool creates the file itself, 4096 blocks of 1 KiB or 4 MiB in size, with a fixed serial
  // number so that the unique name can be predicted below. Its output is thrown away.
  const std::string make = "mkfs.fat -C -i 1234abcd " + image + " 4096 >/dev/null 2>&1";
  // Any failure of the command skips the test, since there is no image to work with.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.fat is not installed";
  std::filesystem::copy_file(image, scratch.Path("copy.img"));
  std::string error;
  std::unique_ptr<Platform> platform =
      MakeImageMachine({{image, "e:"}, {scratch.Path("copy.img"), ""}}, MachineOptions{}, &error);
  ASSERT_TRUE(platform) << error;
  // The error text is checked after a success too, so it has to stay empty and not just the call
  // succeed.
  EXPECT_EQ("", error) << "both images can be written";
  auto& machine = static_cast<Machine&>(*platform);
  std::vector<ZString> roots;
  ASSERT_EQ(0u, machine.ListLogicalDrives(&roots));
  // The image without a letter gets C:, though the other one was given first, and the small e: is
  // listed as E:.
  EXPECT_EQ((std::vector<ZString>{u"C:\\", u"E:\\"}), roots);
  // The first 20 characters are 11 for the opening up to the brace and 9 for the serial number
  // with its dash. The serial is the same for both copies, so the rest of the name has to set them
  // apart.
  EXPECT_EQ(u"\\\\?\\Volume{1234abcd-", machine.UniqueName(u"E:\\").substr(0, 20));
  EXPECT_NE(machine.UniqueName(u"E:\\"), machine.UniqueName(u"C:\\"));
  platform.reset();  // lets go of the images' locks

  // The image is named without a folder and is found because the machine file sits beside it.
  const std::string file =
      scratch.Write("m.json", R"({"drives": [{"mount": "C:\\", "readOnly": true,
      "volume": {"fs": "fat", "image": "fat.img"}}]})");
  std::unique_ptr<Machine> loaded = Load(file, &error);
  ASSERT_TRUE(loaded) << error;
  uint64_t bytes = 0;
  ASSERT_EQ(0u, loaded->DiskTotalBytes(u"C:\\", &bytes));
  EXPECT_GT(bytes, 0u);
  uint32_t flags = 0;
  ASSERT_EQ(0u, loaded->VolumeFlags(u"C:\\", &flags));
  // The flag comes from "readOnly" in the machine file; the same image was opened for writing
  // above.
  EXPECT_NE(0u, flags & ZW_FILE_READ_ONLY_VOLUME);
}

}  // namespace
}  // namespace zorbinax
