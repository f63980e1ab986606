// The log file sink and the stream sink.
#include "screensaver/log_sink.h"

#include <cstdio>
#include <string>

#include "screensaver/front_end_state.h"

namespace zorbinax {
namespace {

void WriteLine(std::FILE* stream, std::string_view prefix, std::string_view entry) {
  std::fwrite(prefix.data(), 1, prefix.size(), stream);
  std::fwrite(entry.data(), 1, entry.size(), stream);
  std::fputc('\n', stream);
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
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) return;
    WriteLine(file, TimeStamp(), entry);
    std::fclose(file);
  }
};

}  // namespace

LogSink& LogFileSink() {
  static FileSink sink;
  return sink;
}

void StreamLogSink::Append(std::string_view entry) {
  WriteLine(stream_, {}, entry);
  std::fflush(stream_);
}

}  // namespace zorbinax
