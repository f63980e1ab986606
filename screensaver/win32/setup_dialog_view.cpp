// The setup dialog on Windows: dialog resource 2003 shows the portable SetupDialog model. The
// view copies a control's state into the model before every notification, and fills the lists
// in the model's order (inserting at positions, so the controls' own sorting never reorders
// them). Screen-saver descriptions are read from the files as data: nothing of them runs.
#include <windows.h>

#include "base/utf.h"
#include "screensaver/own_paths.h"
#include "screensaver/settings_store.h"
#include "screensaver/setup_dialog.h"
#include "screensaver/win32/host/windows_process.h"
#include "screensaver/win32/saver_library.h"

namespace zorbinax {
namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr size_t kMaxSystemRootLength = 259;
constexpr int kDescriptionChars = 512;
constexpr UINT kDescriptionString = 1;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

class Win32SetupHost : public SetupDialogHost {
 public:
  OwnPaths ProgramPaths() override { return SystemOwnPaths(); }
  std::string LogPathFor(const OwnPaths& paths) override { return LogPathOf(paths.LongPath); }

  // The system folder, then the Windows folder, from "SystemRoot".
  uint32_t ScreenSaverFolders(std::vector<std::u16string>* folders) override {
    wchar_t root[kMaxSystemRootLength + 1] = {};
    DWORD bytes = sizeof(root) - sizeof(wchar_t);
    const LONG status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"SystemRoot",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, root, &bytes);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    const std::u16string base = FromWide(root) + u"\\";
    folders->push_back(base + u"system32\\");
    folders->push_back(base);
    return 0;
  }

  std::vector<std::u16string> ScreenSaverFiles(const std::u16string& folder) override {
    std::vector<std::u16string> paths;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Wide(folder + u"*.scr"), &found);
    if (search == INVALID_HANDLE_VALUE) return paths;
    do {
      const std::u16string name = FromWide(found.cFileName);
      if (name != u"." && name != u"..") paths.push_back(folder + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return paths;
  }

  // As a data file: the resources are read, no code of the file is run.
  uint32_t ScreenSaverDescription(const std::u16string& path,
                                  std::u16string* description) override {
    HMODULE module = LoadLibraryExW(Wide(path), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return GetLastError();
    wchar_t text[kDescriptionChars] = {};
    const int length = LoadStringW(module, kDescriptionString, text, kDescriptionChars);
    FreeLibrary(module);
    description->assign(reinterpret_cast<const char16_t*>(text), length > 0 ? length : 0);
    return 0;
  }

  void StartSetup(const std::u16string& path) override {
    StartProgram(path, u"\"" + path + u"\" /c");
  }
};

struct DialogState {
  Win32SetupHost host;
  SetupDialog model{host};
};

// Never destroyed: one dialog per process.
DialogState& State() {
  static DialogState* const state = new DialogState;
  return *state;
}

constexpr int kListIds[] = {kAlternateList, kHoursList, kStatusBarList};

void ShowList(HWND dialog, int id, const DialogList& list) {
  HWND control = GetDlgItem(dialog, id);
  SendMessageW(control, CB_RESETCONTENT, 0, 0);
  for (size_t index = 0; index < list.Items().size(); ++index) {
    SendMessageW(control, CB_INSERTSTRING, index,
                 reinterpret_cast<LPARAM>(Wide(list.Items()[index])));
  }
  SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(list.Selected()), 0);
}

void ShowModel(HWND dialog, SetupDialog& model) {
  SetDlgItemTextW(dialog, kCommandLineEdit, Wide(model.CommandLineText()));
  for (int id : kListIds) ShowList(dialog, id, model.List(id));
}

// The control's state into the model, as the notification is about to be handled.
void CopyControlState(HWND dialog, int id, SetupDialog& model) {
  if (id == kCommandLineEdit) {
    wchar_t text[kMaxSettingLength + 1] = {};
    GetDlgItemTextW(dialog, id, text, kMaxSettingLength + 1);
    model.CommandLineText() = FromWide(text);
    return;
  }
  for (int list : kListIds) {
    if (id != list) continue;
    const LRESULT selected = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    DialogList& modelList = model.List(id);
    const bool valid = selected >= 0 && static_cast<size_t>(selected) < modelList.Items().size();
    modelList.Select(valid ? static_cast<int>(selected) : DialogList::kNoSelection);
  }
}

}  // namespace
}  // namespace zorbinax

BOOL WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM first, LPARAM) {
  zorbinax::SetupDialog& model = zorbinax::State().model;
  switch (message) {
    case WM_INITDIALOG:
      model.Open();
      zorbinax::ShowModel(dialog, model);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(first);
      zorbinax::CopyControlState(dialog, id, model);
      if (model.Notify(id)) EndDialog(dialog, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

BOOL WINAPI RegisterDialogClasses(HANDLE) {
  return TRUE;
}
