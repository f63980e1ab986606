// The display model: status lines, progress bookkeeping, cluster-map geometry, status bar and
// the engine callbacks that feed them.
#include "screensaver/display_model.h"

#include <algorithm>
#include <cassert>

#include "base/message_format.h"
#include "base/run_state.h"
#include "base/utf.h"
#include "screensaver/cluster_colours.h"
#include "screensaver/engine_text.h"
#include "screensaver/run_log.h"

namespace zorbinax {
namespace {

// Measured from the phase start to the latest progress report, not to the current time: a phase
// that reports only in its first 3 seconds shows no percentage, however long it runs.
constexpr uint64_t kPercentageDelayMs = 3000;

// "Moving 1 cluster from 10 to 20" without the final full stop, which the log form replaces.
std::string MoveWords(uint64_t clusters, int64_t fromLcn, int64_t toLcn) {
  // Only a count of exactly 1 takes the singular; 0 clusters uses the plural form.
  if (clusters == 1) return RenderMessageF("Moving 1 cluster from %I64d to %I64d", fromLcn, toLcn);
  return RenderMessageF("Moving %I64d clusters from %I64d to %I64d", static_cast<int64_t>(clusters),
                        fromLcn, toLcn);
}

// Cuts to kStatusLineLimit bytes without splitting a UTF-8 sequence.
std::string_view CutToLine(std::string_view text) {
  if (text.size() <= kStatusLineLimit) return text;
  // text[end] is the first byte cut off, and it exists because the text is longer than the limit.
  // While it is a continuation byte the cut would fall inside a character, so it moves back. A
  // three-byte character at bytes 510 to 512 moves the cut from 511 to 510 and is dropped whole.
  size_t end = kStatusLineLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

uint64_t NowMs() {
  return static_cast<uint64_t>(FrontEnd().Clock->NowMs());
}

// The pixel number of an LCN: P x lcn / clusters, truncated. The product is taken in 128 bits so
// that it cannot wrap on very large volumes; where 64 bits suffice the result is the same.
uint64_t PixelOf(uint64_t pixels, uint64_t lcn, uint64_t volumeClusters) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(pixels) * lcn / volumeClusters;
  // The cap handles LCNs beyond the volume. The division needs volumeClusters above 0, which
  // PaintMapRange checks before it calls here.
  return static_cast<uint64_t>(std::min<unsigned __int128>(scaled, pixels));
}

DisplayModel* InstalledDisplay() {
  // Gives null both when no display is installed and when the installed hooks are not a
  // DisplayModel, so callers must test the result.
  return dynamic_cast<DisplayModel*>(FrontEnd().Display);
}

}  // namespace

int MapTopMargin(int32_t debugLevel) {
  return debugLevel >= 2 ? 48 : 33;
}

int StatusBarHeight(int32_t statusBarMode, int32_t debugLevel) {
  const int base = statusBarMode == 1 ? 17 : statusBarMode == 2 ? 0 : 33;
  return base + (debugLevel >= 2 ? 16 : 0);
}

void PaintMapRange(Surface& surface, int topMargin, uint64_t volumeClusters, uint64_t firstLcn,
                   uint64_t endLcn, Colour colour) {
  assert(topMargin >= 0);
  const int width = surface.Width();
  const int height = surface.Height();
  if (volumeClusters == 0 || width <= 0 || height <= topMargin) return;
  // Pixels are numbered row by row from the bottom left. With a width of 100, 100 map rows and
  // 1000000 clusters, the range 500 to 25050 becomes pixels 5 to 250: row 0 from column 5, all of
  // row 1, and row 2 up to column 50.
  const uint64_t pixels = static_cast<uint64_t>(height - topMargin) * width;
  const uint64_t s = PixelOf(pixels, firstLcn, volumeClusters);
  const uint64_t e = PixelOf(pixels, endLcn, volumeClusters);
  // Both ends round down, so neighbouring ranges meet without overlapping. A range that stays
  // within one pixel draws nothing: in a map of 10000 pixels for 1000000 clusters, 510 to 590
  // gives pixel 5 at both ends.
  if (s >= e) return;
  const auto rowY = [height](uint64_t row) { return height - 1 - static_cast<int>(row); };
  const uint64_t firstRow = s / width;
  const uint64_t endRow = e / width;
  const int firstColumn = static_cast<int>(s % width);
  const int endColumn = static_cast<int>(e % width);
  if (firstRow == endRow) {
    surface.HorizontalLine(rowY(firstRow), firstColumn, endColumn, colour);
    return;
  }
  surface.HorizontalLine(rowY(firstRow), firstColumn, width, colour);
  for (uint64_t row = firstRow + 1; row < endRow; ++row) {
    surface.HorizontalLine(rowY(row), 0, width, colour);
  }
  // e == P gives the row above the map with column 0: nothing is drawn there.
  if (endColumn > 0) surface.HorizontalLine(rowY(endRow), 0, endColumn, colour);
}

std::optional<std::string> PercentageText(const ProgressBookkeeping& progress, uint64_t nowMs) {
  if (progress.ProgressTotal == 0) return std::nullopt;
  if (progress.LastProgressTime <= progress.PhaseStartTime + kPercentageDelayMs) {
    return std::nullopt;
  }
  // Scales the last reported share by the time passed since that report. With a start at 10000, a
  // report of 30 out of 100 at 14000 and now at 15000, the stretch is 5000 / 4000 = 1.25 and the
  // result 37.50%. The times become doubles before the subtraction, because an unsigned difference
  // would wrap if nowMs lay before the start. The check above keeps the divisor over 3000.
  const double stretch =
      (static_cast<double>(nowMs) - static_cast<double>(progress.PhaseStartTime)) /
      static_cast<double>(progress.LastProgressTime - progress.PhaseStartTime);
  const double done =
      static_cast<double>(progress.ProgressDone) / static_cast<double>(progress.ProgressTotal);
  // A clock set back would give a negative stretch; no percentage is below 0 or above 100.
  const double fraction = std::clamp(stretch * done, 0.0, 1.0);
  return RenderMessageF("%.2f%%", fraction * 100.0);
}

DisplayModel::DisplayModel(TextRenderer* text) : text_(text) {}

void DisplayModel::StatusChanged(DefragContext* context) {
  const uint64_t now = NowMs();
  std::lock_guard<std::mutex> lock(displayLock_);
  // Equal times and a zero total keep PercentageText silent until PaintClusters records progress
  // for the new phase.
  progress_.PhaseStartTime = now;
  progress_.LastProgressTime = now;
  progress_.ProgressDone = 0;
  progress_.ProgressTotal = 0;
  ClearLines();
  if (context == nullptr) return;
  if (context->VolumeRoot != nullptr) SetLine(0, ToUtf8(context->VolumeRoot));
  SetLine(1, PhaseText(*context));
}

void DisplayModel::MessagePassed(FileItem* item, const std::string* text) {
  std::lock_guard<std::mutex> lock(displayLock_);
  if (item != nullptr && item->FullPath != nullptr && item->FullPath[0] != 0) SetItemPath(item);
  if (text != nullptr) SetLine(5, *text);
}

void DisplayModel::Moved(FileItem* item, uint64_t clusters, int64_t fromLcn, int64_t toLcn) {
  // The text is built before the lock is taken, so formatting does not hold up the window thread.
  const std::string activity = MoveWords(clusters, fromLcn, toLcn) + ".";
  std::lock_guard<std::mutex> lock(displayLock_);
  SetLine(3, activity);
  SetItemPath(item);
}

void DisplayModel::Analyzed(DefragContext* context, FileItem* item) {
  std::lock_guard<std::mutex> lock(displayLock_);
  if (context != nullptr && context->FileCount != 0) {
    counts_ =
        AnalysisCounts{context->FileCount, context->DirectoryCount, context->ItemClustersTotal};
  } else {
    SetLine(3, {});
  }
  SetItemPath(item);
}

void DisplayModel::PaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn,
                                 int32_t code) {
  if (context == nullptr) return;
  const bool hasProgress = context->PhaseWorkTotal != 0;
  const uint64_t now = hasProgress ? NowMs() : 0;
  const int margin = MapTopMargin(LoadShared(&FrontEnd().DebugLevel));
  std::lock_guard<std::mutex> lock(displayLock_);
  // Progress is recorded before the surface and paint code are looked at, so the percentage also
  // advances when there is nothing to draw on or the code is not a cluster colour.
  if (hasProgress) {
    progress_.LastProgressTime = now;
    progress_.ProgressDone = context->PhaseWorkDone;
    progress_.ProgressTotal = context->PhaseWorkTotal;
  }
  // The code must pass IsClusterPaint before it is used as an index into ClusterColours.
  if (surface_ == nullptr || !IsClusterPaint(code)) return;
  PaintMapRange(*surface_, margin, context->VolumeClusters, firstLcn, endLcn, ClusterColours[code]);
}

