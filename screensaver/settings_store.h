// The settings of the screen saver: strings by name under one per-user key. SettingsStore is
// the storage (the registry on Windows, a key file elsewhere); ReadSetting and WriteSetting are
// what the program calls, with their level-3 trace through OnMessage. Nothing is cached: every
// call reaches the store, so a change by the setup dialog counts at the next start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorbinax {

// The key path as the traces name it (the registry root key left out).
inline constexpr char16_t kSettingsKeyPath[] = u"Control Panel\\Screen Saver.Zorbinax";

// The longest value ReadSetting accepts; a longer one counts as missing.
inline constexpr size_t kMaxSettingLength = 511;

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Returns 0 and the value, or a Windows error code (ZW_ERROR_FILE_NOT_FOUND when the value
  // does not exist); value is left empty on failure.
  virtual uint32_t ReadValue(std::u16string_view name, std::u16string* value) = 0;
  // Returns 0 or a Windows error code.
  virtual uint32_t WriteValue(std::u16string_view name, std::u16string_view value) = 0;
};

// The value of a setting through FrontEnd().Settings; empty when missing, unreadable or longer
// than kMaxSettingLength characters.
std::u16string ReadSetting(std::u16string_view name);

// Stores a setting through FrontEnd().Settings; a failure is traced, never reported otherwise.
void WriteSetting(std::u16string_view name, std::u16string_view value);

}  // namespace zorbinax
