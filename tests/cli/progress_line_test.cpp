// The in-place progress line's text: drive, phase, percentage and file, one line that fits the
// terminal.
#include <gtest/gtest.h>

#include "cli/progress_line.h"

namespace zorbinax {
namespace {

TEST(ProgressLineTest, RendersOneLineThatFitsTheTerminal) {
  struct Case {
    ProgressView view;
    int columns;
    std::string expected;
  };
  const Case cases[] = {
      {{"C:", "Phase 1: Analyze", 1, 4, "C:\\a.txt"}, 80, "C: Phase 1: Analyze 25.0%  C:\\a.txt"},
      {{"C:", "", 0, 0, ""}, 80, "C:"},
      {{"C:", "Zone 1: Sort", 9, 4, ""}, 80, "C: Zone 1: Sort 100.0%"},
      // One column short of the width, cut between characters, not inside one.
      {{"C:", "Phase 2: Fixup", 0, 0, "C:\\\xc3\xa9t\xc3\xa9"}, 21, "C: Phase 2: Fixup  C"},
      {{"C:", "", 0, 0, "C:\\\xc3\xa9t\xc3\xa9.txt"}, 9, "C:  C:\\\xc3\xa9"},
      // Names from the volume never break the line nor reach the terminal as controls.
      {{"C:", "", 0, 0,
        "a\nb\x1b[2Jc\x7f\xc2\x9b"
        "d\xc2\xa0"},
       80,
       "C:  a?b?[2Jc??d\xc2\xa0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine::Render(c.view, c.columns), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace zorbinax
