// The progress line: rendering in display columns, rate limiting and the terminal's width.
#include "cli/progress_line.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <vector>

#include "base/message_format.h"

namespace zorbinax {
namespace {

constexpr int kDefaultColumns = 80;
constexpr const char* kEllipsis = "\xe2\x80\xa6";  // U+2026, one column

// One code point of UTF-8 text: its bytes and its value (U+FFFD for a bad sequence).
struct CodePoint {
  size_t Start;
  size_t Length;
  char32_t Value;
};

std::vector<CodePoint> CodePoints(const std::string& text) {
  std::vector<CodePoint> points;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        length = k;
        value = 0xFFFD;
        break;
      }
      value = value << 6 | (next & 0x3F);
    }
    points.push_back({i, length, value});
    i += length;
  }
  return points;
}

int WidthOf(char32_t c) {
  const bool combining = (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
                         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
  if (combining) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The longest beginning of text that fits in `columns`.
std::string FirstColumns(const std::string& text, int columns) {
  int used = 0;
  for (const CodePoint& point : CodePoints(text)) {
    used += WidthOf(point.Value);
    if (used > columns) return text.substr(0, point.Start);
  }
  return text;
}

// The longest end of text that fits in `columns`.
std::string LastColumns(const std::string& text, int columns) {
  const std::vector<CodePoint> points = CodePoints(text);
  int used = 0;
  for (size_t i = points.size(); i-- > 0;) {
    used += WidthOf(points[i].Value);
    if (used > columns) return text.substr(points[i].Start + points[i].Length);
  }
  return text;
}

// The name cut in the middle to `columns`, keeping more of its end (the extension).
std::string ElideMiddle(const std::string& name, int columns) {
  if (ProgressLine::DisplayColumns(name) <= columns) return name;
  if (columns <= 1) return FirstColumns(name, columns);
  const int head = (columns - 1) / 2;
  return FirstColumns(name, head) + kEllipsis + LastColumns(name, columns - 1 - head);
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

std::string LastPart(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Headline(const ProgressView& view) {
  std::string text = view.Drive;
  if (!view.Phase.empty()) text += " " + view.Phase;
  if (view.Total != 0) {
    const double percent = 100.0 * static_cast<double>(view.Done) / static_cast<double>(view.Total);
    text += RenderMessageF(" %.1f%%", percent > 100.0 ? 100.0 : percent);
  }
  return Printable(text);
}

}  // namespace

int ProgressLine::DisplayColumns(const std::string& text) {
  int columns = 0;
  for (const CodePoint& point : CodePoints(text)) columns += WidthOf(point.Value);
  return columns;
}

ProgressLine::Mode ProgressLine::ModeFor(std::FILE* stream, bool quiet) {
  if (quiet) return Mode::Off;
  return isatty(fileno(stream)) ? Mode::InPlace : Mode::Lines;
}

void ProgressLine::Write(const std::string& text) {
  std::fputs(text.c_str(), stream_);
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) mode_ = Mode::Off;
}

void ProgressLine::PhaseChanged(const ProgressView& view) {
  lastLineMs_ = -1;
  if (mode_ != Mode::Lines || !phaseLines_ || view.Phase.empty()) return;
  Write(Printable(view.Drive) + " " + Printable(view.Phase) + "\n");
}

bool ProgressLine::Due(int64_t nowMs) const {
  if (mode_ == Mode::Lines) return lastLineMs_ < 0 || nowMs - lastLineMs_ >= kLineEveryMs;
  return mode_ == Mode::InPlace && (!shown_ || nowMs - lastDrawMs_ >= kRedrawMs);
}

void ProgressLine::Show(const ProgressView& view, int64_t nowMs) {
  if (mode_ == Mode::Lines) {
    // The phase's own line stands for its start; a percentage line follows every ten seconds.
    if (lastLineMs_ >= 0 && view.Total != 0) Write(Headline(view) + "\n");
    lastLineMs_ = nowMs;
    return;
  }
  if (mode_ != Mode::InPlace) return;
  Write("\r\x1b[K" + Render(view, Columns()));
  shown_ = true;
  lastDrawMs_ = nowMs;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  Write("\r\x1b[K");
  shown_ = false;
}

std::string ProgressLine::Render(const ProgressView& view, int columns) {
  // One column short of the width, so the terminal never wraps the line.
  const int room = columns > 1 ? columns - 1 : 0;
  const std::string head = FirstColumns(Headline(view), room);
  const std::string name = Printable(LastPart(view.File));
  const int left = room - DisplayColumns(head) - 2;
  if (name.empty() || left <= 0) return head;
  return head + "  " + ElideMiddle(name, left);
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
