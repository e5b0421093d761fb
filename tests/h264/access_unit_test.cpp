#include "h264/access_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "input/test_input.h"

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Parameter sets of the 320x240 reference-encoder pair.
const Bytes kSps = {0x67, 0x64, 0x00, 0x29, 0xac, 0xdb, 0x05, 0x07, 0xe8,
                    0x40, 0x00, 0x00, 0xfa, 0x40, 0x00, 0x2e, 0xe0, 0x25};
const Bytes kPps = {0x68, 0xea, 0x43, 0x8b};
const Bytes kOtherPps = {0x68, 0x5a, 0x95, 0xe2, 0xc0};
const Bytes kSubsetSps = {0x6f, 0x80, 0x00, 0x29, 0xac, 0xdb, 0x05, 0x07, 0xe8, 0x40, 0x00, 0x00,
                          0xfa, 0x40, 0x00, 0x2e, 0xe0, 0x25, 0x54, 0xaa, 0xab, 0x29, 0x8f, 0x8e};
const Bytes kAudI = {0x09, 0x10}, kAudP = {0x09, 0x30}, kDepAud = {0x18, 0x10};
const Bytes kIdr = {0x65, 0x88, 0x84}, kP = {0x41, 0x9A, 0x02}, kB = {0x01, 0x9E, 0x04};
const Bytes kExt = {0x14, 0x80, 0x11}, kExtRef = {0x74, 0x80, 0x12};
const Bytes kEndOfSequence = {0x0A}, kFiller = {0x0C, 0xFF, 0xFF};

Bytes Stream(const std::vector<Bytes>& units) {
  Bytes stream;
  for (const Bytes& unit : units) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  return stream;
}

// The units of an access unit, each behind its 4-byte length.
Bytes Kept(const std::vector<Bytes>& units) {
  Bytes kept;
  for (const Bytes& unit : units) {
    kept.insert(kept.end(), {0, 0, 0, static_cast<uint8_t>(unit.size())});
    kept.insert(kept.end(), unit.begin(), unit.end());
  }
  return kept;
}

class View {
 public:
  explicit View(const Bytes& bytes, size_t read_size = kReadSize)
      : file_(test::FileWith(bytes)) {
    InitNalReader(stream.reader, file_, read_size);
  }
  ~View() { std::fclose(file_); }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  ViewStream stream;

 private:
  std::FILE* file_;
};

TEST(BaseAccessUnits, EndAtTheDelimiterAfterASliceAndKeepTheFirstParameterSets) {
  View view(Stream({kSps, kAudI, kPps, kOtherPps, kIdr, kAudP, kSps, kB, kP}));
  ViewStream& v = view.stream;
  ASSERT_TRUE(CollectBaseAccessUnit(v));
  // Units before the first delimiter belong to the first access unit.
  EXPECT_EQ(v.unit.units, Kept({kSps, kPps, kOtherPps, kIdr}));
  EXPECT_EQ(v.unit.delimiter_byte, 0x10);
  EXPECT_TRUE(v.unit.reference);
  EXPECT_EQ(v.unit.first_sps_parsed, SpsParseResult::Ok);
  EXPECT_EQ(v.sps_info.pic_width_in_mbs_minus1, 19u);

  ASSERT_TRUE(CollectBaseAccessUnit(v));
  EXPECT_EQ(v.unit.units, Kept({kSps, kB, kP}));
  EXPECT_EQ(v.unit.delimiter_byte, 0x30);
  EXPECT_FALSE(v.unit.first_sps_parsed);  // only the first SPS is parsed
  EXPECT_TRUE(IsExhausted(v.reader));
  EXPECT_EQ(v.first_sps, kSps);
  EXPECT_EQ(v.first_pps, kPps);
}

TEST(BaseAccessUnits, NonReferencePictureAndSecondDelimiterBeforeTheSlices) {
  View view(Stream({kAudP, kAudI, kB}));
  ASSERT_TRUE(CollectBaseAccessUnit(view.stream));
  EXPECT_EQ(view.stream.unit.delimiter_byte, 0x30);  // the first delimiter counts
  EXPECT_FALSE(view.stream.unit.reference);
  EXPECT_EQ(view.stream.unit.units, Kept({kB}));
}

// An end-of-sequence unit is left out of the blocks and ends nothing, however
// the loads of the reader fall around it.
TEST(BaseAccessUnits, EndOfSequenceIsLeftOutWhereverTheLoadsFall) {
  const Bytes stream = Stream({kAudI, kIdr, kEndOfSequence, kAudP, kP, kEndOfSequence, kAudP, kB});
  for (size_t read_size : {17u, 20u, 24u, 31u, 40u, 4096u}) {
    View view(stream, read_size);
    std::vector<Bytes> units;
    while (!IsExhausted(view.stream.reader)) {
      ASSERT_TRUE(CollectBaseAccessUnit(view.stream));
      units.push_back(view.stream.unit.units);
    }
    EXPECT_EQ(units, (std::vector<Bytes>{Kept({kIdr}), Kept({kP}), Kept({kB})}))
        << "read size " << read_size;
  }
}

