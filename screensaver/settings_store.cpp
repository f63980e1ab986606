// ReadSetting and WriteSetting with their traces.
#include "screensaver/settings_store.h"

#include "base/win_constants.h"
#include "screensaver/engine_text.h"
#include "screensaver/front_end_state.h"
#include "screensaver/run_log.h"

namespace zorbinax {
namespace {

// The copy supplies the terminating null that the format needs and a string_view does not
// guarantee. The error text is a temporary that lives until OnMessage returns.
void TraceFailure(const char* format, std::u16string_view name, uint32_t error) {
  const std::u16string nameText(name);
  OnMessage(kSettingsTraceLevel, nullptr, format, kSettingsKeyPath, nameText.c_str(),
            ErrorTextOf(error).c_str());
}

void TraceValue(const char* format, std::u16string_view name, std::u16string_view value) {
  const std::u16string nameText(name);
  const std::u16string valueText(value);
  OnMessage(kSettingsTraceLevel, nullptr, format, kSettingsKeyPath, nameText.c_str(),
            valueText.c_str());
}

}  // namespace

std::u16string ReadSetting(std::u16string_view name) {
  std::u16string value;
  uint32_t error = FrontEnd().Settings->ReadValue(name, &value);
  // An overlong value takes the same path as a failed read: 511 characters are returned, 512 are
  // traced as an error and give an empty string.
  if (error == ZW_ERROR_SUCCESS && value.size() > kMaxSettingLength) error = ZW_ERROR_MORE_DATA;
  if (error != ZW_ERROR_SUCCESS) {
    TraceFailure("Getting key \"%S\\%S\": %s", name, error);
    return {};
  }
  TraceValue("Read \"%S\\%S\" = \"%S\"", name, value);
  return value;
}

void WriteSetting(std::u16string_view name, std::u16string_view value) {
  const uint32_t error = FrontEnd().Settings->WriteValue(name, value);
  if (error != ZW_ERROR_SUCCESS) TraceFailure("Writing key \"%S\\%S\": %s", name, error);
  // This runs after a failure as well, so the line shows the value that was asked for and does not
  // prove that it was stored.
  TraceValue("Write \"%S\\%S\" = \"%S\"", name, value);
}

}  // namespace zorbinax