void DisplayModel::ResetDisplay(const std::string* message) {
  std::lock_guard<std::mutex> lock(displayLock_);
  // Fills the whole surface, status band included; the band returns with the next DrawStatusBar.
  if (surface_ != nullptr) surface_->Fill(ClusterColours[PaintFree]);
  if (message == nullptr) return;
  ClearLines();
  SetLine(0, *message);
}

bool DisplayModel::PaintDisplay(int clientWidth, int clientHeight,
                                const std::function<void(const Surface&)>& copyToWindow) {
  // Progress() takes displayLock_ itself and std::mutex is not recursive, so this call has to come
  // before the lock below.
  const std::optional<std::string> percentage = PercentageText(Progress(), NowMs());
  std::lock_guard<std::mutex> lock(displayLock_);
  if (percentage) SetLine(2, *percentage);
  if (surface_ == nullptr || surface_->Width() != clientWidth ||
      surface_->Height() != clientHeight) {
    std::unique_ptr<Surface> fresh = Surface::Make(clientWidth, clientHeight);
    // The old surface is replaced only once the new one exists, so a failure leaves it in place
    // for the next attempt.
    if (fresh == nullptr) return false;
    surface_ = std::move(fresh);
    StoreShared(&FrontEnd().RedrawRequest, 1);
  }
  // A stopped run blanks the whole surface on each paint. Otherwise only the status band is
  // redrawn, because the map pixels below it exist nowhere else and must survive.
  if (LoadShared(&FrontEnd().RunState) == RunStateStopped) {
    surface_->Fill(kBlack);
  } else {
    DrawStatusBar(*surface_);
  }
  if (copyToWindow) copyToWindow(*surface_);
  return true;
}

