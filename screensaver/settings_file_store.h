// The settings store of platforms without a registry: one per-user key file,
// $XDG_CONFIG_HOME/zorbinax/screensaver.conf (~/.config/zorbinax/ without the variable).
//
// Format: one "Name=value" line per value, UTF-8; in names and values a backslash, a line feed
// and "=" are written as "\\", "\n" and "\=". Contract:
//  1. Readers hold a shared lock and writers an exclusive lock on "<file>.lock" beside the file,
//     so the setup dialog and the screen saver never see half a change.
//  2. A write reads the current file, changes one value and replaces the file by a complete
//     temporary copy (written, flushed, renamed), so a crash leaves the old or the new file.
//  3. The directory is made on the first write; a missing file or value reads as
//     ZW_ERROR_FILE_NOT_FOUND.
#pragma once

#include <string>

#include "screensaver/settings_store.h"

namespace zorbinax {

class SettingsFileStore : public SettingsStore {
 public:
  explicit SettingsFileStore(std::string filePath) : filePath_(std::move(filePath)) {}
  uint32_t ReadValue(std::u16string_view name, std::u16string* value) override;
  uint32_t WriteValue(std::u16string_view name, std::u16string_view value) override;
  const std::string& FilePath() const { return filePath_; }

 private:
  std::string filePath_;
};

// The per-user key file path from the environment; empty when neither XDG_CONFIG_HOME nor
// HOME is set.
std::string UserSettingsFilePath();

// The process's store at UserSettingsFilePath(), made on first use.
SettingsStore& UserSettingsStore();

}  // namespace zorbinax
