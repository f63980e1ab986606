// The setup dialog model: what opening shows and stores, each control's notification, and the
// choice among installed screen savers, against a fake host and settings in memory.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "front_end_fixture.h"
#include "screensaver/setup_dialog.h"

namespace zorbinax {
namespace {

using Items = std::vector<std::u16string>;

// Stands in for the system. The one files table answers both the folder listing and the
// description queries, and setups records what would have been started, so tests can compare the
// dialog's choices with known paths.
class FakeDialogHost : public SetupDialogHost {
 public:
  OwnPaths ProgramPaths() override {
    // The program's own paths end in .exe, while its entry in the files table ends in .scr. The
    // dialog must still recognise that entry as itself and leave it out of the list.
    return MakeOwnPaths(u"C:\\WINDOWS\\system32\\ZorbinaxScreenSaver.exe",
                        u"C:\\WINDOWS\\system32\\ZORBIN~1.EXE");
  }
  std::string LogPathFor(const OwnPaths& paths) override { return LogPathOf(paths.LongPath); }
  uint32_t ScreenSaverFolders(std::vector<std::u16string>* list) override {
    *list = {u"C:\\WINDOWS\\system32\\", u"C:\\WINDOWS\\"};
    return foldersError;
  }
  std::vector<std::u16string> ScreenSaverFiles(const std::u16string& folder) override {
    std::vector<std::u16string> paths;
    for (const auto& [path, description] : files) {
      if (path.starts_with(folder) && path.find(u'\\', folder.size()) == std::u16string::npos) {
        paths.push_back(path);
      }
    }
    return paths;
  }
  // Three outcomes matter to the dialog: a text, an empty text with success, for which it falls
  // back to the file name, and an error code, for which it logs the file and leaves it out.
  uint32_t ScreenSaverDescription(const std::u16string& path, std::u16string* text) override {
    for (const auto& [filePath, description] : files) {
      if (filePath != path) continue;
      if (description == u"<broken>") return 11;  // ERROR_BAD_FORMAT
      *text = description;
      return 0;
    }
    return 2;
  }
  void StartSetup(const std::u16string& path) override { setups.push_back(path); }

  // Listing order within each folder is the order here.
  std::vector<std::pair<std::u16string, std::u16string>> files = {
      {u"C:\\WINDOWS\\system32\\ZorbinaxScreenSaver.scr", u"Zorbinax screensaver"},  // itself
      {u"C:\\WINDOWS\\system32\\ssBubbles.scr", u"Bubbles"},
      {u"C:\\WINDOWS\\system32\\ribbons.SCR", u""},  // no description of its own
      {u"C:\\WINDOWS\\system32\\broken.scr", u"<broken>"},
      {u"C:\\WINDOWS\\aurora.scr", u"Aurora"},
      {u"C:\\WINDOWS\\bubbles2.scr", u"bubbles"},  // the same description in another case
  };
  uint32_t foldersError = 0;
  std::vector<std::u16string> setups;
};

// The dialog is built but not opened, so a test can first change the settings or the host. The
// host is declared before it because members are constructed in order and the dialog's constructor
// takes the host.
class SetupDialogTest : public FrontEndTest {
 protected:
  SetupDialog& Opened() {
    dialog.Open();
    return dialog;
  }
  FakeDialogHost host;
  SetupDialog dialog{host};
};

// Four of the six files reach the list: the program itself and the broken file drop out. The rest
// are sorted without regard to case after the black screen entry, and the two Bubbles entries both
// stay.
TEST_F(SetupDialogTest, OpeningWithNoSettings) {
  // A level this high would let the settings trace into the log if the dialog kept it.
  FrontEnd().DebugLevel = 6;
  SetupDialog& opened = Opened();
  EXPECT_EQ(opened.CommandLineText(), u"");
  EXPECT_EQ(opened.List(kAlternateList).Items(),
            (Items{u"[black screen]", u"Aurora", u"Bubbles", u"bubbles", u"ribbons"}));
  EXPECT_EQ(opened.List(kAlternateList).SelectedText(), u"[black screen]");
  EXPECT_EQ(opened.List(kHoursList).Items(),
            (Items{u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"12", u"18", u"24"}));
  EXPECT_EQ(opened.List(kHoursList).SelectedText(), u"4");
  EXPECT_EQ(opened.List(kStatusBarList).Items(),
            (Items{u"Full status bar", u"Top line only (no filenames)", u"No status bar"}));
  EXPECT_EQ(opened.List(kStatusBarList).SelectedText(), u"Full status bar");
  // Opening the dialog is enough to write LastRun as 0, without any control being touched.
  EXPECT_EQ(settings.values[u"LastRun"], u"0");
  // Only level 0 passes in the dialog's process: the broken file, not the settings trace.
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].starts_with(
      "Cannot load screensaver executable \"C:\\WINDOWS\\system32\\broken.scr\": [11] "))
      << log.entries[0];
  // The log path comes from the program's long path, with .exe replaced by .log.
  EXPECT_EQ(FrontEnd().LogPath, "C:\\WINDOWS\\system32\\ZorbinaxScreenSaver.log");
}

