// Whole-file reads reach the volume that holds the path, whatever kind of backend it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/platform/machine/machine.h"

namespace zorbinax {
namespace {

// A backend that keeps no file data: every call is unsupported, ReadContent included.
class DatalessVolume : public VolumeBackend {
 public:
  uint64_t TotalBytes() override { return 1 << 20; }
  uint32_t FileSystemFlags() override { return 0; }
  uint32_t OpenVolume(uint64_t*) override { return ZW_ERROR_NOT_SUPPORTED; }
  uint32_t OpenItem(ZStringView, uint32_t, uint32_t, uint32_t, uint64_t*) override {
    return ZW_ERROR_NOT_SUPPORTED;
  }
  uint32_t Close(uint64_t) override { return ZW_ERROR_NOT_SUPPORTED; }
  uint32_t Flush(uint64_t) override { return ZW_ERROR_NOT_SUPPORTED; }
  uint32_t Control(uint64_t, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) override {
    return ZW_ERROR_NOT_SUPPORTED;
  }
  uint32_t Information(uint64_t, ByHandleFileInformation*) override {
    return ZW_ERROR_NOT_SUPPORTED;
  }
  uint32_t Attributes(ZStringView, FileAttributeData*) override { return ZW_ERROR_NOT_SUPPORTED; }
  uint32_t FindFirst(ZStringView, FindData*, uint64_t*) override { return ZW_ERROR_NOT_SUPPORTED; }
  uint32_t FindNext(uint64_t, FindData*) override { return ZW_ERROR_NOT_SUPPORTED; }
  // Has no result to report an error with, and no search to end either, since FindFirst hands out
  // no handle.
  void FindClose(uint64_t) override {}
};

// Answers every read with its own name and the relative path it was asked for.
class NamingVolume final : public DatalessVolume {
 public:
  explicit NamingVolume(std::string name) : name_(std::move(name)) {}
  uint32_t ReadContent(ZStringView relativePath, std::vector<uint8_t>* bytes) override {
    // The reply shows both halves of the routing at once: which volume was chosen, and what was
    // left of the path after its mount was cut off.
    const std::string text = name_ + ":" + ToUtf8(relativePath);
    bytes->assign(text.begin(), text.end());
    return ZW_ERROR_SUCCESS;
  }

 private:
  std::string name_;
};

TEST(MachineReadContentTest, ReadsGoToTheVolumeOfTheLongestMount) {
  Machine machine;
  ASSERT_EQ(0u, machine.AddDrive(u"C:\\", std::make_unique<NamingVolume>("c"), {}));
  // Lies inside C:\, so a path below it matches both mounts. "c:\MNT\dir\a.ini" must go to this
  // one, the longer match, whose mount is found despite the capitals and leaves "dir\a.ini" as the
  // relative path.
  ASSERT_EQ(0u, machine.AddDrive(u"C:\\mnt\\", std::make_unique<NamingVolume>("mnt"), {}));
  // This backend's own error has to come through the machine unchanged.
  ASSERT_EQ(0u, machine.AddDrive(u"D:\\", std::make_unique<DatalessVolume>(), {}));
  DriveOptions cdrom;
  cdrom.type = ZW_DRIVE_CDROM;
  // A drive without a backend is still a known drive: reading from it gives "not ready", while Q:,
  // which was never added, gives "path not found".
  ASSERT_EQ(0u, machine.AddDrive(u"E:\\", nullptr, cdrom));

  const struct {
    const char* path;
    uint32_t error;
    const char* text;
  } cases[] = {
      {"C:\\WINDOWS\\Prefetch\\Layout.ini", 0, "c:WINDOWS\\Prefetch\\Layout.ini"},
      {"c:\\MNT\\dir\\a.ini", 0, "mnt:dir\\a.ini"},
      {"D:\\a.ini", ZW_ERROR_NOT_SUPPORTED, ""},
      {"E:\\a.ini", ZW_ERROR_NOT_READY, ""},
      {"Q:\\a.ini", ZW_ERROR_PATH_NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that bytes from an earlier read can't pass for the result of a
    // later one.
    std::vector<uint8_t> bytes;
    EXPECT_EQ(c.error, machine.ReadWholeFile(c.path, &bytes)) << c.path;
    // The rest of the path keeps the spelling it was asked with; only finding the mount ignores
    // case.
    EXPECT_EQ(c.text, std::string(bytes.begin(), bytes.end())) << c.path;
  }
}

}  // namespace
}  // namespace zorbinax
