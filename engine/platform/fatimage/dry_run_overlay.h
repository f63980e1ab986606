// The in-memory stand-in for writes during a dry run: whole sectors written by the run, and
// copies recorded as runs of sectors that read from elsewhere in the host file.
//
// Invariants:
//  1. Redirect runs never overlap; each maps target sectors to host sectors that the run has
//     not written (a copy of a copy resolves to the original host sectors).
//  2. A written sector (data_) hides any redirect of the same sector.
// So memory grows with the metadata a run writes and the number of copied pieces, not with
// the bytes copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zorbinax {

class DryRunOverlay {
 public:
  struct Lookup {
    const std::vector<uint8_t>* bytes;  // the sector's written bytes, or null
    uint64_t hostSector;                // else: where the host file holds its content
  };

  bool empty() const { return data_.empty() && redirects_.empty(); }
  Lookup Find(uint64_t sector) const;
  void Write(uint64_t sector, std::vector<uint8_t> bytes);
  // REQUIRES: [from, from + count) and [to, to + count) do not overlap.
  void Copy(uint64_t from, uint64_t to, uint64_t count);
  size_t RedirectRuns() const { return redirects_.size(); }

 private:
  struct Redirect {
    uint64_t count;
    uint64_t source;
  };
  struct Piece {
    uint64_t hostSector;
    uint64_t count;
  };
  Piece Resolve(uint64_t sector, uint64_t most) const;
  void EraseRedirects(uint64_t first, uint64_t end);

  std::map<uint64_t, std::vector<uint8_t>> data_;
  std::map<uint64_t, Redirect> redirects_;  // keyed by the first target sector
};

}  // namespace zorbinax
