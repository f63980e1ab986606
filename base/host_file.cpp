// The parts of the host-file layer that are the same on every host.
#include "base/host_file.h"

namespace zorbinax {

// Closes and moves a HostFile, whose native_ is -1 while it holds no file, and reads whole files
// through one.
HostFile::~HostFile() {
  Close();
}

HostFile::HostFile(HostFile&& other) noexcept
    : native_(other.native_), blockDevice_(other.blockDevice_) {
  // Without this the destructor of the moved-from object would close the file its new owner uses.
  other.native_ = -1;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this == &other) return *this;
  Close();
  native_ = other.native_;
  blockDevice_ = other.blockDevice_;
  other.native_ = -1;
  return *this;
}

bool HostFile::IsOpen() const {
  return native_ != -1;
}

bool ReadWholeHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::string ignored;
  const HostFileKind kind = HostFileKindOf(path, &ignored);
  if (kind == HostFileKind::Missing || kind == HostFileKind::Directory) return false;
  HostFile::OpenError why;
  HostFile file = HostFile::Open(path, false, false, &why, &ignored);
  if (!file.IsOpen()) return false;
  std::vector<uint8_t> read;
  constexpr size_t kChunkBytes = 64 * 1024;
  for (;;) {
    const size_t had = read.size();
    read.resize(had + kChunkBytes);
    size_t done = 0;
    if (!file.ReadNext(read.data() + had, kChunkBytes, &done)) return false;
    read.resize(had + done);
    // ReadNext comes up short only at the end, so 150000 bytes arrive as 65536, 65536 and 18928,
    // while exactly 65536 bytes take a second, empty read.
    if (done < kChunkBytes) break;
  }
  *bytes = std::move(read);
  return true;
}

}  // namespace zorbinax
