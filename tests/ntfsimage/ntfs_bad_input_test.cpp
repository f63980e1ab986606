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

struct Damage {
  const char* name;
  void (*apply)(const std::string& image);
  bool opens;             // the volume still opens (read-only) rather than failing with a message
  const char* says = "";  // a part of the message or of the reason writing is refused
};

// The byte offset of a metafile's MFT record.
uint64_t MetafileRecordOffset(const std::string& image, uint64_t record) {
  std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
  return uint64_t(ExtentsOf(*volume, u"$Mft", false).at(0).lcn) * kClusterBytes +
         record * kRecordBytes;
}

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
    {"record 0 with its mapping pairs inside their attribute's header, and a mirror that differs",
     [](const std::string& image) {
       std::unique_ptr<NtfsVolume> volume = OpenNtfs(image, {.readOnly = true});
       const uint64_t mft = uint64_t(ExtentsOf(*volume, u"$Mft", false).at(0).lcn) * kClusterBytes;
       const uint64_t mirror =
           uint64_t(ExtentsOf(*volume, u"$MftMirr", false).at(0).lcn) * kClusterBytes;
       volume.reset();
       // $MFT's data attribute, whose mapping pairs follow its 0x40-byte header.
       const uint64_t pairs = MappingPairsOffset(image, mft) - mft;
       for (const uint64_t copy : {mft, mirror})
         WriteAt(image, copy + pairs - 0x40 + 0x20, std::string("\x04\x00", 2));
       WriteAt(image, mirror + pairs + 2, "\x7f");
     },
     false},
    {"record past $MFT's end named as the base of a copy of another file's record",
     [](const std::string& image) {
       // Free slot 20 becomes an extension record holding other.bin's runs a second time.
       const uint64_t other = NtfsRecordOffset(image, "other.bin");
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
    {"$Bitmap's runlist pointing past the end of the volume",
     [](const std::string& image) {
       // Its one cluster at LCN 0x7000, far beyond the volume's 2048.
       WriteAt(image, MappingPairsOffset(image, MetafileRecordOffset(image, FILE_Bitmap)),
               std::string("\x21\x01\x00\x70\x00", 5));
     },
     true, "the volume bitmap ($Bitmap) cannot be read"},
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
  const std::string hash = FileHash(image);
  {
    std::string message;
    std::unique_ptr<VolumeBackend> volume = OpenImageVolume(image, 0, false, false, &message);
    EXPECT_EQ(bool(volume), GetParam().opens) << message;
    EXPECT_NE(message.find(image), std::string::npos) << "the message names the image";
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    if (volume) {
      EXPECT_TRUE(volume->FileSystemFlags() & ZW_FILE_READ_ONLY_VOLUME) << message;
      for (const ItemInfo& item : ListItems(*volume)) {
        ExtentsOf(*volume, item.path, item.isDirectory);
        EXPECT_NE(MoveItem(*volume, item.path, item.isDirectory, 0, 1000, 1), 0u);
      }
      Bitmap(*volume);
    }
  }
  EXPECT_EQ(FileHash(image), hash);
}

INSTANTIATE_TEST_SUITE_P(Damages, NtfsBadInput, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return CaseName(info.param.name); });

// $Bitmap failing to read during a run (a bad sector under it) is told apart from a full volume:
// the move fails with ERROR_READ_FAULT, writing stops for the run with that reason, and nothing
// is written. Either the move's own check of its target meets the fault, or the search for the
// recovery record's cluster, which reads the bitmap from its end.
TEST(NtfsUnreadableBitmap, StopsWritingWithItsOwnReason) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "the ntfs-3g tools are not installed";
  constexpr uint64_t kBitmapBytes = 64 * 1024 * 1024 / kClusterBytes / 8;  // four sectors
  struct Case {
    const char* name;
    uint64_t from, bytes;  // the unreadable part of $Bitmap
  };
  for (const Case& c :
       {Case{"all of it", 0, kBitmapBytes},
        Case{"its last sector, above the target's bits", kBitmapBytes - 512, 512}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string image = dir.Path("bitmap.img");
    MakeEmptyNtfs(image, 64);
    {
      NtfsImageWriter writer(image);
      writer.Interleaved({u"plain.bin", u"other.bin"}, 4, 4096);
    }
    const std::string hash = FileHash(image);
    {
      std::unique_ptr<NtfsVolume> volume = OpenNtfs(image);
      ASSERT_TRUE(volume);
      ASSERT_EQ(volume->WriteRefusal(), "");
      const std::vector<bool> used = Bitmap(*volume);
      const int64_t target = int64_t(std::find(used.begin(), used.end(), false) - used.begin());
      ASSERT_LT(uint64_t(target), (kBitmapBytes - 512) * 8);
      const uint64_t bitmap = uint64_t(ExtentsOf(*volume, u"$Bitmap", false).at(0).lcn);
      volume->device().SetReadFault({bitmap * kClusterBytes + c.from, c.bytes});
      EXPECT_EQ(MoveItem(*volume, u"plain.bin", false, 0, target, 1), ZW_ERROR_READ_FAULT);
      EXPECT_NE(volume->RunFault().find("the volume bitmap ($Bitmap) cannot be read"),
                std::string::npos)
          << volume->RunFault();
      EXPECT_EQ(MoveItem(*volume, u"other.bin", false, 0, target, 1), ZW_ERROR_READ_FAULT);
    }
    EXPECT_EQ(FileHash(image), hash);
  }
}

}  // namespace
}  // namespace zorbinax::test
