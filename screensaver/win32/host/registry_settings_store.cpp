// The settings store of Windows: string values under HKEY_CURRENT_USER
// "Control Panel\Screen Saver.Zorbinax", the key made when it is missing.
#include <windows.h>

#include "screensaver/settings_file_store.h"
#include "screensaver/settings_store.h"

namespace zorbinax {
namespace {

// 512 wide characters: a value of at most 511 and its terminator.
constexpr DWORD kValueBufferChars = kMaxSettingLength + 1;

const wchar_t* WideOf(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

class RegistrySettingsStore : public SettingsStore {
 public:
  uint32_t ReadValue(std::u16string_view name, std::u16string* value) override {
    value->clear();
    HKEY key = nullptr;
    LONG status = OpenKey(KEY_READ, &key);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    wchar_t buffer[kValueBufferChars] = {};
    DWORD bytes = sizeof(buffer);
    // The type is not looked at: whatever is stored is read as a string.
    status = RegQueryValueExW(key, WideOf(std::u16string(name)), nullptr, nullptr,
                              reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    size_t length = bytes / sizeof(wchar_t);
    if (length > kMaxSettingLength + 1) length = kMaxSettingLength + 1;
    size_t end = 0;
    while (end < length && buffer[end] != L'\0') ++end;
    if (end > kMaxSettingLength) return ERROR_MORE_DATA;
    value->assign(buffer, buffer + end);
    return 0;
  }

  uint32_t WriteValue(std::u16string_view name, std::u16string_view value) override {
    HKEY key = nullptr;
    LONG status = OpenKey(KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    const std::u16string text(value);
    status = RegSetValueExW(key, WideOf(std::u16string(name)), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return static_cast<uint32_t>(status);
  }

 private:
  static LONG OpenKey(REGSAM access, HKEY* key) {
    const std::u16string path(kSettingsKeyPath);
    return RegCreateKeyExW(HKEY_CURRENT_USER, WideOf(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           access, nullptr, key, nullptr);
  }
};

}  // namespace

// Never destroyed, like the front-end state that points to it.
SettingsStore& UserSettingsStore() {
  static RegistrySettingsStore* const store = new RegistrySettingsStore;
  return *store;
}

}  // namespace zorbinax
