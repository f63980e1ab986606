// Bytes served in place: reads see them over the host file's (and a dry run's overlay), and no
// write goes through the device any more, since the host file does not hold what reads show.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/platform/fatimage/fat_device.h"
#include "fatimage/fat_fixture.h"

namespace zorbinax::test {
namespace {

std::string ReadText(FatDevice& device, uint64_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  EXPECT_TRUE(device.Read(offset, bytes));
  return std::string(bytes.begin(), bytes.end());
}

TEST(FatDeviceServed, ReadsSeeTheServedBytesAndNothingIsWritten) {
  ScratchDir dir;
  const std::string host = dir.Path("host.img");
  std::ofstream(host, std::ios::binary) << std::string(2048, 'h');
  const std::string before = FileHash(host);
  for (bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "writable");
    FatDevice::OpenResult opened = FatDevice::Open(host, true, dryRun);
    ASSERT_TRUE(opened.device) << opened.error;
    FatDevice& device = *opened.device;
    device.SetWindow(0, 2048);
    const std::vector<uint8_t> overlaid(512, 'o');
    if (dryRun) {
      ASSERT_TRUE(device.Write(512, overlaid));
    }
    const std::string served = "served across a sector boundary";
    ASSERT_TRUE(
        device.ServeInPlace(500, {reinterpret_cast<const uint8_t*>(served.data()), served.size()}));
    EXPECT_TRUE(device.serving());
    EXPECT_EQ(ReadText(device, 490, 50),
              std::string(10, 'h') + served + std::string(9, dryRun ? 'o' : 'h'));
    EXPECT_EQ(ReadText(device, 510, 4), served.substr(10, 4)) << "a read inside the range";
    device.SetWriteBudget(0);  // not even a torn write's first bytes
    device.SetTornWrite(8);
    EXPECT_FALSE(device.Write(0, overlaid));
    EXPECT_NE(device.failure().find("served"), std::string::npos) << device.failure();
  }
  EXPECT_EQ(FileHash(host), before);
}

}  // namespace
}  // namespace zorbinax::test
