/*
 * Checks the Tracks element BuildTrackHeader writes for a stereo pair, byte by byte: element
 * sizes, the two-byte EBML sizes, the MVC record stored twice, the picture size, StereoMode and
 * DefaultDuration. FrameDurationNs is checked on its own, including its fallback. Parameter sets
 * are filler bytes of chosen lengths, so sizes can be traced exactly.
 */
#include "mkv/track_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "mkv/mux_fixture.h"

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Slice;

// Each set is one byte repeated to the length asked, so only the sizes matter.
CodecParameterSets SetsOfSizes(size_t s, size_t p, size_t u, size_t d) {
  CodecParameterSets sets;
  sets.saved_sps.assign(s, 0x67);
  sets.saved_pps.assign(p, 0x68);
  sets.saved_subset_sps.assign(u, 0x6F);
  sets.saved_dependent_pps.assign(d, 0x68);
  return sets;
}

TEST(TrackHeader, SizesOfTheReferenceLayout) {
  TrackSettings settings;
  settings.profile_idc = 100;
  settings.level_idc = 41;
  Bytes tracks;
  ASSERT_TRUE(BuildTrackHeader(SetsOfSizes(24, 8, 34, 6), settings, tracks));
  // TL = 199 bytes of Tracks, TrackEntry, fixed elements and CodecPrivate,
  // BL = 102 of BlockAdditionMapping, then 36 of Video and DefaultDuration.
  ASSERT_EQ(tracks.size(), 337u);
  // Size 0x414B encodes 0x14B = 331 = 337 - 6.
  EXPECT_EQ(Slice(tracks, 0, 6), (Bytes{0x16, 0x54, 0xAE, 0x6B, 0x41, 0x4B}));
  // TrackEntry's size 0x148 = 328 is the 337 bytes less Tracks' 6 and its own 3.
  EXPECT_EQ(Slice(tracks, 6, 3), (Bytes{0xAE, 0x41, 0x48}));
  // CodecPrivate's size 0x408E is 142: its data runs from 57 to 199, 47 bytes before the mvcC box
  // at 104, then 8 + 87.
  EXPECT_EQ(Slice(tracks, 53, 10),
            (Bytes{0x63, 0xA2, 0x40, 0x8E, 0x01, 0x64, 0x00, 0x29, 0xFF, 0xE1}));
  // The mvcC box: its size counts the type code and the 87-byte record.
  EXPECT_EQ(Slice(tracks, 104, 8), (Bytes{0x00, 0x00, 0x00, 0x5B, 'm', 'v', 'c', 'C'}));
  // BlockAdditionMapping's 98 bytes run from 203 to 301.
  EXPECT_EQ(Slice(tracks, 199, 4), (Bytes{0x41, 0xE4, 0x40, 0x62}));
  // BlockAddIDExtraData holds 87 bytes, from 214 to 301.
  EXPECT_EQ(Slice(tracks, 210, 4), (Bytes{0x41, 0xED, 0x40, 0x57}));
  // The same MVC record in CodecPrivate and BlockAddIDExtraData.
  EXPECT_EQ(Slice(tracks, 112, 87), Slice(tracks, 214, 87));
  EXPECT_EQ(Slice(tracks, 112, 8), (Bytes{0x01, 0x80, 0x00, 0x29, 0xFF, 0x02, 0x00, 24}));
  // The 87 bytes: 6 header bytes, 2 + 24 and 2 + 34 for the two SPS, a count byte, then 2 + 8 and
  // 2 + 6.
  EXPECT_EQ(Slice(tracks, 112 + 8 + 24 + 2 + 34, 3), (Bytes{0x02, 0x00, 8}));
  // Video for 1920x1080, StereoMode 13, DefaultDuration 41708333 ns.
  EXPECT_EQ(Slice(tracks, 301, 36),
            (Bytes{0xE0, 0x9A, 0xB0, 0x82, 0x07, 0x80, 0xBA, 0x82, 0x04, 0x38, 0x54, 0xB0,
                   0x84, 0x00, 0x00, 0x07, 0x80, 0x54, 0xBA, 0x84, 0x00, 0x00, 0x04, 0x38,
                   0x53, 0xB8, 0x81, 0x0D, 0x23, 0xE3, 0x83, 0x84, 0x02, 0x7C, 0x6B, 0x2D}));
}

