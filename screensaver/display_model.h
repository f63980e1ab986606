// The display of the screen saver: the off-screen surface with the cluster map, the six status
// lines and the progress bookkeeping, filled by the engine callbacks and painted by the window.
// One DisplayModel is installed per process (InstallDisplay); the run log's OnStatus and
// OnMessage reach it as FrontEnd().Display, the other four callbacks below reach it the same way.
//
// Thread safety: the callbacks run on the engine's thread, PaintDisplay on the window thread,
// OnResetDisplay on both. DisplayLock (displayLock_) guards the surface, the lines and the
// bookkeeping; every member takes it itself, so no caller holds it. VisitSurface's visitor and
// PaintDisplay's copyToWindow run under it and must not call back into the model. The shared
// integers (DebugLevel, StatusBarMode, RunState, RedrawRequest) are atomics of FrontEnd() and
// are read outside the lock.
//
// Invariants:
//  1. Each status line holds at most kStatusLineLimit bytes and never a cut UTF-8 sequence.
//  2. The surface is absent until the first PaintDisplay (or MakeSurface); after a
//     PaintDisplay that returned true it has the client size it was given.
//  3. The map is drawn incrementally and never rebuilt here: a new surface raises
//     FrontEnd().RedrawRequest and the engine repaints the whole map.
//  4. Map pixels lie below MapTopMargin(DebugLevel); row 0 of the map is the bottom row.
//  5. Line 3's analysis counts and line 4's item path are kept as they came (three integers, a
//     copy of the wide path) and rendered only when read (Line, the status bar): the analysis
//     reports every item, the lines are read a few times a second. What is read is what
//     rendering them at once would have given.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "screensaver/front_end_state.h"
#include "screensaver/surface.h"

namespace zorbinax {

inline constexpr int kStatusLineCount = 6;
inline constexpr size_t kStatusLineLimit = 511;  // bytes of text in one line

// Milliseconds since 1970 and copies of the context's PhaseWorkDone / PhaseWorkTotal.
struct ProgressBookkeeping {
  uint64_t PhaseStartTime = 0;
  uint64_t LastProgressTime = 0;
  uint64_t ProgressDone = 0;
  uint64_t ProgressTotal = 0;
};

// Rows above the map: 33 pixels at DebugLevel 0 and 1, 48 from 2 on.
int MapTopMargin(int32_t debugLevel);
// Height of the white status band: 33, 17 or 0 by StatusBarMode, plus 16 from DebugLevel 2 on.
int StatusBarHeight(int32_t statusBarMode, int32_t debugLevel);

// Paints the clusters [firstLcn, endLcn) of a volume of volumeClusters into the map below
// topMargin, filling from the bottom row upwards, each row left to right. Nothing is drawn when
// the volume is empty or the surface has no map rows; LCNs beyond the volume end at the map's
// last pixel. REQUIRES: topMargin >= 0.
void PaintMapRange(Surface& surface, int topMargin, uint64_t volumeClusters, uint64_t firstLcn,
                   uint64_t endLcn, Colour colour);

// The phase percentage ("37.50%"), stretched from the latest progress report to now; nothing
// until a report came more than 3 seconds after the phase began.
std::optional<std::string> PercentageText(const ProgressBookkeeping& progress, uint64_t nowMs);

class DisplayModel : public DisplayHooks {
 public:
  // text may be null: the status texts are then kept but not drawn.
  explicit DisplayModel(TextRenderer* text);

  // The display side of the six engine callbacks.
  void StatusChanged(DefragContext* context) override;
  void MessagePassed(FileItem* item, const std::string* text) override;
  void Moved(FileItem* item, uint64_t clusters, int64_t fromLcn, int64_t toLcn);
  void Analyzed(DefragContext* context, FileItem* item);
  void PaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn, int32_t code);
  // message null: only the map is cleared.
  void ResetDisplay(const std::string* message);

  // Window thread: the percentage, a surface of the client size (a new one raises
  // RedrawRequest), then the status bar or the black finished screen, then copyToWindow with
  // the surface under DisplayLock. Returns false when no surface of that size could be made.
  bool PaintDisplay(int clientWidth, int clientHeight,
                    const std::function<void(const Surface&)>& copyToWindow);

  // Replaces the surface by a black one of this size (PaintDisplay's re-make); false when it
  // cannot be made, and the old surface stays.
  bool MakeSurface(int width, int height);

  std::string Line(int index) const;
  ProgressBookkeeping Progress() const;
  // Runs visit on the surface (null when absent) under DisplayLock.
  void VisitSurface(const std::function<void(const Surface*)>& visit) const;

 private:
  // The analysis counts of line 3, copied from the context when the item was reported.
  struct AnalysisCounts {
    uint64_t Files = 0;
    uint64_t Directories = 0;
    uint64_t Clusters = 0;
  };

  void SetLine(int index, std::string_view text);
  // Line 4 := the item's FullPath (empty without an item or a path), copied, not rendered.
  void SetItemPath(const FileItem* item);
  // The text of a line, the deferred ones rendered. REQUIRES: displayLock_ held.
  std::string LineText(int index) const;
  void ClearLines();
  void DrawStatusBar(Surface& surface);

  TextRenderer* text_;
  mutable std::mutex displayLock_;  // DisplayLock
  std::unique_ptr<Surface> surface_;
  std::array<std::string, kStatusLineCount> lines_;
  std::optional<AnalysisCounts> counts_;  // set: line 3 is rendered from these
  bool widePathSet_ = false;              // line 4 is rendered from widePath_
  std::u16string widePath_;               // kept between items so that it is rarely reallocated
  ProgressBookkeeping progress_;
};

// Makes model the display of FrontEnd() and sets the four display callbacks in
// FrontEnd().Callbacks; null removes it. The model stays the caller's.
void InstallDisplay(DisplayModel* model);

// The engine callbacks of the display; without an installed DisplayModel they only log.
void OnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn, uint64_t vcn);
void OnAnalyze(DefragContext* context, FileItem* item);
void OnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn, int32_t colour);
void OnResetDisplay(const char* format, ...);
void OnResetDisplayV(const char* format, va_list args);

}  // namespace zorbinax
