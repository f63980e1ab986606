// Progress on standard error. On a terminal one line is redrawn in place (drive, phase, percent,
// the name of the current file), at most ten times a second, never wider than the terminal in
// display columns (wide characters count two), so that it never wraps. Otherwise each phase gets
// one line of its own (unless standard output is the same file and shows the phases already)
// and the percentage one line at most every ten seconds. Other output to the same terminal
// calls Clear() first so that it never mixes with the line. Control characters in the texts are
// shown as "?". A write that fails turns the progress off.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorbinax {

struct ProgressView {
  std::string Drive;
  std::string Phase;
  uint64_t Done = 0;
  uint64_t Total = 0;  // 0: no percentage
  std::string File;    // the full path; the line shows its last part
};

class ProgressLine {
 public:
  enum class Mode { Off, Lines, InPlace };

  // phaseLines: in Lines mode, whether each phase gets its own line.
  ProgressLine(std::FILE* stream, Mode mode, bool phaseLines = true)
      : stream_(stream), mode_(mode), phaseLines_(phaseLines) {}

  // Off when quiet, in place on a terminal, else one line per phase.
  static Mode ModeFor(std::FILE* stream, bool quiet);
  // Nothing will be shown: a caller need not read the clock for Due.
  bool Off() const { return mode_ == Mode::Off; }

  void PhaseChanged(const ProgressView& view);
  // True when a line is due at nowMs (a redraw in place, or a percentage line).
  bool Due(int64_t nowMs) const;
  void Show(const ProgressView& view, int64_t nowMs);
  // Erases the in-place line; the next Show draws it again at once.
  void Clear();

  // The in-place text for a terminal of this many columns (exposed for tests).
  static std::string Render(const ProgressView& view, int columns);
  // Display columns of UTF-8 text: wide (East Asian) characters count two, combining marks
  // none.
  static int DisplayColumns(const std::string& text);

 private:
  static constexpr int64_t kRedrawMs = 100;
  static constexpr int64_t kLineEveryMs = 10000;
  int Columns() const;
  void Write(const std::string& text);

  std::FILE* stream_;
  Mode mode_;
  bool phaseLines_;
  bool shown_ = false;
  int64_t lastDrawMs_ = 0;
  int64_t lastLineMs_ = -1;  // the last percentage line; -1: the phase began with none yet
};

}  // namespace zorbinax