bool DisplayModel::MakeSurface(int width, int height) {
  std::unique_ptr<Surface> fresh = Surface::Make(width, height);
  if (fresh == nullptr) return false;
  // The surface is made before locking, so callbacks wait only for the swap. Unlike PaintDisplay,
  // this does not raise RedrawRequest, so a caller who needs the map back must ask for the
  // repaint.
  std::lock_guard<std::mutex> lock(displayLock_);
  surface_ = std::move(fresh);
  return true;
}

std::string DisplayModel::Line(int index) const {
  assert(index >= 0 && index < kStatusLineCount);
  std::lock_guard<std::mutex> lock(displayLock_);
  return LineText(index);
}

ProgressBookkeeping DisplayModel::Progress() const {
  std::lock_guard<std::mutex> lock(displayLock_);
  return progress_;
}

void DisplayModel::VisitSurface(const std::function<void(const Surface*)>& visit) const {
  std::lock_guard<std::mutex> lock(displayLock_);
  visit(surface_.get());
}

void DisplayModel::SetLine(int index, std::string_view text) {
  lines_[index] = std::string(CutToLine(text));
  if (index == 3) counts_.reset();
  if (index == 4) widePathSet_ = false;
}

void DisplayModel::SetItemPath(const FileItem* item) {
  const bool hasPath = item != nullptr && item->FullPath != nullptr;
  widePath_.assign(hasPath ? std::u16string_view(item->FullPath) : std::u16string_view());
  widePathSet_ = true;
}

