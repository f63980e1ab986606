// A run's machine holds its images locked; the machine made before the run (by an early call
// such as SystemErrorStr) is released before the run makes its own, so the run is not locked out
// of its own images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

#include "base/message_format.h"
#include "engine/platform/platform.h"
#include "fatimage/fat_fixture.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

using namespace test;

std::vector<std::string> g_texts;

void RecordMessage(int32_t, FileItem*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_texts.push_back(RenderMessage(format, args));
  va_end(args);
}

void RecordHeadline(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_texts.push_back(RenderMessage(format, args));
  va_end(args);
}

TEST(FatRunPlatform, PlatformMadeBeforeTheRunDoesNotLockTheRunOut) {
  if (!HaveFatTools()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat is not installed";
  ScratchDir dir;
  MakeFragmentedImage(dir.Path("m.img"), {12, 2048, 1, 8, 3000, false});
  const std::string file = dir.Path("machine.json");
  std::ofstream(file)
      << R"({"drives": [{"mount": "D:\\", "volume": {"fs": "fat", "image": "m.img"}}]})";
  SetCurrentPlatform(nullptr);
  setenv("ZORBINAX_MACHINE", file.c_str(), 1);
  char text[512];
  SystemErrorStr(2, text);  // makes the current platform from the machine file
  g_texts.clear();
  int32_t runState = 0;
  RunZorbinax(nullptr, 0, 100, 1.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr, nullptr,
              RecordMessage, nullptr, RecordHeadline, nullptr);
  unsetenv("ZORBINAX_MACHINE");
  std::string all;
  for (const std::string& line : g_texts) all += line + "\n";
  EXPECT_NE(all.find("Starting defragmenter for 'D:\\'"), std::string::npos) << all;
  EXPECT_EQ(all.find("locked"), std::string::npos) << all;
}

}  // namespace
}  // namespace zorbinax
