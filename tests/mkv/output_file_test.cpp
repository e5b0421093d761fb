#include "mkv/output_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;

// A block's header and payload pieces written at once to an output that
// takes no more than a given size, at every size: what fits is written, as
// piece-by-piece writes would have written it, the write fails when not all
// of it fits, and the output takes nothing more after the failure.
TEST(WriteOutputPieces, OutputFullAtEveryByteKeepsWhatFitsAndFails) {
  const Bytes before = {0x1F, 0x43, 0xB6, 0x75};
  const Bytes head = {0xA3, 0x8D, 0x81, 0x00, 0x00, 0x80};
  const std::vector<Bytes> parts = {
      {0, 0, 0, 3}, {0x65, 0x88, 0x84}, {}, {0, 0, 0, 2}, {0x41, 0x9A}};
  const std::vector<std::span<const uint8_t>> pieces(parts.begin(), parts.end());
  Bytes whole = before;
  whole.insert(whole.end(), head.begin(), head.end());
  for (const Bytes& part : parts) whole.insert(whole.end(), part.begin(), part.end());

  for (size_t cut = before.size(); cut <= whole.size() + 1; ++cut) {
    Bytes memory;
    OutputFile out{.memory = &memory, .fail_beyond = cut};
    ASSERT_TRUE(WriteOutput(out, before));
    const bool fits = cut >= whole.size();
    EXPECT_EQ(WriteOutputPieces(out, head, pieces), fits) << "cut at " << cut;
    EXPECT_EQ(out.failed, !fits) << "cut at " << cut;
    const size_t kept = std::min(cut, whole.size());
    EXPECT_EQ(memory, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept)))
        << "cut at " << cut;
    if (!fits) {
      EXPECT_FALSE(WriteOutput(out, {})) << "cut at " << cut;  // the failure sticks
    }
  }
}

}  // namespace
}  // namespace tandrel
