// The words a writing backend uses when an open puts right what an interrupted run of ours left
// (RecoveryNotes()): plain clauses that a front end places after the volume's name.
#pragma once

#include <cstdint>
#include <string>

namespace zorbinax {

// "an interrupted run (started 2026-12-25 04:10:02)", the start in the machine's local time as
// the run's intent record holds it; "an interrupted run" when the start is not known (0).
std::string InterruptedRunName(uint64_t runStartMs);

// "1 cluster", "3 clusters": a count with its noun, singular for 1.
std::string CountOf(uint64_t count, const std::string& singular, const std::string& plural);

}  // namespace zorbinax
