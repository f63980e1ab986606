// ReadSetting/WriteSetting traces and the per-user key file store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/utf.h"
#include "front_end_fixture.h"
#include "screensaver/settings_file_store.h"

namespace zorbinax {
namespace {

namespace fs = std::filesystem;

using SettingsTraceTest = FrontEndTest;

// With debug level 3 a read leaves one log entry, with the value it found or the error code that
// explains the empty result. A missing value gives code 2, file not found, and an overlong one
// gives 234, more data available.
TEST_F(SettingsTraceTest, ReadTracesValueOrFailureAtLevelThree) {
  FrontEnd().DebugLevel = 3;
  settings.values[u"StatusBar"] = u"No status bar";
  settings.values[u"CommandLine"] = std::u16string(512, u'x');
  EXPECT_EQ(ReadSetting(u"StatusBar"), u"No status bar");
  EXPECT_EQ(ReadSetting(u"LastRun"), u"");
  EXPECT_EQ(ReadSetting(u"CommandLine"), u"");  // longer than 511 counts as missing
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0],
            "Read \"Control Panel\\Screen Saver.Zorbinax\\StatusBar\" = \"No status bar\"");
  // Comparing rfind(text, 0) with 0 is a prefix check: the error text after the code is left open,
  // and the whole entry is printed when the check fails.
  EXPECT_EQ(
      log.entries[1].rfind("Getting key \"Control Panel\\Screen Saver.Zorbinax\\LastRun\": [2]", 0),
      0u)
      << log.entries[1];
  EXPECT_EQ(log.entries[2].rfind(
                "Getting key \"Control Panel\\Screen Saver.Zorbinax\\CommandLine\": [234]", 0),
            0u)
      << log.entries[2];

  // The other side of the limit: 511 characters still come back whole, so the 512 above failed by
  // exactly one.
  settings.values[u"CommandLine"] = std::u16string(511, u'x');
  EXPECT_EQ(ReadSetting(u"CommandLine").size(), 511u);
}

// A failed write is still followed by the ordinary write line, so the log shows both the error,
// here code 5, and the value that was meant to be stored. The order matters: the failure comes
// first.
TEST_F(SettingsTraceTest, WriteFailureIsFollowedByTheWriteLine) {
  FrontEnd().DebugLevel = 3;
  settings.writeError = ZW_ERROR_ACCESS_DENIED;
  WriteSetting(u"LastRun", u"17");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(
      log.entries[0].rfind("Writing key \"Control Panel\\Screen Saver.Zorbinax\\LastRun\": [5]", 0),
      0u)
      << log.entries[0];
  EXPECT_EQ(log.entries[1], "Write \"Control Panel\\Screen Saver.Zorbinax\\LastRun\" = \"17\"");
}

// Level 2 is one short of the tracing level. The log stays empty, but the write itself must still
// reach the store.
TEST_F(SettingsTraceTest, TracesStayOutOfTheLogBelowLevelThree) {
  FrontEnd().DebugLevel = 2;
  ReadSetting(u"LastRun");
  WriteSetting(u"LastRun", u"1");
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(settings.values[u"LastRun"], u"1");
}

// Gives each test an empty scratch folder. The process id in its name keeps test processes running
// at the same time apart, and tests within one process rely on the removal before and after each
// of them.
class SettingsFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("settings_store_" + std::to_string(getpid()));
    fs::remove_all(dir);
    // The zorbinax folder is not created here, so a store's first successful write has to create
    // it.
    path = (dir / "zorbinax" / "screensaver.conf").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  std::string path;
};

