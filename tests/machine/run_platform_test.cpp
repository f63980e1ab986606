// ZORBINAX_MACHINE chooses the run's machine; a bad machine file fails the drive list with a
// text that names the file, and a whole run reports it and still finishes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdarg>

#include "base/message_format.h"
#include "engine/platform/machine/machine.h"
#include "machine/sim_machine.h"
#include "zorbinax/zorbinax.h"

namespace zorbinax {
namespace {

// Sets ZORBINAX_MACHINE for one test and restores the previous state.
class MachineVariable {
 public:
  explicit MachineVariable(const std::string& value) {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = getenv("ZORBINAX_MACHINE")) old_ = old;
    setenv("ZORBINAX_MACHINE", value.c_str(), 1);
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the variable
  // doesn't leak into the next test.
  ~MachineVariable() {
    if (old_.empty()) {
      unsetenv("ZORBINAX_MACHINE");
    } else {
      setenv("ZORBINAX_MACHINE", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// Global because the callbacks are plain functions without a context argument. They only ever grow
// here, so a test clears both lists before its run.
std::vector<std::string> g_messages;
std::vector<std::string> g_headlines;

// Renders the text at once, because the variable arguments are valid only during the call.
void RecordMessage(int32_t, FileItem*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_messages.push_back(RenderMessage(format, args));
  va_end(args);
}

void RecordHeadline(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_headlines.push_back(RenderMessage(format, args));
  va_end(args);
}

TEST(RunPlatformTest, MachineFileNamedByTheVariableIsTheRunsMachine) {
  ScratchDirectory scratch;
  // In the raw string both backslashes reach the JSON parser, which reads "K:\\" as K:\.
  const std::string path = scratch.Write("m.json", R"({"drives": [
      {"mount": "K:\\", "volume": {"fs": "sim", "clusters": 1024, "files": 0}}]})");
  MachineVariable variable(path);
  std::unique_ptr<Platform> platform = MakeRunPlatform();
  std::vector<ZString> roots;
  ASSERT_EQ(0u, platform->ListLogicalDrives(&roots));
  EXPECT_EQ(std::vector<ZString>{u"K:\\"}, roots);
}

TEST(RunPlatformTest, WithoutTheVariableTheDemonstrationMachineRuns) {
  MachineVariable variable("");
  std::unique_ptr<Platform> platform = MakeRunPlatform();
  std::vector<ZString> roots;
  ASSERT_EQ(0u, platform->ListLogicalDrives(&roots));
  // Compares the number and order of the roots too. The extra parentheses keep the comma in the
  // braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<ZString>{u"C:\\", u"D:\\"}), roots);
}

TEST(RunPlatformTest, BadMachineFileFailsTheDriveListWithItsReason) {
  ScratchDirectory scratch;
  // Cut off inside the array, so it can't be parsed.
  const std::string path = scratch.Write("broken.json", "{\"drives\": [");
  MachineVariable variable(path);
  std::unique_ptr<Platform> platform = MakeRunPlatform();
  std::vector<ZString> roots;
  // Making the platform doesn't report the bad file; the first question about drives does.
  const uint32_t error = platform->ListLogicalDrives(&roots);
  ASSERT_NE(0u, error);
  // The code gets its text from the same platform that returned it, which is how the reason
  // reaches a caller that only has a number.
  const std::string reason = platform->ErrorMessage(error);
  // Position 0 means the text starts this way; what the parser adds after it is left open.
  EXPECT_EQ(0u, reason.find("machine file '" + path + "': not JSON")) << reason;
  EXPECT_EQ("\r\n", reason.substr(reason.size() - 2));
  ZString name;
  // Other drive calls fail with the same code, not with one of their own.
  EXPECT_EQ(error, platform->VolumeNameForMountPoint(u"C:\\", &name));

  g_messages.clear();
  g_headlines.clear();
  int32_t runState = 0;
  RunZorbinax(nullptr, 0, 100, 1.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr, nullptr,
              RecordMessage, nullptr, RecordHeadline, nullptr);
  EXPECT_EQ(2, runState);
  // The message holds the code in decimal between brackets, then the platform's text for it.
  const std::string expected = "Could not get list of volumes: [" + std::to_string(error) +
                               "] machine file '" + path + "': not JSON";
  // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(0u, g_messages.back().find(expected)) << g_messages.back();
  ASSERT_FALSE(g_headlines.empty());
  EXPECT_EQ("Finished.", g_headlines.back());
}

// The engine walks a machine file's drives as Windows presents them: each fixed volume, the one
// mounted in its folder right after it, and every other drive skipped with its reason.
TEST(RunPlatformTest, AWholeRunWalksTheMachineFilesDrives) {
  ScratchDirectory scratch;
  const std::string path = scratch.Write("m.json", R"({"drives": [
      {"mount": "C:\\", "volume": {"fs": "sim", "clusters": 4096, "files": 20}},
      {"mount": "C:\\mnt\\", "volume": {"fs": "sim", "flavour": "fat", "clusters": 2048,
                                          "files": 10}},
      {"mount": "D:\\", "type": "cdrom"},
      {"mount": "E:\\", "readOnly": true, "volume": {"fs": "sim", "clusters": 1024}},
      {"mount": "F:\\", "mounted": false, "volume": {"fs": "sim", "clusters": 1024}},
      {"mount": "G:\\", "uniqueName": false, "volume": {"fs": "sim", "clusters": 1024}}]})");
  MachineVariable variable(path);
  g_messages.clear();
  g_headlines.clear();
  int32_t runState = 0;
  RunZorbinax(nullptr, 0, 100, 1.0, nullptr, nullptr, &runState, nullptr, nullptr, nullptr, nullptr,
              RecordMessage, nullptr, RecordHeadline, nullptr);
  // The same final state as in the run whose drive list failed: skipped drives don't change it.
  EXPECT_EQ(2, runState);
  std::vector<std::string> starts;
  for (const std::string& headline : g_headlines) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (headline.rfind("Starting defragmenter for ", 0) == 0) starts.push_back(headline);
  }
  // Comparing the whole list proves the order, folder mount second, and also that none of D: to G:
  // was started.
  EXPECT_EQ((std::vector<std::string>{"Starting defragmenter for 'C:\\'",
                                      "Starting defragmenter for 'C:\\mnt\\'"}),
            starts);
  auto said = [](const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // The CD-ROM is reported with the wording for removable disks.
  EXPECT_TRUE(said(g_headlines, "Ignoring disk 'D:\\' because it is a removable disk."));
  EXPECT_TRUE(said(g_headlines, "Ignoring disk 'E:\\' because it is read-only."));
  bool unmounted = false;
  bool nameless = false;
  for (const std::string& message : g_messages) {
    // The flags collect over all messages, as the position of each in the list doesn't matter.
    // Here the text before the mount point is left open, while the next check fixes the start of
    // its message, code included.
    unmounted |= message.find("at mountpoint 'F:\\' is not mounted.") != std::string::npos;
    nameless |= message.rfind("Cannot find volume name for mountpoint 'G:\\': [87] ", 0) == 0;
  }
  EXPECT_TRUE(unmounted);
  EXPECT_TRUE(nameless);
  ASSERT_FALSE(g_headlines.empty());
  EXPECT_EQ("Finished.", g_headlines.back());
}

}  // namespace
}  // namespace zorbinax
