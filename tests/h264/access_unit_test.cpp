#include "h264/access_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <vector>

#include "h264/bit_writer.h"
#include "input/test_input.h"
#include "support/annex_b_stream.h"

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

// The units of an access unit, each behind its 4-byte length.
Bytes Kept(const std::vector<Bytes>& units) {
  Bytes kept;
  for (const Bytes& unit : units) {
    kept.insert(kept.end(), {0, 0, 0, static_cast<uint8_t>(unit.size())});
    kept.insert(kept.end(), unit.begin(), unit.end());
  }
  return kept;
}

// The payload of the access unit's block, read from its pieces where they lie:
// the reader's window, or the copies of units a window load would have cut.
Bytes Collected(const ViewStream& view) {
  std::vector<std::span<const uint8_t>> pieces;
  AppendUnitPieces(view, pieces);
  Bytes bytes;
  for (const std::span<const uint8_t> piece : pieces)
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

size_t UnitsAside(const ViewStream& view) {
  size_t aside = 0;
  for (const KeptUnit& kept : view.unit.units) aside += kept.aside ? 1 : 0;
  return aside;
}

class View {
 public:
  explicit View(const Bytes& bytes, size_t read_size = kReadSize, bool dependent = false,
                bool mapped = false)
      : file_(test::FileWith(bytes)) {
    stream.dependent = dependent;
    InitNalReader(stream.reader, file_, read_size);
    if (mapped) (void)MapNalReader(stream.reader);
  }
  ~View() { std::fclose(file_); }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  ViewStream stream;

 private:
  std::FILE* file_;
};

TEST(BaseAccessUnits, EndAtTheDelimiterAfterASliceAndKeepTheFirstParameterSets) {
  const Bytes second_b_slice = {0x01, 0x47, 0x80};  // first_mb_in_slice 1, slice_type 6
  View view(
      test::AnnexBStream({kSps, kAudI, kPps, kOtherPps, kIdr, kAudP, kSps, kB, second_b_slice}));
  ViewStream& v = view.stream;
  ASSERT_TRUE(CollectAccessUnit(v));
  // Units before the first delimiter belong to the first access unit.
  EXPECT_EQ(Collected(v), Kept({kSps, kPps, kOtherPps, kIdr}));
  EXPECT_EQ(v.unit.delimiter_byte, 0x10);
  EXPECT_TRUE(v.unit.reference);
  EXPECT_EQ(v.unit.first_sps_parsed, SpsParseResult::Ok);
  EXPECT_EQ(v.sps_info.pic_width_in_mbs_minus1, 19u);

  ASSERT_TRUE(CollectAccessUnit(v));
  EXPECT_EQ(Collected(v), Kept({kSps, kB, second_b_slice}));
  EXPECT_EQ(v.unit.delimiter_byte, 0x30);
  EXPECT_EQ(v.unit.slices, 2u);
  EXPECT_FALSE(v.unit.all_intra);
  EXPECT_FALSE(v.unit.first_sps_parsed);  // only the first SPS is parsed
  EXPECT_TRUE(IsExhausted(v.reader));
  EXPECT_EQ(v.first_sps, kSps);
  EXPECT_EQ(v.first_pps, kPps);
}

TEST(BaseAccessUnits, NonReferencePictureAndSecondDelimiterBeforeTheSlices) {
  View view(test::AnnexBStream({kAudP, kAudI, kB}));
  ASSERT_TRUE(CollectAccessUnit(view.stream));
  EXPECT_EQ(view.stream.unit.delimiter_byte, 0x30);  // the first delimiter counts
  EXPECT_FALSE(view.stream.unit.reference);
  EXPECT_EQ(Collected(view.stream), Kept({kB}));
}

// An end-of-sequence unit is left out of the blocks and ends nothing, however
// the loads of the reader fall around it.
TEST(BaseAccessUnits, EndOfSequenceIsLeftOutWhereverTheLoadsFall) {
  const Bytes stream =
      test::AnnexBStream({kAudI, kIdr, kEndOfSequence, kAudP, kP, kEndOfSequence, kAudP, kB});
  for (size_t read_size : {17u, 20u, 24u, 31u, 40u, 4096u}) {
    View view(stream, read_size);
    std::vector<Bytes> units;
    while (!IsExhausted(view.stream.reader)) {
      ASSERT_TRUE(CollectAccessUnit(view.stream));
      units.push_back(Collected(view.stream));
    }
    EXPECT_EQ(units, (std::vector<Bytes>{Kept({kIdr}), Kept({kP}), Kept({kB})}))
        << "read size " << read_size;
  }
}

TEST(BaseAccessUnits, PictureTimingIsReadWithTheFirstSps) {
  // x264's SPS with NAL HRD: 10-bit cpb_removal_delay, 7-bit dpb_output_delay.
  View view(test::AnnexBStream({kAudI, {0x06, 0x01, 0x03, 0x00, 0x41, 0x00, 0x80}, kIdr}));
  view.stream.sps_info.nal_hrd_parameters_present_flag = 1;
  view.stream.sps_info.cpb_removal_delay_length_minus1 = 9;
  view.stream.sps_info.dpb_output_delay_length_minus1 = 6;
  ASSERT_TRUE(CollectAccessUnit(view.stream));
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
       {ErrorCase{"dependent delimiter", test::AnnexBStream({kAudI, kIdr, kDepAud}),
                  ViewError::WrongView, Kept({kIdr})},
        ErrorCase{"reserved type", test::AnnexBStream({kAudI, kSps, {0x70, 0x9A}}),
                  ViewError::UnknownNal, Kept({kSps})},
        ErrorCase{"data partition",
                  test::AnnexBStream({kAudI, {0x22, 0x9A}}),
                  ViewError::UnsupportedNal,
                  {}}}) {
    View view(c.stream);
    EXPECT_FALSE(CollectAccessUnit(view.stream)) << c.name;
    EXPECT_EQ(view.stream.error, c.error) << c.name;
    EXPECT_EQ(Collected(view.stream), c.kept) << c.name;
  }
  View view(test::AnnexBStream({{0x70, 0x9A}}));
  EXPECT_FALSE(CollectAccessUnit(view.stream));
  EXPECT_EQ(view.stream.error_header_byte, 0x70);
}