// The stored path is matched without regard to case, and it decides between entries that differ
// only in case: bubbles2.scr must show its own "bubbles", not the "Bubbles" of ssBubbles.scr. The
// status bar matches by prefix, so "top line" finds the full text.
TEST_F(SetupDialogTest, OpeningSelectsTheStoredValues) {
  struct Case {
    std::u16string alternate, hours, statusBar;
    std::u16string shownAlternate, shownHours, shownStatusBar;
  };
  const Case cases[] = {
      {u"c:\\windows\\AURORA.scr", u"12", u"No status bar", u"Aurora", u"12", u"No status bar"},
      {u"C:\\WINDOWS\\bubbles2.scr", u"1", u"top line", u"bubbles", u"1",
       u"Top line only (no filenames)"},
      // Not in the lists: nothing selected (the thread still waits 7 hours).
      {u"C:\\gone.scr", u"7", u"Sideways", u"", u"", u""},
  };
  for (const Case& test : cases) {
    settings.values = {{u"AlternateScreenSaver", test.alternate},
                       {u"HoursToWait", test.hours},
                       {u"StatusBar", test.statusBar},
                       {u"CommandLine", u"-a 4 C:"}};
    // A new dialog for each case keeps a selection of the previous case from showing through,
    // which matters for the last case, where nothing may be selected.
    SetupDialog fresh(host);
    fresh.Open();
    EXPECT_EQ(fresh.CommandLineText(), u"-a 4 C:");
    EXPECT_EQ(fresh.List(kAlternateList).SelectedText(), test.shownAlternate);
    EXPECT_EQ(fresh.List(kHoursList).SelectedText(), test.shownHours);
    EXPECT_EQ(fresh.List(kStatusBarList).SelectedText(), test.shownStatusBar);
  }
}

TEST_F(SetupDialogTest, EveryNotificationStoresItsControl) {
  SetupDialog& opened = Opened();
  // The text has 605 characters, 5 before the filler and 600 of it. The stored value is cut to
  // 511, the longest that ReadSetting accepts, since a longer one would read back as missing.
  opened.CommandLineText() = u"-a 1 " + std::u16string(600, u'x');
  // Notify returns false for a control that only stores its value, and true for the OK button and
  // the close command at the end of this test.
  EXPECT_FALSE(opened.Notify(kCommandLineEdit));
  EXPECT_EQ(settings.values[u"CommandLine"].size(), 511u);
  // Index 9 is the tenth and last entry, 24, so the stored value is the entry's text and not its
  // index.
  opened.List(kHoursList).Select(9);
  opened.Notify(kHoursList);
  EXPECT_EQ(settings.values[u"HoursToWait"], u"24");
  opened.List(kStatusBarList).Select(1);
  opened.Notify(kStatusBarList);
  EXPECT_EQ(settings.values[u"StatusBar"], u"Top line only (no filenames)");
  // Unchanged text is stored again: any notification counts.
  settings.values.erase(u"StatusBar");
  opened.Notify(kStatusBarList);
  EXPECT_EQ(settings.values[u"StatusBar"], u"Top line only (no filenames)");
  EXPECT_TRUE(opened.Notify(kOkButton));
  EXPECT_TRUE(opened.Notify(kCloseCommand));
}

