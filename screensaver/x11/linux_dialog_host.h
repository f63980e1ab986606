// The setup dialog's services on Linux: the installed screen savers are the launchers (*.scr)
// beside this program and the xscreensaver hacks; a hack's description is the label of its
// xscreensaver config file, if there is one. "Settings..." starts a launcher with "/c" and, for
// a hack (which has no setup mode), the xscreensaver settings program.
#pragma once

#include <string>

#include "screensaver/setup_dialog.h"
#include "screensaver/x11/linux_system.h"

namespace zorbinax {

// Where Debian keeps the hacks and their config files.
struct XScreenSaverFolders {
  std::string Hacks = "/usr/libexec/xscreensaver";
  std::string Configs = "/usr/share/xscreensaver/config";
};

class LinuxDialogHost : public SetupDialogHost {
 public:
  explicit LinuxDialogHost(XScreenSaverFolders folders = {}) : folders_(std::move(folders)) {}

  OwnPaths ProgramPaths() override { return paths_.ProgramPaths(); }
  std::string LogPathFor(const OwnPaths& paths) override { return paths_.LogPathFor(paths); }
  uint32_t ScreenSaverFolders(std::vector<std::u16string>* folders) override;
  std::vector<std::u16string> ScreenSaverFiles(const std::u16string& folder) override;
  uint32_t ScreenSaverDescription(const std::u16string& path, std::u16string* description) override;
  void StartSetup(const std::u16string& path) override;

 private:
  bool IsHack(const std::string& path) const;

  XScreenSaverFolders folders_;
  LinuxOwnPaths paths_;
};

// The _label of an xscreensaver config file's <screensaver> element, entities decoded; empty
// when there is none.
std::string ConfigLabel(const std::string& configText);

}  // namespace zorbinax
