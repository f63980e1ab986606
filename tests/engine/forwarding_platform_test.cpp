// The forwarding base hands every operation to its inner platform with the same arguments (the
// same output pointers among them) and returns the inner platform's answer unchanged.
#include "engine/platform/forwarding_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace zorbinax {
namespace {

using ::testing::Return;
using ::testing::StrictMock;

// A strict gmock platform and one test that drives ForwardingPlatform through the Platform
// operations one after the other. The test gives the mock to the wrapper, which owns it from then
// on, and keeps a plain reference for setting expectations. Each step first states the exact call
// the mock must receive and a return value of its own, then makes the same call on the wrapper and
// compares the answer. The expectation has to come first, because a strict mock fails the test on
// a call nobody announced. The mock writes nothing through the output pointers, so only their
// addresses are checked.
class MockPlatform : public Platform {
 public:
  MOCK_METHOD(uint32_t, ListLogicalDrives, (std::vector<ZString>*), (override));
  MOCK_METHOD(uint32_t, VolumeNameForMountPoint, (ZStringView, ZString*), (override));
  MOCK_METHOD(uint32_t, VolumePathName, (ZStringView, ZString*), (override));
  MOCK_METHOD(uint32_t, DriveType, (ZStringView), (override));
  MOCK_METHOD(uint32_t, VolumeFlags, (ZStringView, uint32_t*), (override));
  MOCK_METHOD(uint32_t, DiskTotalBytes, (ZStringView, uint64_t*), (override));
  MOCK_METHOD(uint32_t, FindFirstMountPoint, (ZStringView, ZString*, ZHandle*), (override));
  MOCK_METHOD(uint32_t, FindNextMountPoint, (ZHandle, ZString*), (override));
  MOCK_METHOD(void, CloseMountPointSearch, (ZHandle), (override));
  MOCK_METHOD(uint32_t, OpenFile, (ZStringView, uint32_t, uint32_t, uint32_t, uint32_t, ZHandle*),
              (override));
  MOCK_METHOD(uint32_t, CloseHandle, (ZHandle), (override));
  MOCK_METHOD(uint32_t, FlushFileBuffers, (ZHandle), (override));
  MOCK_METHOD(uint32_t, ControlDevice,
              (ZHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*), (override));
  MOCK_METHOD(uint32_t, FileInformation, (ZHandle, ByHandleFileInformation*), (override));
  MOCK_METHOD(uint32_t, FileAttributes, (ZStringView, FileAttributeData*), (override));
  MOCK_METHOD(uint32_t, FindFirst, (ZStringView, FindData*, ZHandle*), (override));
  MOCK_METHOD(uint32_t, FindNext, (ZHandle, FindData*), (override));
  MOCK_METHOD(void, FindClose, (ZHandle), (override));
  MOCK_METHOD(void, EnableBackupPrivilege, (), (override));
  MOCK_METHOD(std::string, ErrorMessage, (uint32_t), (override));
  MOCK_METHOD(bool, Environment, (const char*, std::string*), (override));
  MOCK_METHOD(uint32_t, ReadWholeFile, (const std::string&, std::vector<uint8_t>*), (override));
  MOCK_METHOD(int64_t, NowMs, (), (override));
  MOCK_METHOD(uint32_t, NowFileTime, (uint64_t*), (override));
  MOCK_METHOD(void, SleepMs, (uint32_t), (override));
};

TEST(ForwardingPlatformTest, EveryOperationReachesTheInnerPlatformUnchanged) {
  // StrictMock rather than a plain mock: a call forwarded to the wrong operation, or forwarded
  // twice, fails at once. This matters most for the void operations, which have no answer to
  // compare.
  auto owned = std::make_unique<StrictMock<MockPlatform>>();
  // Taken before the move below, which leaves "owned" empty. The reference stays valid as long as
  // "platform" lives, and the expectations are verified when the wrapper destroys the mock at the
  // end of the test.
  StrictMock<MockPlatform>& inner = *owned;
  ForwardingPlatform platform(std::move(owned));
  EXPECT_EQ(&platform.Inner(), &inner);

  // Distinct values for every argument and answer, so a swapped or dropped one shows.
  const ZString path = u"C:\\dir\\file";
  const ZStringView view = path;
  // A made-up value that is only compared, never used as a real handle. It differs from the null
  // "out", so passing one in place of the other would be noticed.
  ZHandle handle = reinterpret_cast<ZHandle>(uintptr_t{0x1234});
  ZHandle out = nullptr;
  ZString text;
  std::vector<ZString> roots;
  uint32_t flags = 0;
  uint64_t number = 0;
  // The two buffers differ in size, so ControlDevice gets 4 and 8 as its byte counts and an
  // exchange of the two fails the match.
  char input[4] = {};
  char output[8] = {};
  ByHandleFileInformation info;
  FileAttributeData attributes;
  FindData found;
  std::string value;
  const std::string hostPath = "layout.ini";
  std::vector<uint8_t> bytes;

  // The numeric answers count up from 101 to 120, one per operation that returns a number, so an
  // answer taken from another operation cannot pass. Where 117 and 121 appear they are arguments
  // instead.
  EXPECT_CALL(inner, ListLogicalDrives(&roots)).WillOnce(Return(101));
  EXPECT_EQ(platform.ListLogicalDrives(&roots), 101u);
  EXPECT_CALL(inner, VolumeNameForMountPoint(view, &text)).WillOnce(Return(102));
  EXPECT_EQ(platform.VolumeNameForMountPoint(view, &text), 102u);
  EXPECT_CALL(inner, VolumePathName(view, &text)).WillOnce(Return(103));
  EXPECT_EQ(platform.VolumePathName(view, &text), 103u);
  EXPECT_CALL(inner, DriveType(view)).WillOnce(Return(104));
  EXPECT_EQ(platform.DriveType(view), 104u);
  EXPECT_CALL(inner, VolumeFlags(view, &flags)).WillOnce(Return(105));
  EXPECT_EQ(platform.VolumeFlags(view, &flags), 105u);
  EXPECT_CALL(inner, DiskTotalBytes(view, &number)).WillOnce(Return(106));
  EXPECT_EQ(platform.DiskTotalBytes(view, &number), 106u);
  EXPECT_CALL(inner, FindFirstMountPoint(view, &text, &out)).WillOnce(Return(107));
  EXPECT_EQ(platform.FindFirstMountPoint(view, &text, &out), 107u);
  EXPECT_CALL(inner, FindNextMountPoint(handle, &text)).WillOnce(Return(108));
  EXPECT_EQ(platform.FindNextMountPoint(handle, &text), 108u);
  // With no return value to compare, the expectation alone is the check: without a Times clause
  // gmock demands exactly one call.
  EXPECT_CALL(inner, CloseMountPointSearch(handle));
  platform.CloseMountPointSearch(handle);
  // The four middle parameters share one type, so the compiler would accept them in any order.
  // With 1, 2, 3, 4 a swap of, say, the second and third arrives as 1, 3, 2, 4 and matches
  // nothing.
  EXPECT_CALL(inner, OpenFile(view, 1, 2, 3, 4, &out)).WillOnce(Return(109));
  EXPECT_EQ(platform.OpenFile(view, 1, 2, 3, 4, &out), 109u);
  EXPECT_CALL(inner, CloseHandle(handle)).WillOnce(Return(110));
  EXPECT_EQ(platform.CloseHandle(handle), 110u);
  EXPECT_CALL(inner, FlushFileBuffers(handle)).WillOnce(Return(111));
  EXPECT_EQ(platform.FlushFileBuffers(handle), 111u);
  EXPECT_CALL(inner, ControlDevice(handle, 5, input, 4, output, 8, &flags)).WillOnce(Return(112));
  EXPECT_EQ(platform.ControlDevice(handle, 5, input, 4, output, 8, &flags), 112u);
  EXPECT_CALL(inner, FileInformation(handle, &info)).WillOnce(Return(113));
  EXPECT_EQ(platform.FileInformation(handle, &info), 113u);
  EXPECT_CALL(inner, FileAttributes(view, &attributes)).WillOnce(Return(114));
  EXPECT_EQ(platform.FileAttributes(view, &attributes), 114u);
  EXPECT_CALL(inner, FindFirst(view, &found, &out)).WillOnce(Return(115));
  EXPECT_EQ(platform.FindFirst(view, &found, &out), 115u);
  EXPECT_CALL(inner, FindNext(handle, &found)).WillOnce(Return(116));
  EXPECT_EQ(platform.FindNext(handle, &found), 116u);
  EXPECT_CALL(inner, FindClose(handle));
  platform.FindClose(handle);
  EXPECT_CALL(inner, EnableBackupPrivilege());
  platform.EnableBackupPrivilege();
  // The number goes in here and a text comes back, so 117 is checked as the argument and again
  // inside the returned string.
  EXPECT_CALL(inner, ErrorMessage(117)).WillOnce(Return("text 117"));
  EXPECT_EQ(platform.ErrorMessage(117), "text 117");
  // For a const char* gmock compares the address, not the characters. Both c_str() calls give the
  // same pointer because hostPath is const, so the wrapper must pass on the pointer itself and not
  // a copy of the text.
  EXPECT_CALL(inner, Environment(hostPath.c_str(), &value)).WillOnce(Return(true));
  EXPECT_TRUE(platform.Environment(hostPath.c_str(), &value));
  EXPECT_CALL(inner, ReadWholeFile(hostPath, &bytes)).WillOnce(Return(118));
  EXPECT_EQ(platform.ReadWholeFile(hostPath, &bytes), 118u);
  EXPECT_CALL(inner, NowMs()).WillOnce(Return(119));
  EXPECT_EQ(platform.NowMs(), 119);
  EXPECT_CALL(inner, NowFileTime(&number)).WillOnce(Return(120));
  EXPECT_EQ(platform.NowFileTime(&number), 120u);
  // The mock only records the call, so the test does not wait.
  EXPECT_CALL(inner, SleepMs(121));
  platform.SleepMs(121);
}

}  // namespace
}  // namespace zorbinax
