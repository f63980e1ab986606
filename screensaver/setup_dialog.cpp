// Opening the setup dialog, its notifications, and the choice of the alternate screen saver.
#include "screensaver/setup_dialog.h"

#include <cassert>

#include "base/run_state.h"
#include "base/utf.h"
#include "screensaver/engine_text.h"
#include "screensaver/front_end_state.h"
#include "screensaver/run_log.h"
#include "screensaver/settings_store.h"
#include "screensaver/text_compare.h"

namespace zorbinax {
namespace {

// Equal to kMaxSettingLength, so text cut to this size is still accepted when ReadSetting reads it
// back.
constexpr size_t kMaxControlText = 511;
// At level 0 the level-3 settings traces are filtered out while the front end's own errors still
// pass.
constexpr int32_t kDialogDebugLevel = 0;

constexpr const char16_t* kHourChoices[] = {u"24", u"18", u"12", u"6", u"5",
                                            u"4",  u"3",  u"2",  u"1", u"0"};
constexpr const char16_t* kStatusBarChoices[] = {u"No status bar", u"Top line only (no filenames)",
                                                 u"Full status bar"};

std::u16string CutToControl(std::u16string text) {
  if (text.size() > kMaxControlText) text.resize(kMaxControlText);
  return text;
}

// Keeps the program out of its own list of alternates. Whole paths are compared, in the long and
// short forms, ignoring case.
bool IsOwnPath(std::u16string_view path) {
  const OwnPaths& own = FrontEnd().Paths;
  for (const std::u16string* ownPath :
       {&own.LongPath, &own.LongScrPath, &own.ShortPath, &own.ShortScrPath}) {
    if (EqualsIgnoreCase(path, *ownPath)) return true;
  }
  return false;
}

// Drops everything from the place where the extension is found, not just an ending: "x.exe.bak"
// becomes "x".
std::u16string CutAt(std::u16string text, std::u16string_view extension) {
  const size_t at = FindIgnoreCase(text, extension);
  if (at != std::u16string::npos) text.resize(at);
  return text;
}

// Each choice inserted at the top, so the list reads in the opposite order.
template <size_t N>
void FillFromTheTop(DialogList& list, const char16_t* const (&choices)[N]) {
  // The hours therefore read 0, 1, 2 up to 24, and the status bar list starts with "Full status
  // bar".
  for (const char16_t* choice : choices) list.InsertAt(0, choice);
}

// ReadSetting gives an empty string for missing, unreadable and overlong values alike, so all of
// these, and a stored empty value, get the fallback.
std::u16string SettingOr(std::u16string_view name, std::u16string_view fallback) {
  std::u16string value = ReadSetting(name);
  return value.empty() ? std::u16string(fallback) : value;
}

}  // namespace

// Either slash ends the folder part, and without one the whole text is the name:
// "C:\Windows\Ribbons.SCR" gives "Ribbons".
std::u16string DescriptionFromFileName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  const std::u16string_view name =
      slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  return CutAt(CutAt(std::u16string(name), u".exe"), u".scr");
}

void SetupDialog::Open() {
  FrontEndState& state = FrontEnd();
  // Set before the first ReadSetting, whose trace is already subject to this level.
  StoreShared(&state.DebugLevel, kDialogDebugLevel);
  state.Paths = host_.ProgramPaths();
  state.LogPath = host_.LogPathFor(state.Paths);
  commandLine_ = ReadSetting(u"CommandLine");
  // Needs state.Paths from above, which IsOwnPath compares against during the scan.
  ChooseAlternate(AlternateMode::Fill);
  FillFromTheTop(hours_, kHourChoices);
  hours_.SelectByPrefix(SettingOr(u"HoursToWait", u"4"));
  FillFromTheTop(statusBars_, kStatusBarChoices);
  statusBars_.SelectByPrefix(SettingOr(u"StatusBar", u"Full status bar"));
  // Opening the dialog is enough to reset LastRun, even if the user changes nothing.
  WriteSetting(u"LastRun", u"0");
}

