// The log file sink and the stream sink.
#include "screensaver/log_sink.h"

#include <cstdio>
#include <string>

#include "base/host_file.h"
#include "screensaver/front_end_state.h"

namespace zorbinax {
namespace {

void WriteLine(std::FILE* stream, const std::string& prefix, std::string_view entry) {
  std::string line = prefix;
  line.append(entry);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
}

std::string TimeStamp() {
  const std::tm local = LocalTimeOf(SecondsOf(FrontEnd().Clock->NowMs()));
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u ", static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
  return text;
}

class FileSink : public LogSink {
 public:
  void Append(std::string_view entry) override {
    const std::string& path = FrontEnd().LogPath;
    if (path.empty()) return;
    std::FILE* file = OpenHostStream(path, "a");
    if (file == nullptr) return;
    WriteLine(file, TimeStamp(), entry);
    std::fclose(file);
  }
};

}  // namespace

// Never destroyed, like the front-end state: DefragThread may still log while the process ends.
LogSink& LogFileSink() {
  static FileSink* const sink = new FileSink;
  return *sink;
}

void StreamLogSink::Append(std::string_view entry) {
  WriteLine(stream_, {}, entry);
  std::fflush(stream_);
}

}  // namespace zorbinax
