// What a run that stops part-way must leave, checked in the fuzz target with
// the reader of tests/support: a live Matroska stream (the Segment and the
// open cluster of unknown size) that reads up to its last complete block.
// Each check aborts with a message on a violation.
#pragma once

#include <cstdint>
#include <span>

namespace tandrel::fuzz {

// A run that ended on a stream error stops between two writes: its file
// reads whole, with only the last cluster left open.
void CheckUnfinishedOutput(std::span<const uint8_t> output);

// A run whose output failed once it held `cut.size()` bytes: `cut` is the
// start of `finished` (what the run writes when nothing fails), with the
// values only the finish patches still at their placeholders, and it reads
// every block of `finished` that ends within it.
void CheckCutOutput(std::span<const uint8_t> finished, std::span<const uint8_t> cut);

}  // namespace tandrel::fuzz