// Changes are stored as they happen, so OK has nothing left to save and, like the close command,
// only returns true to end the dialog.
bool SetupDialog::Notify(int controlId) {
  switch (controlId) {
    case kCommandLineEdit:
      // commandLine_ must already hold the edited text when this notification arrives.
      WriteSetting(u"CommandLine", CutToControl(commandLine_));
      return false;
    case kAlternateList:
      ChooseAlternate(AlternateMode::Store);
      return false;
    case kSettingsButton: {
      // The stored path is used, not the list's selection; it is empty for the black screen, which
      // has no setup to start.
      const std::u16string alternate = ReadSetting(u"AlternateScreenSaver");
      if (!alternate.empty()) host_.StartSetup(alternate);
      return false;
    }
    case kHoursList:
      WriteSetting(u"HoursToWait", hours_.SelectedText());
      return false;
    case kStatusBarList:
      WriteSetting(u"StatusBar", statusBars_.SelectedText());
      return false;
    case kOkButton:
    case kCloseCommand:
      return true;
    default:
      return false;
  }
}

// With assertions compiled out, an unexpected id returns the status bar list.
DialogList& SetupDialog::List(int id) {
  assert(id == kAlternateList || id == kHoursList || id == kStatusBarList);
  if (id == kAlternateList) return alternates_;
  return id == kHoursList ? hours_ : statusBars_;
}

// The list shows descriptions but the setting holds a path, so Store scans the folders again to
// find the file behind the chosen description. In Fill, text is the stored path; in Store, it is
// the selected description.
void SetupDialog::ChooseAlternate(AlternateMode mode) {
  const std::u16string text = mode == AlternateMode::Fill
                                  ? ReadSetting(u"AlternateScreenSaver")
                                  : CutToControl(alternates_.SelectedText());
  std::vector<std::u16string> folders;
  if (const uint32_t error = host_.ScreenSaverFolders(&folders)) {
    OnMessage(kSettingsTraceLevel, nullptr,
              "Getting key \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
              "NT\\CurrentVersion\\SystemRoot\": %s",
              ErrorTextOf(error).c_str());
    // Store leaves the setting unchanged here, and Fill leaves the list without its black screen
    // entry.
    return;
  }
  for (const std::u16string& folder : folders) ScanScreenSavers(folder, mode, text);
  if (mode == AlternateMode::Fill) {
    // Inserted after the scan so that it stands above the sorted descriptions; an empty setting
    // selects it.
    alternates_.InsertAt(0, kBlackScreen);
    if (text.empty()) alternates_.Select(0);
    return;
  }
  // Comes after the scan, so the black screen's empty value also wins over a file that has the
  // same description.
  if (EqualsIgnoreCase(text, kBlackScreen)) WriteSetting(u"AlternateScreenSaver", u"");
}

void SetupDialog::ScanScreenSavers(const std::u16string& folder, AlternateMode mode,
                                   const std::u16string& text) {
  for (const std::u16string& path : host_.ScreenSaverFiles(folder)) {
    if (IsOwnPath(path)) continue;
    std::u16string description;
    if (const uint32_t error = host_.ScreenSaverDescription(path, &description)) {
      OnMessage(kFrontEndErrorLevel, nullptr, "Cannot load screensaver executable \"%S\": %s",
                path.c_str(), ErrorTextOf(error).c_str());
      // One unreadable file costs only its own entry; the scan goes on.
      continue;
    }
    // The cut must be the same in both modes, or a long description picked from the list would no
    // longer match its file in Store.
    description = CutToControl(description.empty() ? DescriptionFromFileName(path) : description);
    if (mode == AlternateMode::Fill) {
      const int index = alternates_.AddSorted(description);
      if (EqualsIgnoreCase(path, text)) alternates_.Select(index);
    } else if (EqualsIgnoreCase(description, text)) {
      // The scan does not stop at a match, so when several files share a description the last one
      // found is stored.
      WriteSetting(u"AlternateScreenSaver", path);
    }
  }
}

}  // namespace zorbinax