// The list shows descriptions but the setting holds a path, so Notify has to look the path up by
// the selected text. That comparison ignores case: "Bubbles" fits both ssBubbles.scr and
// bubbles2.scr, and the later one wins because system32 is scanned before C:\WINDOWS.
TEST_F(SetupDialogTest, ChoosingAnAlternate) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Aurora", u"C:\\WINDOWS\\aurora.scr"},
      {u"ribbons", u"C:\\WINDOWS\\system32\\ribbons.SCR"},
      {u"Bubbles", u"C:\\WINDOWS\\bubbles2.scr"},  // two match: the last one scanned stays
      {u"[black screen]", u""},
  };
  SetupDialog& opened = Opened();
  DialogList& list = opened.List(kAlternateList);
  for (const auto& [shown, stored] : cases) {
    // The marker proves that each notification writes. Without it, the empty path of the black
    // screen could not be told from a setting that was never stored.
    settings.values[u"AlternateScreenSaver"] = u"unchanged";
    const auto& items = list.Items();
    list.Select(static_cast<int>(std::find(items.begin(), items.end(), shown) - items.begin()));
    opened.Notify(kAlternateList);
    EXPECT_EQ(settings.values[u"AlternateScreenSaver"], stored) << ToUtf8(shown);
  }
}

// The button goes by the stored setting, not by the list. The setting changes here after opening
// while the list still selects the black screen, and Aurora's setup starts all the same. With no
// path stored, the press does nothing.
TEST_F(SetupDialogTest, SettingsButtonStartsTheChosenSetup) {
  SetupDialog& opened = Opened();
  opened.Notify(kSettingsButton);
  EXPECT_TRUE(host.setups.empty());
  settings.values[u"AlternateScreenSaver"] = u"C:\\WINDOWS\\aurora.scr";
  opened.Notify(kSettingsButton);
  EXPECT_EQ(host.setups, (std::vector<std::u16string>{u"C:\\WINDOWS\\aurora.scr"}));
}

// When the folders cannot be found, not even the black screen is offered. Nothing is selected
// then, and a notification must leave the stored path alone instead of replacing it with an empty
// one.
TEST_F(SetupDialogTest, WithoutTheFoldersTheListStaysEmptyAndNothingIsStored) {
  host.foldersError = 2;
  SetupDialog& opened = Opened();
  EXPECT_TRUE(opened.List(kAlternateList).Items().empty());
  settings.values[u"AlternateScreenSaver"] = u"kept";
  opened.Notify(kAlternateList);
  EXPECT_EQ(settings.values[u"AlternateScreenSaver"], u"kept");
}

// The selection follows its entry, not its index: "beta" is selected at 0, moves to 1 when "Alpha"
// is sorted in before it, and to 2 when "zulu" goes to the front. InsertAt does not sort, which is
// how an entry can stay first out of order.
TEST(DialogListTest, SortedAddKeepsTheSelectionAndPrefixSelects) {
  DialogList list;
  list.AddSorted(u"beta");
  list.Select(0);
  list.AddSorted(u"Alpha");
  list.InsertAt(0, u"zulu");
  EXPECT_EQ(list.Items(), (Items{u"zulu", u"Alpha", u"beta"}));
  EXPECT_EQ(list.SelectedText(), u"beta");
  list.SelectByPrefix(u"AL");
  EXPECT_EQ(list.SelectedText(), u"Alpha");
  // A prefix that fits nothing leaves the earlier selection in place.
  list.SelectByPrefix(u"x");
  EXPECT_EQ(list.SelectedText(), u"Alpha");
  // Both extensions are dropped, not just the last one, and either kind of slash ends the folder
  // part.
  EXPECT_EQ(DescriptionFromFileName(u"C:\\a\\Bubbles.exe.scr"), u"Bubbles");
  EXPECT_EQ(DescriptionFromFileName(u"/usr/libexec/xscreensaver/galaxy"), u"galaxy");
}

}  // namespace
}  // namespace zorbinax
