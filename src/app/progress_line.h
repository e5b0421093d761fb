// The progress line: how much of the base-view file has been read, as a
// percentage, rewritten in place after every window load of either reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/nal_reader.h"

namespace tandrel {

struct ProgressLine {
  std::FILE* out = nullptr;  // no line is written while null
  // Size of the base-view file in bytes x 2^-22 / 100: window loads of the
  // base-view reader divided by it give the percentage read.
  float progress_divisor = 0.0f;
  // Loads of each reader already shown.
  int32_t shown_base_loads = 0;
  int32_t shown_dependent_loads = 0;
};

float ProgressDivisor(uint64_t base_file_bytes);
// The figure shown: base-view window loads / divisor, capped at 100.
float ProgressFigure(int32_t base_loads, float progress_divisor);
// One line for each load of either reader since the last call: a base-view
// load shows the loads up to it, a dependent-view load the base view's.
// Called after each reader's work, so the lines keep the order of the loads.
void ShowNewLoads(ProgressLine& line, const NalReader& base, const NalReader& dependent);

}  // namespace tandrel
