// The screen-saver arguments: the letter rule and the X11 daemon forms.
#include <gtest/gtest.h>

#include "screensaver/saver_arguments.h"

namespace zorbinax {
namespace {

// Feeds argument lists to ParseSaverArguments and checks the mode and window handle that come
// back. Normally the first letter found decides the mode, in either case and whatever follows it;
// the X11 daemon words such as "-root" and "-window-id" are matched as a whole instead.
TEST(SaverArgumentsTest, Forms) {
  struct Case {
    std::vector<std::string> arguments;
    SaverMode mode;
    uint64_t window;
  };
  // Without any letter the mode is Setup. The preview forms need a handle, decimal or hexadecimal,
  // attached or as the next argument; if it is absent or not a number the mode is Unknown. Setup
  // ignores a handle, so "/C:1234" reports window 0.
  const Case cases[] = {
      {{}, SaverMode::Setup, 0},
      {{"/c"}, SaverMode::Setup, 0},
      {{"/C:1234"}, SaverMode::Setup, 0},
      {{"-/ --"}, SaverMode::Setup, 0},
      {{"/s"}, SaverMode::FullScreen, 0},
      {{"-S"}, SaverMode::FullScreen, 0},
      {{"  /screensaver"}, SaverMode::FullScreen, 0},  // one letter decides
      {{"/p", "1234"}, SaverMode::InWindow, 1234},
      {{"/P:99"}, SaverMode::InWindow, 99},
      {{"/l", "0x1A00005"}, SaverMode::InWindow, 0x1a00005},
      {{"/p"}, SaverMode::Unknown, 0},
      {{"/p", "window"}, SaverMode::Unknown, 0},
      {{"/a", "77"}, SaverMode::ChangePassword, 77},
      {{"-window-id", "0x400007"}, SaverMode::InWindow, 0x400007},
      {{"--window-id", "12"}, SaverMode::InWindow, 12},
      {{"-window-id"}, SaverMode::Unknown, 0},
      {{"-root"}, SaverMode::Root, 0},
      {{"--root"}, SaverMode::Root, 0},
      {{"/x"}, SaverMode::Unknown, 0},
      {{"-rooted"}, SaverMode::Unknown, 0},  // only the whole word is the daemon form
  };
  for (const Case& test : cases) {
    const SaverArguments parsed = ParseSaverArguments(test.arguments);
    const std::string shown = test.arguments.empty() ? "(none)" : test.arguments[0];
    EXPECT_EQ(parsed.Mode, test.mode) << shown;
    EXPECT_EQ(parsed.Window, test.window) << shown;
  }
  // This is 2 to the power of 64, one more than the largest handle that fits.
  EXPECT_EQ(ParseWindowHandle("18446744073709551616"), 0u);  // beyond 64 bits
}

}  // namespace
}  // namespace zorbinax
