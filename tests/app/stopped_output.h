// What a run that is stopped leaves behind, checked against the file that the
// same run writes when nothing stops it.
//
// A failed write or a kill leaves the first bytes of that file, with the
// values that only the finish patches still at their placeholders: a live
// Matroska stream that reads up to its last complete block.
//
// A stop request (SIGINT, SIGTERM) leaves a finished file that holds that
// file's first frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// The number of frames that the closing line of a stopped run names, when
// standard error holds that line and nothing else; -1 otherwise.
inline long InterruptedFrames(const std::string& standard_error) {
  static const std::string kHead = "interrupted: the file holds the first ";
  static const std::string kTail = " stereo frames\n";
  if (!standard_error.starts_with(kHead) || !standard_error.ends_with(kTail)) return -1;
  const std::string digits =
      standard_error.substr(kHead.size(), standard_error.size() - kHead.size() - kTail.size());
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::stol(digits);
}

// Checks `stopped`, what a run that was asked to stop left, against
// `finished`: a whole file, index included when `cues`, whose blocks are the
// first `frames` blocks of the finished file, where they lie there, and
// whose Duration covers them.
inline void ExpectFinishedWithTheFirstFrames(const Bytes& finished, const Bytes& stopped,
                                             std::size_t frames, bool cues) {
  const MatroskaFile whole = ReadMatroska(finished);
  MatroskaFile mkv;
  try {
    mkv = ReadMatroska(stopped);
  } catch (const EbmlFormatError& error) {
    ADD_FAILURE() << "not a finished Matroska file: " << error.what();
    return;
  }
  EXPECT_EQ(mkv.segment_size, stopped.size() - mkv.segment_data_offset);
  const std::vector<const SimpleBlock*> all = BlocksOf(whole);
  const std::vector<const SimpleBlock*> kept = BlocksOf(mkv);
  ASSERT_LT(frames, all.size()) << "a stopped run holds fewer frames than a finished one";
  ASSERT_EQ(kept.size(), frames);
  for (std::size_t i = 0; i < frames; ++i) {
    EXPECT_EQ(kept[i]->offset, all[i]->offset) << "block " << i;
    EXPECT_EQ(kept[i]->flags, all[i]->flags) << "block " << i;
    EXPECT_EQ(kept[i]->relative_timecode, all[i]->relative_timecode) << "block " << i;
    EXPECT_TRUE(kept[i]->payload == all[i]->payload) << "block " << i;
  }
  for (std::size_t i = 0; i < mkv.clusters.size(); ++i) {
    EXPECT_EQ(mkv.clusters[i].timecode, whole.clusters.at(i).timecode) << "cluster " << i;
  }
  ASSERT_TRUE(mkv.duration && whole.duration);
  // Each Duration is rounded to a millisecond on its own.
  EXPECT_NEAR(*mkv.duration,
              *whole.duration * static_cast<double>(frames) / static_cast<double>(all.size()), 1.0);

  EXPECT_EQ(mkv.seek_head_offset.has_value(), cues);
  EXPECT_EQ(mkv.cues_offset.has_value(), cues && !mkv.clusters.empty());
  if (!cues) return;
  const std::size_t data = mkv.segment_data_offset;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> expected_seeks = {
      {id::kInfo, *mkv.info_offset - data}};
  if (mkv.tracks_offset) expected_seeks.emplace_back(id::kTracks, *mkv.tracks_offset - data);
  if (mkv.cues_offset) expected_seeks.emplace_back(id::kCues, *mkv.cues_offset - data);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> seeks;
  for (const SeekEntry& entry : mkv.seek_entries) seeks.emplace_back(entry.id, entry.position);
  EXPECT_EQ(seeks, expected_seeks);
  ASSERT_EQ(mkv.cue_points.size(), mkv.clusters.size());
  for (std::size_t i = 0; i < mkv.clusters.size(); ++i) {
    EXPECT_EQ(mkv.cue_points[i].time, mkv.clusters[i].timecode) << "cue point " << i;
    EXPECT_EQ(mkv.cue_points[i].cluster_position, mkv.clusters[i].offset - data)
        << "cue point " << i;
  }
}

}  // namespace tandrel::test
