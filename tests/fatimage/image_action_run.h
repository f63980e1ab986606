// One engine run on a machine of one image, as the action suites of both backends make it.
#pragma once

#include <cstdint>
#include <string>

namespace zorbinax::test {

// Runs the engine on every drive of a machine that holds the image, with the given Action (the
// engine's number) and, with dryRun, through the overlay. Expects the run to end stopped (state
// 2) without a message at levels 0 and 1; returns how many moves the engine reported.
uint64_t RunActionOnImage(const std::string& image, int32_t action, bool dryRun = false);

}  // namespace zorbinax::test