TEST(TrackHeader, RightEyeFirstChangesOnlyTheStereoMode) {
  const CodecParameterSets sets = SetsOfSizes(10, 4, 12, 4);
  TrackSettings settings;
  Bytes left, right;
  ASSERT_TRUE(BuildTrackHeader(sets, settings, left));
  settings.right_eye_first = true;
  ASSERT_TRUE(BuildTrackHeader(sets, settings, right));
  ASSERT_EQ(left.size(), right.size());
  std::vector<size_t> differ;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) differ.push_back(i);
  }
  // One byte differs, so no size changes with the eye order.
  ASSERT_EQ(differ.size(), 1u);
  EXPECT_EQ(left[differ[0]], 0x0D);
  EXPECT_EQ(right[differ[0]], 0x0E);
  EXPECT_EQ(Slice(left, differ[0] - 3, 3), (Bytes{0x53, 0xB8, 0x81}));
}

TEST(TrackHeader, PictureSizeAndDurationComeFromTheSettings) {
  TrackSettings settings;
  settings.pixel_width = 1280;
  settings.pixel_height = 720;
  // A frame spans two ticks, so a 1/100 s tick gives 20 ms.
  settings.default_duration_ns = FrameDurationNs(1, 100);  // 50 fps
  Bytes tracks;
  ASSERT_TRUE(BuildTrackHeader(SetsOfSizes(10, 4, 12, 4), settings, tracks));
  // The last 36 bytes are Video then DefaultDuration; 0x0500 is 1280 and 0x02D0 is 720.
  EXPECT_EQ(Slice(tracks, tracks.size() - 36, 10),
            (Bytes{0xE0, 0x9A, 0xB0, 0x82, 0x05, 0x00, 0xBA, 0x82, 0x02, 0xD0}));
  EXPECT_EQ(Slice(tracks, tracks.size() - 4, 4), (Bytes{0x01, 0x31, 0x2D, 0x00}));  // 20 ms
}

// The SPS is in both records, so 8000 bytes push CodecPrivate past 16000, beyond 14 bits of size;
// 4000 stays within.
TEST(TrackHeader, RecordTooLargeForTwoByteSizesFails) {
  Bytes tracks;
  EXPECT_TRUE(BuildTrackHeader(SetsOfSizes(4000, 4, 100, 4), TrackSettings{}, tracks));
  EXPECT_FALSE(BuildTrackHeader(SetsOfSizes(8000, 4, 100, 4), TrackSettings{}, tracks));
}

TEST(TrackHeader, FrameDurationFromTheTiming) {
  // Two ticks: 2 * 1001 / 48000 s = 41708333.3 ns; 2 * 1001 / 60000 s = 33366666.7 ns rounds up to
  // 33366667.
  EXPECT_EQ(FrameDurationNs(1001, 48000), 41708333u);
  EXPECT_EQ(FrameDurationNs(1001, 60000), 33366667u);
  EXPECT_EQ(FrameDurationNs(1, 50), 40000000u);
  // A zero numerator or denominator falls back to the default; so does a tick of 4294967295
  // seconds.
  EXPECT_EQ(FrameDurationNs(0, 48000), kDefaultFrameDurationNs);
  EXPECT_EQ(FrameDurationNs(1001, 0), kDefaultFrameDurationNs);
  EXPECT_EQ(FrameDurationNs(4294967295u, 1), kDefaultFrameDurationNs);
}

}  // namespace
}  // namespace tandrel
