// The run log's writer and the two engine callbacks that log: OnMessage with its DebugLevel
// filter and OnStatus with its phase texts and the final report after each volume. Both call the
// display side first (FrontEnd().Display, when installed), then write to FrontEnd().Log.
//
// A CLI installs a StreamLogSink as FrontEnd().Log, sets FrontEnd().DebugLevel from the parsed
// options and passes OnStatus and OnMessage (or its own callbacks that call them) to RunZorbinax;
// its own errors go through OnMessage at level 0.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorbinax/records.h"

namespace zorbinax {

// Level of the front end's own errors, which always pass, and of its settings trace.
inline constexpr int32_t kFrontEndErrorLevel = 0;
inline constexpr int32_t kSettingsTraceLevel = 3;

// One unfiltered entry rendered from a message format; nothing without a format.
void WriteLog(const char* format, ...);
// One unfiltered entry of finished text (not a format).
void WriteLogText(std::string_view text);

// A -l name becomes the log path; a named file is removed so that the log starts afresh
// (unlink never removes a directory).
void StartLogAt(std::u16string_view path);

// True when a message of this level passes the current DebugLevel.
bool MessagePasses(int32_t level);

// Engine callback: when the level passes, the display side, then (with a format) one entry;
// a message about an item with a path puts the path on a line of its own before the message.
void OnMessage(int32_t level, FileItem* item, const char* format, ...);
void OnMessageV(int32_t level, FileItem* item, const char* format, va_list args);

// The text of the context's StatusPhase ("Phase 1: Analyze", "Zone 2: Sort", ...); empty for an
// unknown phase.
std::string PhaseText(const DefragContext& context);

// Engine callback: the display side, then the phase text, and after phase 7 the final report.
// With no context only the display side runs.
void OnStatus(DefragContext* context);

}  // namespace zorbinax