TEST(BaseAccessUnits, PictureTimingIsReadWithTheFirstSps) {
  // x264's SPS with NAL HRD: 10-bit cpb_removal_delay, 7-bit dpb_output_delay.
  View view(Stream({kAudI, {0x06, 0x01, 0x03, 0x00, 0x41, 0x00, 0x80}, kIdr}));
  view.stream.sps_info.nal_hrd_parameters_present_flag = 1;
  view.stream.sps_info.cpb_removal_delay_length_minus1 = 9;
  view.stream.sps_info.dpb_output_delay_length_minus1 = 6;
  ASSERT_TRUE(CollectBaseAccessUnit(view.stream));
  ASSERT_TRUE(view.stream.unit.timing);
  EXPECT_TRUE(view.stream.unit.timing->delays_present);
  EXPECT_EQ(view.stream.unit.timing->dpb_output_delay, 2u);
  EXPECT_EQ(view.stream.unit.first_dpb_output_delay, 2u);
  EXPECT_FALSE(view.stream.unit.timing->after_first_sps);
}

struct ErrorCase {
  const char* name;
  Bytes stream;
  ViewError error;
  Bytes kept;  // what the access unit holds when the error stops it
};

TEST(BaseAccessUnits, ErrorsStopTheAccessUnitAndKeepWhatCameBefore) {
  for (const ErrorCase& c :
       {ErrorCase{"dependent delimiter", Stream({kAudI, kIdr, kDepAud}), ViewError::WrongView,
                  Kept({kIdr})},
        ErrorCase{"unknown unit", Stream({kAudI, kSps, {0x61, 0x9A}}), ViewError::UnknownNal,
                  Kept({kSps})}}) {
    View view(c.stream);
    EXPECT_FALSE(CollectBaseAccessUnit(view.stream)) << c.name;
    EXPECT_EQ(view.stream.error, c.error) << c.name;
    EXPECT_EQ(view.stream.unit.units, c.kept) << c.name;
  }
  View view(Stream({{0x61, 0x9A}}));
  EXPECT_FALSE(CollectBaseAccessUnit(view.stream));
  EXPECT_EQ(view.stream.error_header_byte, 0x61);
}

TEST(BaseAccessUnits, AccessUnitLargerThanABlockIsRefused) {
  View view(Stream({kAudI, Bytes(100, 0x65), Bytes(100, 0x41)}));
  view.stream.max_access_unit_bytes = 150;
  EXPECT_FALSE(CollectBaseAccessUnit(view.stream));
  EXPECT_EQ(view.stream.error, ViewError::AccessUnitTooLarge);
}

TEST(DependentAccessUnits, OpenAfterABasePictureAndEndAtTheNextDelimiter) {
  View view(Stream({kDepAud, kSubsetSps, kPps, kExtRef, kDepAud, kExt, kFiller}));
  ViewStream& v = view.stream;
  const BasePairing picture{true, true, false};
  ASSERT_EQ(CollectDependentAccessUnit(v, picture), DependentEnd::Collected);
  EXPECT_EQ(v.unit.units, Kept({kSubsetSps, kPps, kExtRef}));
  EXPECT_TRUE(v.unit.reference);
  EXPECT_EQ(v.first_sps, kSubsetSps);
  EXPECT_EQ(v.first_pps, kPps);
  // Without a base picture the waiting delimiter ends the unit at once.
  ASSERT_EQ(CollectDependentAccessUnit(v, BasePairing{false, true, false}),
            DependentEnd::Collected);
  EXPECT_TRUE(v.unit.units.empty());
  ASSERT_EQ(CollectDependentAccessUnit(v, picture), DependentEnd::Collected);
  EXPECT_EQ(v.unit.units, Kept({kExt}));
  EXPECT_FALSE(v.unit.reference);
}

TEST(DependentAccessUnits, AccessUnitsLeftAfterTheBaseViewAreASurplus) {
  View view(Stream({kDepAud, kExt, kDepAud, kExt}));
  ASSERT_EQ(CollectDependentAccessUnit(view.stream, {true, true, false}), DependentEnd::Collected);
  EXPECT_EQ(CollectDependentAccessUnit(view.stream, {false, false, true}), DependentEnd::Surplus);
}

TEST(DependentAccessUnits, BaseDelimiterMeansTheFileIsNotADependentView) {
  View view(Stream({kDepAud, kExt, kAudI}));
  EXPECT_EQ(CollectDependentAccessUnit(view.stream, {true, true, false}), DependentEnd::Failed);
  EXPECT_EQ(view.stream.error, ViewError::WrongView);
}

}  // namespace
}  // namespace tandrel
