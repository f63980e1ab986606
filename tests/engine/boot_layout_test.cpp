/*
 * Checks how ReadBootLayout turns the bytes of the layout file into a list of lines, which
 * IsInBootLayout then searches without regard to case. Each test places UTF-16 bytes in the fake
 * platform's file map, reads them and asks for paths. The list outlives the call that fills it, so
 * a test has to read its own file before it asks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/boot_layout.h"
#include "tests/engine/fake_platform.h"

namespace zorbinax::testing {
namespace {

constexpr char kLayoutPath[] = "C:\\WINDOWS\\Prefetch\\Layout.ini";

// The file's bytes: UTF-16 little-endian with a byte-order mark, as Windows writes it.
std::vector<uint8_t> Utf16File(std::u16string_view text) {
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

struct BootLayoutTest : ::testing::Test {
  ScopedFakePlatform platform;
  // The value must be the front part of kLayoutPath, or the read would look up a key that
  // WriteLayout never fills.
  BootLayoutTest() { platform.fake.environment["windir"] = "C:\\WINDOWS"; }
  // The first line carries the byte-order mark and so never matches; real files start with a
  // section header there.
  void WriteLayout(std::u16string_view text) { platform.fake.files[kLayoutPath] = Utf16File(text); }
};

TEST_F(BootLayoutTest, LinesMatchIgnoringCaseAndCarriageReturns) {
  WriteLayout(u"[OptimalLayoutFile]\r\nC:\\WINDOWS\\System32\\NTDLL.DLL\r\nC:\\Données\\ÉTÉ.TXT");
  ASSERT_TRUE(ReadBootLayout());
  EXPECT_TRUE(IsInBootLayout(u"c:\\windows\\system32\\ntdll.dll"));
  EXPECT_TRUE(IsInBootLayout(u"C:\\Windows\\system32\\ntdll.dll"));
  EXPECT_TRUE(IsInBootLayout(u"c:\\données\\été.txt"));  // last line without a line feed
  // The trailing space makes this a different line: whole lines are compared, not trimmed or
  // matched by prefix.
  EXPECT_FALSE(IsInBootLayout(u"C:\\WINDOWS\\System32\\NTDLL.DLL "));
  EXPECT_FALSE(IsInBootLayout(u"C:\\WINDOWS\\System32"));
  EXPECT_FALSE(IsInBootLayout(nullptr));
}

TEST_F(BootLayoutTest, MissingFileEmptiesTheListUntilALaterRunFindsIt) {
  WriteLayout(u"[OptimalLayoutFile]\nC:\\a.dll\n");
  ASSERT_TRUE(ReadBootLayout());
  EXPECT_TRUE(IsInBootLayout(u"C:\\a.dll"));
  // A failed read must also drop the earlier list, so a.dll stops matching.
  platform.fake.files.clear();
  EXPECT_FALSE(ReadBootLayout());
  EXPECT_FALSE(IsInBootLayout(u"C:\\a.dll"));
  WriteLayout(u"[OptimalLayoutFile]\nC:\\b.dll\n");
  EXPECT_TRUE(ReadBootLayout());
  EXPECT_TRUE(IsInBootLayout(u"c:\\B.DLL"));
}

TEST_F(BootLayoutTest, OddLastByteAndEmptyLines) {
  std::vector<uint8_t> bytes = Utf16File(u"x\n\nC:\\same\nc:\\SAME");
  // Half a UTF-16 unit at the end must not make the read fail.
  bytes.push_back('Z');
  platform.fake.files[kLayoutPath] = bytes;
  ASSERT_TRUE(ReadBootLayout());
  EXPECT_TRUE(IsInBootLayout(u"C:\\Same"));
  EXPECT_TRUE(IsInBootLayout(u""));  // the empty line
}

TEST_F(BootLayoutTest, UnsetWindirReadsFromTheRoot) {
  platform.fake.environment.clear();
  platform.fake.files["\\Prefetch\\Layout.ini"] = Utf16File(u"[OptimalLayoutFile]\r\nC:\\x");
  EXPECT_TRUE(ReadBootLayout());
  EXPECT_TRUE(IsInBootLayout(u"c:\\X"));
}

}  // namespace
}  // namespace zorbinax::testing
