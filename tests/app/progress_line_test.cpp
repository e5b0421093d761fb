#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_bytes.h"

namespace tandrel {
namespace {

TEST(ProgressLine, FigureCountsBaseViewLoadsOf4MiB) {
  const float ten_mib = ProgressDivisor(10485760);
  EXPECT_FLOAT_EQ(ten_mib, 0.025f);
  EXPECT_FLOAT_EQ(ProgressFigure(1, ten_mib), 40.0f);
  EXPECT_FLOAT_EQ(ProgressFigure(2, ten_mib), 80.0f);
  EXPECT_FLOAT_EQ(ProgressFigure(3, ten_mib), 100.0f);  // 120, capped
  EXPECT_FLOAT_EQ(ProgressFigure(1, ProgressDivisor(0)), 100.0f);
}

// Every load gets its line, in a three-character field, and a load of the
// dependent view shows how much of the base view has been read.
TEST(ProgressLine, OneLinePerLoadOfEitherReader) {
  std::FILE* out = std::tmpfile();
  ProgressLine line{out, ProgressDivisor(uint64_t{100} << 22)};  // 100 loads
  NalReader base;
  NalReader dependent;
  base.loads = 2;
  ShowNewLoads(line, base, dependent);
  dependent.loads = 2;
  ShowNewLoads(line, base, dependent);
  ShowNewLoads(line, base, dependent);  // nothing new
  base.loads = 100;
  dependent.loads = 3;
  line.shown_base_loads = 99;
  ShowNewLoads(line, base, dependent);
  EXPECT_EQ(test::ReadStreamText(out),
            "\rdone:   1 %\rdone:   2 %"
            "\rdone:   2 %\rdone:   2 %"
            "\rdone: 100 %\rdone: 100 %");
  std::fclose(out);
}

}  // namespace
}  // namespace tandrel