// A missing file and a missing name in an existing file give the same code, so a caller can treat
// both as a setting that was never stored.
TEST_F(SettingsFileStoreTest, MissingFileAndValueReadAsNotFound) {
  SettingsFileStore store(path);
  // The old content shows that a failed read clears the output instead of leaving it as it was.
  std::u16string value = u"stale";
  EXPECT_EQ(store.ReadValue(u"LastRun", &value), ZW_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, u"");
  ASSERT_EQ(store.WriteValue(u"HoursToWait", u"4"), 0u);
  EXPECT_EQ(store.ReadValue(u"LastRun", &value), ZW_ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsFileStoreTest, ValuesRoundTripWithEscapes) {
  SettingsFileStore store(path);
  const std::u16string tricky = u"-l \"C:\\a=b.log\"\nsecond line \u00e9\\";
  ASSERT_EQ(store.WriteValue(u"CommandLine", tricky), 0u);
  ASSERT_EQ(store.WriteValue(u"StatusBar", u"Full status bar"), 0u);
  ASSERT_EQ(store.WriteValue(u"CommandLine", u"-a 3"), 0u);
  ASSERT_EQ(store.WriteValue(u"AlternateScreenSaver", tricky), 0u);
  // The file holds one name=value line per setting, sorted by name and in UTF-8. Backslash, equals
  // sign and newline are escaped, while quotes stay as they are. The second CommandLine write
  // replaced the first, so the name occurs once.
  EXPECT_EQ(ReadFile(path),
            "AlternateScreenSaver=-l \"C:\\\\a\\=b.log\"\\nsecond line \xc3\xa9\\\\\n"
            "CommandLine=-a 3\n"
            "StatusBar=Full status bar\n");
  std::u16string value;
  // A new store object has to take the value from the file, so this checks unescaping and not
  // something the writing object remembers.
  ASSERT_EQ(SettingsFileStore(path).ReadValue(u"AlternateScreenSaver", &value), 0u);
  EXPECT_EQ(value, tricky);
  for (const auto& entry : fs::directory_iterator(dir / "zorbinax")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << "temporary file left behind: " << entry.path();
  }
}

TEST_F(SettingsFileStoreTest, ConcurrentWritersLoseNoValue) {
  // Every write adds a new name, so an update made from a stale copy would lose one.
  auto writer = [this](std::string prefix) {
    // Each thread has its own store object on the same path, so the updates must be kept apart
    // between objects and not just within one.
    SettingsFileStore store(path);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(store.WriteValue(FromUtf8(prefix + std::to_string(i)), u"x"), 0u);
    }
  };
  std::thread first(writer, "First");
  std::thread second(writer, "Second");
  first.join();
  second.join();
  // Both threads have been joined, so all 80 names, 40 for each prefix, must be in the file by
  // now.
  SettingsFileStore store(path);
  std::u16string value;
  for (const char* prefix : {"First", "Second"}) {
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(store.ReadValue(FromUtf8(prefix + std::to_string(i)), &value), 0u) << prefix << i;
    }
  }
}

// With a plain file in the folder's place, reading reports a missing path and not a missing file,
// which tells this case apart from settings that were never stored.
TEST_F(SettingsFileStoreTest, UnusableFolderFailsWithoutTouchingTheFile) {
  fs::create_directories(dir);
  std::ofstream(dir / "zorbinax") << "a file where the folder should be";
  SettingsFileStore store(path);
  std::u16string value;
  EXPECT_EQ(store.WriteValue(u"LastRun", u"2"), ZW_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(store.ReadValue(u"LastRun", &value), ZW_ERROR_PATH_NOT_FOUND);
}

TEST(UserSettingsFilePathTest, FollowsTheEnvironment) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because later setenv and unsetenv calls may invalidate the pointer that
  // getenv returned.
  const std::string config = savedConfig ? savedConfig : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserSettingsFilePath(), "/cfg/zorbinax/screensaver.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/h", 1);
  EXPECT_EQ(UserSettingsFilePath(), "/h/.config/zorbinax/screensaver.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserSettingsFilePath(), "/h/.config/zorbinax/screensaver.conf");
  // If the variable was not set at the start, nothing needs restoring here, since the unsetenv
  // above already left it that way.
  if (savedConfig) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace zorbinax
