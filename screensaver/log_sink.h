// Where log entries go. An entry is handed over without its time stamp and without its final
// line end; the sink decides both. The screen saver uses the log file at FrontEnd().LogPath;
// a CLI writes to a stream (standard output) without time stamps:
//
//   StreamLogSink out(stdout);
//   FrontEnd().Log = &out;   // WriteLog, OnMessage and OnStatus now print to stdout
#pragma once

#include <cstdio>
#include <string_view>

namespace zorbinax {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // entry may hold "\n" (an item message spans two lines).
  virtual void Append(std::string_view entry) = 0;
};

// The run log file named by FrontEnd().LogPath: every entry opens the file for appending in
// text mode, writes the local time as "HH:MM:SS ", the entry and a line end, and closes it, so
// each entry is on disk at once. An empty LogPath or a file that cannot be opened loses the entry
// silently; the next entry tries again.
LogSink& LogFileSink();

// A stream such as stdout: the entry and a line end, no time stamp, flushed at once.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::FILE* stream) : stream_(stream) {}
  void Append(std::string_view entry) override;

 private:
  std::FILE* stream_;
};

}  // namespace zorbinax