// The units of an access unit stay where the reader read them until the
// next access unit is collected; a window load in the middle of an access
// unit, or to find where the next one begins, would move them, and the ones
// kept before it are copied aside. Whatever the loads, the block's payload is
// the same, and a load that falls in no access unit copies nothing. A mapped
// window is unmapped at a load: a unit read from it afterwards would fault.
TEST(BaseAccessUnits, UnitsCutByAWindowLoadAreCopiedAside) {
  const Bytes slice_i = {0x65, 0x88, 0x84, 0x10, 0x20, 0x30, 0x40};
  const Bytes slice_p = {0x41, 0x9A, 0x02, 0x50, 0x60, 0x70};
  const Bytes stream = test::AnnexBStream({kAudI, kSps, kPps, slice_i, kAudP, slice_p, kAudP, kB});
  const std::vector<Bytes> expected = {Kept({kSps, kPps, slice_i}), Kept({slice_p}), Kept({kB})};
  struct Case {
    size_t read_size;
    bool some_aside;  // a load falls inside an access unit's kept units
  };
  for (const bool mapped : {false, true}) {
    for (const Case& c : {Case{20, true}, Case{24, true}, Case{29, true}, Case{37, true},
                          Case{45, true}, Case{4096, false}}) {
      View view(stream, c.read_size, false, mapped);
      std::vector<Bytes> blocks;
      size_t aside = 0;
      while (!IsExhausted(view.stream.reader)) {
        ASSERT_TRUE(CollectAccessUnit(view.stream));
        blocks.push_back(Collected(view.stream));
        Bytes copied;
        AppendUnitBytes(view.stream, copied);
        EXPECT_EQ(copied, blocks.back()) << "read size " << c.read_size;
        aside += UnitsAside(view.stream);
      }
      EXPECT_EQ(blocks, expected) << "read size " << c.read_size;
      EXPECT_EQ(aside > 0, c.some_aside) << "read size " << c.read_size;
    }
  }
}

