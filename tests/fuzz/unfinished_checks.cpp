/*
 * Checks what a muxer run that stops early leaves behind, using a live-stream reader and, for a
 * cut run, the finished file as reference. CheckUnfinishedOutput only reads the output.
 * CheckCutOutput first compares the cut byte for byte with the start of the finished file, masking
 * the fields that only the finish patches. It then reads the cut and matches its blocks one for
 * one against those of the finished file that end inside it.
 */
#include "unfinished_checks.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fuzz_check.h"
#include "support/ebml_reader.h"
#include "support/mkv_reader.h"

namespace tandrel::fuzz {
namespace {

// Offset of the Segment's 8-byte size. The cut holds the unknown-size value there, while the
// finished file holds the patched size.
constexpr size_t kSegmentSizeOffset = 44;
constexpr uint8_t kUnknownSegmentSize[] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kUnknownClusterSize[] = {0x1F, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kDurationPlaceholder[] = {0xFF, 0xFF, 0xFF, 0xFF};
// Distance from a cluster's first byte to its size field, where an open cluster holds the 4-byte
// unknown size.
constexpr size_t kClusterSizeInCluster = 4;

test::MatroskaFile ReadLive(std::span<const uint8_t> output) {
  try {
    return test::ReadLiveMatroska(output);
  } catch (const test::EbmlFormatError& error) {
    // FUZZ_CHECK(false) aborts, so the return below only gives every path a value.
    FUZZ_CHECK(false, "the %zu bytes left are no live Matroska file: %s", output.size(),
               error.what());
  }
  return {};
}

// Holds pointers into `file`'s clusters in file order, valid only while `file` lives unchanged.
std::vector<const test::SimpleBlock*> Blocks(const test::MatroskaFile& file) {
  std::vector<const test::SimpleBlock*> blocks;
  for (const test::Cluster& cluster : file.clusters) {
    for (const test::SimpleBlock& block : cluster.blocks) blocks.push_back(&block);
  }
  return blocks;
}

// The bytes of `cut` at `offset` are `placeholder`, as far as `cut` reaches.
bool HoldsPlaceholder(std::span<const uint8_t> cut, size_t offset,
                      std::span<const uint8_t> placeholder) {
  // Stops at the end of `cut`, so a placeholder the cut only partly reaches, or never reaches,
  // still holds. For example, with a cut of 46 bytes, offset 44 and an 8-byte placeholder, only
  // bytes 44 and 45 are compared.
  for (size_t i = 0; i < placeholder.size() && offset + i < cut.size(); ++i) {
    if (cut[offset + i] != placeholder[i]) return false;
  }
  return true;
}

// Marks `length` bytes from `offset` as checked apart.
void Skip(std::vector<bool>& skipped, size_t offset, size_t length) {
  // Clamped to the mask, so a field running past the cut's end marks only the bytes the cut holds.
  for (size_t i = offset; i < offset + length && i < skipped.size(); ++i) skipped[i] = true;
}

}  // namespace

void CheckUnfinishedOutput(std::span<const uint8_t> output) {
  const test::MatroskaFile file = ReadLive(output);
  FUZZ_CHECK(file.complete_bytes == output.size(),
             "a run that stopped between writes left an element cut off at %zu of %zu bytes",
             file.complete_bytes, output.size());
  FUZZ_CHECK(!file.segment_size_known, "an unfinished file has its Segment size");
  // The bound `c + 1` leaves out the last cluster, which may still be open; with no clusters the
  // loop does not run.
  for (size_t c = 0; c + 1 < file.clusters.size(); ++c) {
    FUZZ_CHECK(file.clusters[c].size_known, "cluster %zu of %zu was left open", c,
               file.clusters.size());
  }
}

void CheckCutOutput(std::span<const uint8_t> finished, std::span<const uint8_t> cut) {
  // A format error here is not caught, so it propagates as an exception rather than as a check
  // message.
  const test::MatroskaFile whole = test::ReadMatroska(finished);
  FUZZ_CHECK(cut.size() < finished.size(), "a cut run left %zu bytes, a finished one %zu",
             cut.size(), finished.size());

  // The placeholders, each where the finish had not reached.
  std::vector<bool> skipped(cut.size(), false);
  FUZZ_CHECK(HoldsPlaceholder(cut, kSegmentSizeOffset, kUnknownSegmentSize),
             "the Segment size is not the unknown size");
  Skip(skipped, kSegmentSizeOffset, sizeof kUnknownSegmentSize);
  FUZZ_CHECK(HoldsPlaceholder(cut, whole.duration_value_offset, kDurationPlaceholder),
             "the Duration is patched");
  Skip(skipped, whole.duration_value_offset, sizeof kDurationPlaceholder);
  for (const test::Cluster& cluster : whole.clusters) {
    // Only the cluster the cut falls strictly inside stays open. A cluster ending at or before the
    // cut must match the finished bytes, size included.
    if (cluster.offset < cut.size() && cut.size() < cluster.end) {
      FUZZ_CHECK(HoldsPlaceholder(cut, cluster.offset + kClusterSizeInCluster, kUnknownClusterSize),
                 "the cluster at %zu that the cut falls in has a size", cluster.offset);
      Skip(skipped, cluster.offset + kClusterSizeInCluster, sizeof kUnknownClusterSize);
    }
  }
  // The SeekHead names Info alone until the finish; the reader checks it below.
  if (whole.seek_head_offset) {
    // The bytes from the SeekHead up to Info are masked whole, since the finish rewrites its
    // entries; the read below checks them instead.
    Skip(skipped, *whole.seek_head_offset, *whole.info_offset - *whole.seek_head_offset);
  }
  for (size_t i = 0; i < cut.size(); ++i) {
    FUZZ_CHECK(skipped[i] || cut[i] == finished[i],
               "byte %zu of the %zu left differs from the finished file's", i, cut.size());
  }

  const test::MatroskaFile live = ReadLive(cut);
  FUZZ_CHECK(!live.segment_size_known, "a cut file has its Segment size");
  std::vector<const test::SimpleBlock*> complete = Blocks(whole);
  // A block the cut splits is not expected. For example, a block ending at byte 1000 is dropped
  // for a cut of 999 bytes and kept for one of 1000.
  std::erase_if(complete,
                [&cut](const test::SimpleBlock* block) { return block->end > cut.size(); });
  const std::vector<const test::SimpleBlock*> read = Blocks(live);
  FUZZ_CHECK(read.size() == complete.size(), "%zu blocks read of the %zu complete ones",
             read.size(), complete.size());
  for (size_t i = 0; i < read.size(); ++i) {
    FUZZ_CHECK(read[i]->offset == complete[i]->offset && read[i]->payload == complete[i]->payload,
               "block %zu is not the finished file's", i);
  }
  // Checked only once the cut reaches Info, which the SeekHead's single entry names relative to
  // the Segment data.
  if (whole.seek_head_offset && cut.size() >= *whole.info_offset) {
    FUZZ_CHECK(live.seek_entries.size() == 1 &&
                   live.seek_entries[0].position == *whole.info_offset - whole.segment_data_offset,
               "the SeekHead of a cut file names %zu elements", live.seek_entries.size());
  }
}

}  // namespace tandrel::fuzz
