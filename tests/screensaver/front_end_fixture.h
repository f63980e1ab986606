// A fresh front-end state for every test: entries captured in memory, a fixed clock in UTC,
// settings in memory; the previous state is restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/win_constants.h"
#include "screensaver/front_end_state.h"
#include "screensaver/log_sink.h"
#include "screensaver/settings_store.h"

namespace zorbinax {

// Replaces the front end's log, clock and settings store with in-memory versions, so that tests
// can set the inputs and read back what was written. The fixture resets the global front-end
// state, then points it at its own three members; code under test reaches them through FrontEnd().
// A test may swap in another sink or change the paths and levels after SetUp, because the reset in
// TearDown clears that again.
class CaptureSink : public LogSink {
 public:
  void Append(std::string_view entry) override { entries.emplace_back(entry); }
  std::vector<std::string> entries;
};

class FixedClock : public FrontEndClock {
 public:
  int64_t NowMs() override { return nowMs; }
  int64_t nowMs = 0;
};

class MemorySettings : public SettingsStore {
 public:
  uint32_t ReadValue(std::u16string_view name, std::u16string* value) override {
    // Cleared before any check, so both a forced error and an unknown name leave the caller with
    // an empty string.
    value->clear();
    if (readError != 0) return readError;
    const auto found = values.find(std::u16string(name));
    if (found == values.end()) return ZW_ERROR_FILE_NOT_FOUND;
    *value = found->second;
    return ZW_ERROR_SUCCESS;
  }
  uint32_t WriteValue(std::u16string_view name, std::u16string_view value) override {
    // A forced error returns before the map is touched, so a failed write keeps the old value.
    if (writeError != 0) return writeError;
    values[std::u16string(name)] = std::u16string(value);
    return ZW_ERROR_SUCCESS;
  }
  std::map<std::u16string, std::u16string> values;
  uint32_t readError = 0;
  uint32_t writeError = 0;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// 2026-12-22 12:00:05 UTC.
inline constexpr int64_t kNoonMs = 1797940805000;

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // The reset has to come before the assignments below, which it would otherwise undo.
    ResetFrontEnd();
    clock.nowMs = kNoonMs;
    FrontEndState& state = FrontEnd();
    state.Log = &log;
    state.Clock = &clock;
    state.Settings = &settings;
  }
  // The state holds plain pointers to the members below; resetting here happens while those
  // members still exist.
  void TearDown() override { ResetFrontEnd(); }

  CaptureSink log;
  FixedClock clock;
  MemorySettings settings;
};

}  // namespace zorbinax
