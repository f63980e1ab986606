// Progress on standard error. On a terminal one line is redrawn in place (drive, phase, percent,
// current file), at most ten times a second; otherwise each phase gets one line of its own.
// Other output to the same terminal calls Clear() first so that it never mixes with the line.
// Control characters in the texts are shown as "?".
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
  std::string File;
};

class ProgressLine {
 public:
  enum class Mode { Off, Lines, InPlace };

  ProgressLine(std::FILE* stream, Mode mode) : stream_(stream), mode_(mode) {}

  // Off when quiet, in place on a terminal, else one line per phase.
  static Mode ModeFor(std::FILE* stream, bool quiet);

  void PhaseChanged(const ProgressView& view);
  // True when the in-place line is due for a redraw at nowMs.
  bool Due(int64_t nowMs) const;
  void Show(const ProgressView& view, int64_t nowMs);
  // Erases the in-place line; the next Show draws it again at once.
  void Clear();

  // The in-place text for a terminal of this many columns (exposed for tests).
  static std::string Render(const ProgressView& view, int columns);

 private:
  static constexpr int64_t kRedrawMs = 100;
  int Columns() const;

  std::FILE* stream_;
  Mode mode_;
  bool shown_ = false;
  int64_t lastDrawMs_ = 0;
};

}  // namespace zorbinax
