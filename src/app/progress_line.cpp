#include "app/progress_line.h"

#include <algorithm>

namespace tandrel {
namespace {

void PrintFigure(const ProgressLine& line, int32_t base_loads) {
  const float figure = ProgressFigure(base_loads, line.progress_divisor);
  std::fprintf(line.out, "\rdone: %3.0f %%", static_cast<double>(figure));
  std::fflush(line.out);
}

}  // namespace

float ProgressDivisor(uint64_t base_file_bytes) {
  // Single precision throughout, as the figure has always been computed.
  const float bytes = static_cast<float>(static_cast<double>(base_file_bytes));
  return bytes * 0x1p-22f / 100.0f;
}

float ProgressFigure(int32_t base_loads, float progress_divisor) {
  // An empty (or unsized, such as a pipe) base-view file gives a divisor of 0.
  if (progress_divisor <= 0.0f) return 100.0f;
  return std::min(100.0f, static_cast<float>(base_loads) / progress_divisor);
}

void ShowNewLoads(ProgressLine& line, const NalReader& base, const NalReader& dependent) {
  if (line.out != nullptr) {
    for (int32_t loads = line.shown_base_loads + 1; loads <= base.loads; ++loads) {
      PrintFigure(line, loads);
    }
    for (int32_t n = line.shown_dependent_loads; n < dependent.loads; ++n) {
      PrintFigure(line, base.loads);
    }
  }
  line.shown_base_loads = base.loads;
  line.shown_dependent_loads = dependent.loads;
}

}  // namespace tandrel
