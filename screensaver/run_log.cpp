// The log writer, the OnMessage filter and the OnStatus log entries.
#include "screensaver/run_log.h"

#include "base/host_file.h"
#include "base/message_format.h"
#include "base/run_state.h"
#include "base/utf.h"
#include "screensaver/engine_text.h"
#include "screensaver/final_report.h"
#include "screensaver/front_end_state.h"
#include "screensaver/log_sink.h"

namespace zorbinax {
namespace {

// PhaseText and OnStatus share this value: one names the phase, the other writes the final report
// on it, so both must change together.
constexpr int32_t kPhaseFinished = 7;

}  // namespace

void WriteLog(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string text = RenderMessage(format, args);
  va_end(args);
  // The rendered text goes on as finished text, so a percent sign in an inserted value is not read
  // as a format again.
  WriteLogText(text);
}

// FrontEnd().Log must be installed before the first entry, as it is used here without a null
// check, unlike Display.
void WriteLogText(std::string_view text) {
  FrontEnd().Log->Append(text);
}

void StartLogAt(std::u16string_view path) {
  FrontEndState& state = FrontEnd();
  state.LogPath = ToUtf8(path);
  if (!state.LogPath.empty()) RemoveHostFile(state.LogPath);
}

// Lower levels matter more: with DebugLevel 2, level 2 passes and level 3 is dropped.
bool MessagePasses(int32_t level) {
  return level <= LoadShared(&FrontEnd().DebugLevel);
}

void OnMessage(int32_t level, FileItem* item, const char* format, ...) {
  va_list args;
  va_start(args, format);
  OnMessageV(level, item, format, args);
  va_end(args);
}

void OnMessageV(int32_t level, FileItem* item, const char* format, va_list args) {
  if (!MessagePasses(level)) return;
  std::string text;
  if (format != nullptr) text = RenderMessage(format, args);
  FrontEndState& state = FrontEnd();
  // A null format still reaches the display, with a null text pointer, so a message can announce
  // just an item.
  if (state.Display != nullptr) state.Display->MessagePassed(item, format ? &text : nullptr);
  if (format == nullptr) return;
  const std::string path = ItemPathOf(item);
  WriteLogText(path.empty() ? text : path + "\n  " + text);
}

std::string PhaseText(const DefragContext& context) {
  // StatusZone counts from 0 and the text from 1, so StatusZone 1 in phase 4 gives "Zone 2: Sort".
  const uint32_t zone = static_cast<uint32_t>(context.StatusZone + 1);
  switch (context.StatusPhase) {
    case 1:
      return "Phase 1: Analyze";
    case 2:
      return "Phase 2: Fixup";
    case 3:
      return "Phase 3: ForcedFill";
    case 4:
      return RenderMessageF("Zone %u: Sort", zone);
    case 5:
      return RenderMessageF("Zone %u: Fast Optimize", zone);
    case 6:
      return "Phase 3: Move Up";
    case kPhaseFinished:
      return "Finished.";
    default:
      return {};
  }
}

void OnStatus(DefragContext* context) {
  FrontEndState& state = FrontEnd();
  if (state.Display != nullptr) state.Display->StatusChanged(context);
  if (context == nullptr) return;
  WriteLogText(PhaseText(*context));
  if (context->StatusPhase != kPhaseFinished) return;
  for (const std::string& line : FinalReportLines(*context)) WriteLogText(line);
}

}  // namespace zorbinax