TEST(BaseAccessUnits, AccessUnitLargerThanABlockIsRefused) {
  View view(test::AnnexBStream({kAudI, Bytes(100, 0x65), Bytes(100, 0x41)}));
  view.stream.max_access_unit_bytes = 150;
  EXPECT_FALSE(CollectAccessUnit(view.stream));
  EXPECT_EQ(view.stream.error, ViewError::AccessUnitTooLarge);
}

// Without delimiters an access unit ends at the first SEI or parameter set
// after its slices, or at a slice that begins a new picture; with these
// units' missing parameter sets, one that starts at the first macroblock.
TEST(BaseAccessUnits, WithoutDelimitersTheUnitsThemselvesTellWhereAccessUnitsBegin) {
  const Bytes sei = {0x06, 0x01, 0x01, 0x80};
  const Bytes second_slice = {0x41, 0x5C, 0x80};  // first_mb_in_slice 1
  View view(
      test::AnnexBStream({kSps, kPps, kIdr, second_slice, sei, kP, kB, kEndOfSequence, kFiller}));
  std::vector<Bytes> units;
  while (!IsExhausted(view.stream.reader)) {
    ASSERT_TRUE(CollectAccessUnit(view.stream));
    units.push_back(Collected(view.stream));
  }
  EXPECT_EQ(units, (std::vector<Bytes>{Kept({kSps, kPps, kIdr, second_slice}), Kept({sei, kP}),
                                       Kept({kB})}));
}

// A parameter set and a picture coded as two fields: its first field is refused.
TEST(BaseAccessUnits, FieldPicturesAreRefused) {
  test::BitWriter sps;
  sps.U(0x67, 8).U(77, 8).U(0, 8).U(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).Flag(false);
  sps.Ue(0).Ue(0).Flag(false).Flag(false).Flag(true).Flag(false).Flag(false).TrailingBits();
  test::BitWriter pps;
  pps.U(0x68, 8).Ue(0).Ue(0).Flag(false).Flag(false).Ue(0).Ue(0).Ue(0).Flag(false).U(0, 2);
  pps.Se(0).Se(0).Se(0).Flag(true).Flag(false).Flag(false).TrailingBits();
  test::BitWriter field;
  field.U(0x65, 8).Ue(0).Ue(7).Ue(0).U(0, 4).Flag(true).Flag(false).Ue(0);
  field.Flag(false).Flag(false).Se(0).Ue(1).TrailingBits();
  View view(test::AnnexBStream({test::AddEmulationPrevention(sps.Rbsp()),
                                test::AddEmulationPrevention(pps.Rbsp()),
                                test::AddEmulationPrevention(field.Rbsp())}));
  EXPECT_FALSE(CollectAccessUnit(view.stream));
  EXPECT_EQ(view.stream.error, ViewError::FieldPicture);
}

TEST(DependentAccessUnits, OpenAtTheirDelimiterAndEndAtTheNext) {
  View view(test::AnnexBStream({kDepAud, kSubsetSps, kPps, kExtRef, kDepAud, kExt, kFiller}),
            kReadSize, true);
  ViewStream& v = view.stream;
  ASSERT_TRUE(CollectAccessUnit(v));
  EXPECT_EQ(Collected(v), Kept({kSubsetSps, kPps, kExtRef}));
  EXPECT_TRUE(v.unit.reference);
  EXPECT_EQ(v.first_sps, kSubsetSps);
  EXPECT_EQ(v.first_pps, kPps);
  ASSERT_TRUE(CollectAccessUnit(v));
  EXPECT_EQ(Collected(v), Kept({kExt}));
  EXPECT_FALSE(v.unit.reference);
  ASSERT_TRUE(CollectAccessUnit(v));  // the filler alone: nothing to show
  EXPECT_TRUE(v.unit.units.empty());
}

TEST(DependentAccessUnits, BaseDelimiterMeansTheFileIsNotADependentView) {
  View view(test::AnnexBStream({kDepAud, kExt, kAudI}), kReadSize, true);
  EXPECT_FALSE(CollectAccessUnit(view.stream));
  EXPECT_EQ(view.stream.error, ViewError::WrongView);
  EXPECT_EQ(Collected(view.stream), Kept({kExt}));
}

}  // namespace
}  // namespace tandrel