std::string DisplayModel::LineText(int index) const {
  if (index == 3 && counts_) {
    return RenderMessageF("Files %I64d, Directories %I64d, Clusters %I64d", counts_->Files,
                          counts_->Directories, counts_->Clusters);
  }
  if (index == 4 && widePathSet_) return std::string(CutToLine(ToUtf8(widePath_)));
  return lines_[index];
}

void DisplayModel::ClearLines() {
  for (std::string& line : lines_) line.clear();
  counts_.reset();
  // widePath_ keeps its contents and its buffer; with the flag off, LineText no longer reads it.
  widePathSet_ = false;
}

void DisplayModel::DrawStatusBar(Surface& surface) {
  const int32_t mode = LoadShared(&FrontEnd().StatusBarMode);
  const int32_t debugLevel = LoadShared(&FrontEnd().DebugLevel);
  const int height = StatusBarHeight(mode, debugLevel);
  if (height > 0) surface.FillRect(0, 0, surface.Width(), height, kWhite);
  if (text_ == nullptr) return;
  const auto draw = [&](int line, int x, int y) {
    // LineText and not Line, because PaintDisplay already holds displayLock_ and Line would lock
    // it a second time.
    text_->DrawText(surface, x, y, LineText(line), kBlack, kWhite);
  };
  if (mode != 2) {
    draw(0, 2, 0);
    draw(1, 40, 0);
    draw(2, 200, 0);
    draw(3, 260, 0);
  }
  if (mode != 1 && mode != 2) draw(4, 2, 17);
  if (debugLevel < 2) return;
  draw(5, 2, mode == 1 ? 17 : mode == 2 ? 0 : 33);
}

void InstallDisplay(DisplayModel* model) {
  FrontEndState& state = FrontEnd();
  // With a null model the callbacks stay set; they find no display through InstalledDisplay, and
  // OnMove and OnResetDisplayV still write to the log.
  state.Display = model;
  state.Callbacks.OnMove = OnMove;
  state.Callbacks.OnAnalyze = OnAnalyze;
  state.Callbacks.OnPaintClusters = OnPaintClusters;
  state.Callbacks.OnResetDisplay = OnResetDisplay;
}

void OnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn) {
  const auto from = static_cast<int64_t>(fromLcn);
  const auto to = static_cast<int64_t>(toLcn);
  if (DisplayModel* display = InstalledDisplay()) display->Moved(item, clusters, from, to);
  // The display follows every move, but the log gets them only from debug level 3 on.
  if (LoadShared(&FrontEnd().DebugLevel) < 3) return;
  // A VCN of 0 is left out. Moving 8 clusters with VCN 16 logs "Moving 8 clusters from 100 to 200,
  // VCN=16." under the item's path.
  const std::string ending =
      vcn != 0 ? RenderMessageF(", VCN=%I64d.", static_cast<int64_t>(vcn)) : std::string(".");
  WriteLogText(ItemPathOf(item) + "\n  " + MoveWords(clusters, from, to) + ending);
}

void OnAnalyze(DefragContext* context, FileItem* item) {
  if (DisplayModel* display = InstalledDisplay()) display->Analyzed(context, item);
}

void OnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn, int32_t colour) {
  if (DisplayModel* display = InstalledDisplay()) {
    display->PaintClusters(context, firstLcn, endLcn, colour);
  }
}

void OnResetDisplay(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OnResetDisplayV(format, args);
  va_end(args);
}

void OnResetDisplayV(const char* format, va_list args) {
  std::string text;
  // The argument list can be walked only once, so the text is rendered here a single time and
  // shared by the display and the log. A null format clears just the map and logs nothing.
  if (format != nullptr) text = RenderMessage(format, args);
  if (DisplayModel* display = InstalledDisplay()) {
    display->ResetDisplay(format != nullptr ? &text : nullptr);
  }
  if (format != nullptr) WriteLogText(text);
}

}  // namespace zorbinax
