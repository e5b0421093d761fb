#include "app/progress_line.h"

#include <algorithm>

namespace tandrel {
namespace {

void PrintFigure(const ProgressLine& line, int32_t base_loads) {
  const float figure = ProgressFigure(base_loads, line.progress_divisor);
  std::fprintf(line.out, "\rdone: %3.0f %%", static_cast<double>(figure));
  std::fflush(line.out);
}

// Loads from the file: a demultiplexed view's reader loads payload, not the
// file, so its demultiplexer's loads count instead.
int32_t FileLoads(const NalReader& reader) {
  return reader.demux != nullptr ? reader.demux->window.loads : reader.loads;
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
  const int32_t base_loads = FileLoads(base);
  const int32_t dependent_loads = FileLoads(dependent);
  if (line.out != nullptr) {
    for (int32_t loads = line.shown_base_loads + 1; loads <= base_loads; ++loads) {
      PrintFigure(line, loads);
    }
    for (int32_t n = line.shown_dependent_loads; n < dependent_loads; ++n) {
      PrintFigure(line, base_loads);
    }
  }
  line.shown_base_loads = base_loads;
  line.shown_dependent_loads = dependent_loads;
}

}  // namespace tandrel
