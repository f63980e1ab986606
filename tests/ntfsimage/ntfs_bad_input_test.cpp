// Damaged NTFS images: a clear message, nothing written, and no crash (the suite also runs
// under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <fstream>

#include "base/utf.h"
#include "engine/platform/machine/machine_builders.h"
#include "ntfsimage/ntfs_fixture.h"

namespace zorbinax::test {
namespace {

constexpr uint64_t kClusterBytes = 4096;
constexpr uint64_t kRecordBytes = 1024;

std::string ReadAt(const std::string& image, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  std::ifstream file(image, std::ios::binary);
  file.seekg(std::streamoff(offset));
  file.read(bytes.data(), std::streamsize(count));
  return bytes;
}

void WriteAt(const std::string& image, uint64_t offset, const std::string& bytes) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(offset));
  file.write(bytes.data(), std::streamsize(bytes.size()));
}

// The offset of the mapping pairs of the first non-resident attribute of a record.
uint64_t MappingPairsOffset(const std::string& image, uint64_t record) {
  const std::string bytes = ReadAt(image, record, kRecordBytes);
  auto load16 = [&](size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
  };
  auto load32 = [&](size_t at) { return uint32_t(load16(at)) | uint32_t(load16(at + 2)) << 16; };
  for (size_t at = load16(0x14); at + 0x40 < kRecordBytes && load32(at) != 0xFFFFFFFF;) {
    if (bytes[at + 8] != 0) return record + at + load16(at + 0x20);
    if (load32(at + 4) == 0) break;
    at += load32(at + 4);
  }
  ADD_FAILURE() << "no non-resident attribute";
  return record;
}

struct Damage {
  const char* name;
  void (*apply)(const std::string& image);
  bool opens;  // the volume still opens (read-only) rather than failing with a message
};

const Damage kDamages[] = {
    {"boot sector without its signature",
     [](const std::string& image) { WriteAt(image, 3, "XXXXXXXX"); }, false},
    {"boot sector with impossible sizes",
     [](const std::string& image) { WriteAt(image, 0x0B, std::string(3, '\0')); }, false},
    {"MFT record of a file overwritten",
     [](const std::string& image) {
       WriteAt(image, NtfsRecordOffset(image, "plain.bin"), std::string(kRecordBytes, '\x5A'));
     },
     true},
    {"runlist pointing past the end of the volume",
     [](const std::string& image) {
       // A run of 8 clusters at an LCN of 2^40.
       WriteAt(image, MappingPairsOffset(image, NtfsRecordOffset(image, "plain.bin")),
               std::string("\x61\x08\x00\x00\x00\x00\x01", 7));
     },
     true},
    {"record past $MFT's end named as the base of a copy of another file's record",
     [](const std::string& image) {
       // Free slot 20 becomes an extension record holding other.bin's runs a second time.
       const uint64_t other = RecordOffset(image, "other.bin");
       std::string record = ReadAt(image, other, kRecordBytes);
       const uint32_t number = uint32_t(uint8_t(record[0x2C])) | uint32_t(uint8_t(record[0x2D]))
                                                                     << 8;
       record.replace(0x20, 8, std::string("\x00\x10\x00\x00\x00\x00\x01\x00", 8));
       WriteAt(image, other - (number - 20) * kRecordBytes, record);
     },
     true},
    {"$Bitmap overwritten with zeros",
     [](const std::string& image) {
       std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
       const std::vector<Extent> bitmap = ExtentsOf(*volume, u"$Bitmap", false);
       volume.reset();
       WriteAt(image, uint64_t(bitmap[0].lcn) * kClusterBytes, std::string(512, '\0'));
     },
     true},
};

class NtfsBadInput : public ::testing::TestWithParam<Damage> {};

TEST_P(NtfsBadInput, GivesAClearMessageWritesNothingAndDoesNotCrash) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  ScratchDir dir;
  const std::string image = dir.Path("bad.img");
  MakeEmptyNtfs(image, 8);
  {
    NtfsImageWriter writer(image);
    writer.Interleaved({u"plain.bin", u"other.bin", u"third.bin"}, 6, 4096);
  }
  GetParam().apply(image);
  const std::string hash = RunCommand("sha256sum < " + Quote(image)).output;
  {
    std::string message;
    std::unique_ptr<VolumeBackend> volume = OpenImageVolume(image, 0, false, false, &message);
    EXPECT_EQ(bool(volume), GetParam().opens) << message;
    EXPECT_NE(message.find(image), std::string::npos) << "the message names the image";
    if (volume) {
      EXPECT_TRUE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME) << message;
      for (const ItemInfo& item : ListItems(*volume)) {
        ExtentsOf(*volume, item.path, item.isDirectory);
        EXPECT_NE(MoveItem(*volume, item.path, item.isDirectory, 0, 1000, 1), 0u);
      }
      Bitmap(*volume);
    }
  }
  EXPECT_EQ(RunCommand("sha256sum < " + Quote(image)).output, hash);
}

INSTANTIATE_TEST_SUITE_P(Damages, NtfsBadInput, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace zorbinax::test
