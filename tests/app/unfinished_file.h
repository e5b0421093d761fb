// What a run stopped part-way (by a failed write or a kill) leaves behind: the
// first bytes of the file that the same run writes when nothing stops it,
// with the values that only the finish patches still at their placeholders,
// and readable as a live Matroska stream up to its last complete block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/matroska_ids.h"
#include "support/mkv_reader.h"

namespace tandrel::test {

using Bytes = std::vector<std::uint8_t>;

// EBML's unknown size in 8 and in 4 bytes, and the Duration before the finish.
inline const Bytes kUnknownSegmentSize = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Bytes kUnknownClusterSize = {0x1F, 0xFF, 0xFF, 0xFF};
inline const Bytes kDurationPlaceholder = {0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::size_t kSegmentSizeOffset = 44;
inline constexpr std::size_t kClusterSizeInCluster = 4;

inline std::vector<const SimpleBlock*> BlocksOf(const MatroskaFile& file) {
  std::vector<const SimpleBlock*> blocks;
  for (const Cluster& cluster : file.clusters) {
    for (const SimpleBlock& block : cluster.blocks) blocks.push_back(&block);
  }
  return blocks;
}

inline bool HoldsAt(const Bytes& file, std::size_t offset, const Bytes& part) {
  return offset + part.size() <= file.size() &&
         std::equal(part.begin(), part.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The finished file's first `length` bytes as they stood before the finish.
// `cut` decides what the checks cannot: the SeekHead (which the reader checks
// instead), and a cluster that ends exactly at the cut, which a kill may catch
// before or after its size is patched.
inline Bytes UnfinishedPrefix(const Bytes& finished, const MatroskaFile& whole, const Bytes& cut) {
  const std::size_t length = std::min(cut.size(), finished.size());
  Bytes expected(finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(length));
  const auto put = [&expected](std::size_t offset, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size() && offset + i < expected.size(); ++i) {
      expected[offset + i] = bytes[i];
    }
  };
  put(kSegmentSizeOffset, kUnknownSegmentSize);
  put(whole.duration_value_offset, kDurationPlaceholder);
  for (const Cluster& cluster : whole.clusters) {
    const std::size_t size_offset = cluster.offset + kClusterSizeInCluster;
    const bool open = cluster.offset < length && length < cluster.end;
    const bool closing = length == cluster.end && HoldsAt(cut, size_offset, kUnknownClusterSize);
    if (open || closing) put(size_offset, kUnknownClusterSize);
  }
  if (whole.seek_head_offset) {
    for (std::size_t i = *whole.seek_head_offset; i < *whole.info_offset && i < length; ++i) {
      expected[i] = cut[i];
    }
  }
  return expected;
}

// Checks `cut`, what a stopped run left, against `finished`, the file the same
// run writes when nothing stops it. Returns the number of blocks it holds.
inline std::size_t ExpectReadableUpToItsLastCompleteBlock(const Bytes& finished, const Bytes& cut) {
  const MatroskaFile whole = ReadMatroska(finished);
  EXPECT_LT(cut.size(), finished.size()) << "a stopped run leaves less than a finished one";
  const Bytes expected = UnfinishedPrefix(finished, whole, cut);
  if (cut != expected) {
    const auto differ = std::mismatch(cut.begin(), cut.end(), expected.begin(), expected.end());
    ADD_FAILURE() << "the " << cut.size() << " bytes left differ from the finished file's at "
                  << differ.first - cut.begin();
  }

  MatroskaFile live;
  try {
    live = ReadLiveMatroska(cut);
  } catch (const EbmlFormatError& error) {
    ADD_FAILURE() << "not a live Matroska file: " << error.what();
    return 0;
  }
  EXPECT_FALSE(live.segment_size_known);
  std::vector<const SimpleBlock*> complete = BlocksOf(whole);
  complete.erase(
      std::remove_if(complete.begin(), complete.end(),
                     [&cut](const SimpleBlock* block) { return block->end > cut.size(); }),
      complete.end());
  const std::vector<const SimpleBlock*> read = BlocksOf(live);
  EXPECT_EQ(read.size(), complete.size()) << "of the complete blocks, some were not read";
  for (std::size_t i = 0; i < std::min(read.size(), complete.size()); ++i) {
    EXPECT_EQ(read[i]->offset, complete[i]->offset) << "block " << i;
    EXPECT_TRUE(read[i]->payload == complete[i]->payload) << "block " << i;
  }
  if (whole.seek_head_offset && cut.size() >= *whole.info_offset) {
    // Until the finish, the SeekHead names Info alone: what the file is sure to hold.
    const std::vector<SeekEntry> info_only = {
        {id::kInfo, *whole.info_offset - whole.segment_data_offset}};
    EXPECT_TRUE(live.seek_entries.size() == 1 && live.seek_entries[0].id == info_only[0].id &&
                live.seek_entries[0].position == info_only[0].position)
        << "the SeekHead names " << live.seek_entries.size() << " elements";
  }
  return read.size();
}

}  // namespace tandrel::test
