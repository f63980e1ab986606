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
      {{"C:", "Phase 1: Analyze", 1, 4, "C:\\a.txt"}, 80, "C: Phase 1: Analyze 25.0%  a.txt"},
      {{"C:", "", 0, 0, ""}, 80, "C:"},
      {{"C:", "Zone 1: Sort", 9, 4, ""}, 80, "C: Zone 1: Sort 100.0%"},
      // The end of the path, cut in the middle to one column short of the width.
      {{"C:", "", 0, 0, "C:\\Photos\\holiday-2026-beach.jpg"},
       20,
       "C:  holiday\xe2\x80\xa6"
       "ach.jpg"},
      {{"C:", "Phase 2: Fixup", 0, 0, "C:\\\xc3\xa9t\xc3\xa9"}, 21, "C: Phase 2: Fixup  \xc3\xa9"},
      {{"C:", "", 0, 0, "C:\\\xc3\xa9t\xc3\xa9.txt"}, 9, "C:  \xc3\xa9\xe2\x80\xa6xt"},
      // Wide characters take two columns each: four of them fill eight.
      {{"C:", "", 0, 0, "C:\\\xe6\xb7\xb1\xe3\x81\x84\xe3\x83\x95\xe3\x82\xa9.bin"},
       14,
       "C:  \xe6\xb7\xb1\xe3\x81\x84\xe2\x80\xa6"
       ".bin"},
      {{"C:", "Phase 2: Fixup", 0, 0, ""}, 10, "C: Phase "},
      // Names from the volume never break the line nor reach the terminal as controls.
      {{"C:", "", 0, 0,
        "a\nb\x1b[2Jc\x7f\xc2\x9b"
        "d\xc2\xa0"},
       80,
       "C:  a?b?[2Jc??d\xc2\xa0"},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine::Render(c.view, c.columns);
    EXPECT_EQ(line, c.expected) << c.expected;
    EXPECT_LT(ProgressLine::DisplayColumns(line), c.columns) << c.expected;
  }
}

// Written to a file: a line for each phase, and the percentage at most every ten seconds.
TEST(ProgressLineTest, LinesModeShowsThePercentageEveryTenSeconds) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressLine progress(file, ProgressLine::Mode::Lines);
  ProgressView view{"C:", "Phase 2: Fixup", 0, 4, "C:\\a.txt"};
  progress.PhaseChanged(view);
  for (int64_t now = 0; now <= 25000; now += 500) {
    view.Done = now / 10000 + 1;
    if (progress.Due(now)) progress.Show(view, now);
  }
  ProgressLine sameFile(file, ProgressLine::Mode::Lines, false);
  sameFile.PhaseChanged({"C:", "Finished.", 0, 0, ""});
  std::rewind(file);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  EXPECT_EQ(text, "C: Phase 2: Fixup\nC: Phase 2: Fixup 50.0%\nC: Phase 2: Fixup 75.0%\n");
}

}  // namespace
}  // namespace zorbinax
