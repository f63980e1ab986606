// Under Wine: the Win32 form of the host-file layer on a file whose name is not ASCII, in the
// folder given as the argument (UTF-8): positioned writes and a short read at the end, a lock
// that keeps a second open out of its range until the first is closed, and a whole-file read.
// Prints one line per failed expectation and "host file: ok" when there is none.
#include <cstdio>
#include <string>
#include <vector>

#include "base/host_file.h"

namespace {

int g_failures = 0;

void Expect(bool condition, const char* what) {
  if (condition) return;
  std::printf("failed: %s\n", what);
  ++g_failures;
}

zorbinax::HostFile OpenWritable(const std::string& path) {
  zorbinax::HostFile::OpenError why;
  std::string error;
  zorbinax::HostFile file = zorbinax::HostFile::Open(path, true, false, &why, &error);
  if (!file.IsOpen()) std::printf("open: %s\n", error.c_str());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string path = std::string(argv[1]) + "\\Prüfung – файл.bin";
  if (std::FILE* stream = zorbinax::OpenHostStream(path, "wb")) {
    std::fputs("0123456789", stream);
    std::fclose(stream);
  }
  zorbinax::HostFile first = OpenWritable(path);
  zorbinax::HostFile second = OpenWritable(path);
  Expect(first.IsOpen() && second.IsOpen(), "two opens of the file");
  Expect(first.Size() == 10, "size");
  Expect(first.WriteAt(8, "ab", 2) && first.Flush(), "write and flush");
  char buffer[8] = {};
  size_t done = 0;
  Expect(first.ReadAt(6, buffer, sizeof(buffer), &done) && done == 4 &&
             std::string(buffer, done) == "67ab",
         "short read at the end");
  Expect(first.LockRange(0, 5, true), "exclusive lock");
  Expect(!second.LockRange(2, 2, true), "second open kept out of the locked range");
  Expect(second.LockRange(5, 5, true), "second open locks the rest");
  first = zorbinax::HostFile();
  Expect(second.LockRange(0, 5, true), "the lock goes with its file");
  second = zorbinax::HostFile();
  std::vector<uint8_t> bytes;
  Expect(zorbinax::ReadWholeHostFile(path, &bytes) && bytes.size() == 10, "whole-file read");
  Expect(zorbinax::RemoveHostFile(path), "removal");
  std::string error;
  Expect(zorbinax::HostFileKindOf(path, &error) == zorbinax::HostFileKind::Missing,
         "removed file is missing");
  if (g_failures == 0) std::printf("host file: ok\n");
  return g_failures == 0 ? 0 : 1;
}
