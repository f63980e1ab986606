// The setup dialog, written once for every platform: its controls and layout, what opening it
// does, what each control's notification stores, and the choice among the installed screen
// savers. A platform's view builds its window from kSetupDialogControls, shows the model's edit
// text and lists after Open, and on every notification of a control first copies that control's
// state into the model (the edit text, the list selection) and then calls Notify.
//
// The model keeps no state beyond the controls: every change is stored (WriteSetting) the
// moment its control reports it, so closing with OK or the close command has the same effect.
// Single-threaded: the view's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screensaver/dialog_list.h"
#include "screensaver/saver_lifecycle.h"

namespace zorbinax {

enum SetupControlId : int {
  kCloseCommand = 2,  // the window's close command
  kTitleText = 1001,
  kCommandLineLabel = 1002,
  kCommandLineEdit = 1003,
  kAlternateLabel = 1004,
  kAlternateList = 1005,
  kSettingsButton = 1006,
  kHoursLabel = 1007,
  kHoursList = 1008,
  kHoursSuffix = 1009,
  kStatusBarLabel = 1010,
  kStatusBarList = 1011,
  kOkButton = 1012,
};

enum class ControlKind { CentredText, Text, Edit, DropDownList, Button };

// One control in dialog units (a quarter of the font's average character width across, an
// eighth of its height down), as a view lays it out.
struct SetupControl {
  int Id;
  ControlKind Kind;
  const char* Text;
  int X, Y, Width, Height;
};

inline constexpr char kSetupDialogCaption[] = "Zorbinax screensaver setup";
inline constexpr int kSetupDialogWidth = 200;  // dialog units
inline constexpr int kSetupDialogHeight = 147;
inline constexpr char kScreenSaverDescription[] = "Zorbinax screensaver";

inline constexpr SetupControl kSetupDialogControls[] = {
    {kTitleText, ControlKind::CentredText, "Zorbinax screensaver v3.16", 0, 2, 200, 8},
    {kCommandLineLabel, ControlKind::Text, "Commandline options (optional):", 6, 20, 170, 8},
    {kCommandLineEdit, ControlKind::Edit, "", 5, 29, 189, 13},
    {kAlternateLabel, ControlKind::Text, "Screensaver to run after Zorbinax has finished:", 5, 51,
     180, 8},
    {kAlternateList, ControlKind::DropDownList, "", 5, 60, 135, 200},
    {kSettingsButton, ControlKind::Button, "Settings...", 144, 60, 51, 13},
    {kHoursLabel, ControlKind::Text, "Do not defrag if last run was less than", 5, 85, 180, 8},
    {kHoursList, ControlKind::DropDownList, "", 127, 83, 30, 200},
    {kHoursSuffix, ControlKind::Text, "hours ago.", 160, 85, 50, 8},
    {kStatusBarLabel, ControlKind::Text, "Status bar:", 5, 107, 50, 8},
    {kStatusBarList, ControlKind::DropDownList, "", 45, 105, 150, 200},
    {kOkButton, ControlKind::Button, "OK", 80, 128, 40, 13},
};

inline constexpr char16_t kBlackScreen[] = u"[black screen]";

// The platform services of the dialog.
class SetupDialogHost : public OwnPathsSource {
 public:
  // The folders whose screen savers are offered, in scan order; 0 or the Windows error code of
  // finding them (the list then stays empty).
  virtual uint32_t ScreenSaverFolders(std::vector<std::u16string>* folders) = 0;
  // The full paths of the screen-saver files in a folder, in listing order.
  virtual std::vector<std::u16string> ScreenSaverFiles(const std::u16string& folder) = 0;
  // 0 and the file's own description (empty when it has none), or the error of opening it.
  virtual uint32_t ScreenSaverDescription(const std::u16string& path,
                                          std::u16string* description) = 0;
  // Starts the setup of the screen saver at path (its "/c"), without waiting for it.
  virtual void StartSetup(const std::u16string& path) = 0;
};

// The description of a screen saver without one of its own: the file name, cut at the first
// ".exe" and then at the first ".scr", ignoring case.
std::u16string DescriptionFromFileName(std::u16string_view path);

class SetupDialog {
 public:
  // The host must outlive the dialog.
  explicit SetupDialog(SetupDialogHost& host) : host_(host) {}

  // Own paths and log (DebugLevel 0, the log kept), the edit text, the three lists with their
  // selections, and "LastRun" reset to "0" so the next start runs.
  void Open();

  // A control reported something; the view has copied its state into the model. Returns true
  // when the dialog ends (OK or the close command).
  bool Notify(int controlId);

  // The edit field's text (control 1003).
  std::u16string& CommandLineText() { return commandLine_; }
  // The list of control 1005, 1008 or 1011. REQUIRES: id is one of those.
  DialogList& List(int id);

 private:
  enum class AlternateMode { Fill = 1, Store = 2 };
  void ChooseAlternate(AlternateMode mode);
  void ScanScreenSavers(const std::u16string& folder, AlternateMode mode,
                        const std::u16string& text);

  SetupDialogHost& host_;
  std::u16string commandLine_;
  DialogList alternates_;
  DialogList hours_;
  DialogList statusBars_;
};

}  // namespace zorbinax
