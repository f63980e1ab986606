// The progress line: rendering, rate limiting and the terminal's width.
#include "cli/progress_line.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "base/message_format.h"

namespace zorbinax {
namespace {

constexpr int kDefaultColumns = 80;

// Cuts UTF-8 text to at most `limit` code points.
std::string CutToColumns(const std::string& text, size_t limit) {
  size_t points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points++ == limit) return text.substr(0, i);
  }
  return text;
}

// Names come from the volume: a line end or an escape sequence in one would break the line or
// drive the terminal, so C0 and C1 control characters and DEL show as '?'.
std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) ++i;
    shown += (byte < 0x20 || byte == 0x7F || c1) ? '?' : text[i];
  }
  return shown;
}

}  // namespace

ProgressLine::Mode ProgressLine::ModeFor(std::FILE* stream, bool quiet) {
  if (quiet) return Mode::Off;
  return isatty(fileno(stream)) ? Mode::InPlace : Mode::Lines;
}

void ProgressLine::PhaseChanged(const ProgressView& view) {
  if (mode_ != Mode::Lines || view.Phase.empty()) return;
  std::fprintf(stream_, "%s %s\n", Printable(view.Drive).c_str(), Printable(view.Phase).c_str());
  std::fflush(stream_);
}

bool ProgressLine::Due(int64_t nowMs) const {
  return mode_ == Mode::InPlace && (!shown_ || nowMs - lastDrawMs_ >= kRedrawMs);
}

void ProgressLine::Show(const ProgressView& view, int64_t nowMs) {
  if (mode_ != Mode::InPlace) return;
  const std::string text = Render(view, Columns());
  std::fprintf(stream_, "\r\x1b[K%s", text.c_str());
  std::fflush(stream_);
  shown_ = true;
  lastDrawMs_ = nowMs;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}

std::string ProgressLine::Render(const ProgressView& view, int columns) {
  std::string text = view.Drive;
  if (!view.Phase.empty()) text += " " + view.Phase;
  if (view.Total != 0) {
    const double percent = 100.0 * static_cast<double>(view.Done) / static_cast<double>(view.Total);
    text += RenderMessageF(" %.1f%%", percent > 100.0 ? 100.0 : percent);
  }
  if (!view.File.empty()) text += "  " + view.File;
  // One column short of the width, so the terminal never wraps the line.
  return CutToColumns(Printable(text), columns > 1 ? static_cast<size_t>(columns - 1) : 0);
}

int ProgressLine::Columns() const {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO console{};
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(stream_)));
  if (GetConsoleScreenBufferInfo(handle, &console)) {
    const int columns = console.srWindow.Right - console.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
#else
  winsize size{};
  if (ioctl(fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return kDefaultColumns;
}

}  // namespace zorbinax
