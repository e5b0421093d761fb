#include "h264/slice_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "h264/rbsp_bits.h"
#include "parameter_set_syntax.h"
#include "sample_views.h"
#include "support/annex_b_oracle.h"
#include "support/file_bytes.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::BitWriter;
using test::PpsSyntax;
using test::SpsSyntax;

bool IsSlice(uint8_t type) {
  return type == test::kNalSlice || type == test::kNalIdrSlice || type == test::kNalSliceExtension;
}

// The dependent view of x264_360p is made of the base view's slices with the
// type changed to 20 and no nal_unit_header_mvc_extension: its first bit reads
// as svc_extension_flag 1, a form that is not MVC.
bool HoldsMvcSliceHeaders(const fs::path& view) { return view.filename() != "x264_360p.mvc"; }

// Reads what follows dec_ref_pic_marking in the slice header and checks it is
// in range, then, in CABAC slices, that cabac_alignment_one_bit fills the rest
// of the byte: a header read a few bits short or long rarely passes. (The
// samples have one slice group, so slice_group_change_cycle never occurs.)
bool RestOfHeaderFits(const test::Bytes& unit, const SliceHeader& header) {
  RbspBits bits = ExpandRbsp(unit);
  SkipBits(bits, static_cast<uint32_t>(header.parsed_bits));
  const bool cabac = header.pps->entropy_coding_mode_flag;
  if (cabac && !IsIntraSlice(header) && ReadUe(bits) > 2) return false;  // cabac_init_idc
  const int32_t slice_qp_delta = ReadSe(bits);
  if (slice_qp_delta < -51 || slice_qp_delta > 51) return false;
  const uint32_t slice_kind = header.slice_type % 5;
  if (slice_kind == 3) SkipBits(bits, 1);                       // sp_for_switch_flag
  if (slice_kind == 3 || slice_kind == 4) SkipExpGolomb(bits);  // slice_qs_delta
  if (header.pps->deblocking_filter_control_present_flag) {
    const uint32_t disable_deblocking_filter_idc = ReadUe(bits);
    if (disable_deblocking_filter_idc > 2) return false;
    if (disable_deblocking_filter_idc != 1) {
      const int32_t alpha = ReadSe(bits);
      const int32_t beta = ReadSe(bits);
      if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6) return false;
    }
  }
  while (cabac && BitPosition(bits) % 8 != 0) {
    if (ReadBits(bits, 1) != 1) return false;
  }
  return !Overrun(bits);
}

// The delimiters (type 9 in a base view, type 24 in a dependent view) open
// every access unit of the samples, and each access unit holds one picture of
// the view: a new picture begins exactly where a delimiter lies between two
// slices.
//
// x264_slices.264 is a base view without a dependent view (the end-to-end
// tests take pairs only) that codes each picture as several slices: two x264
// 0.164 runs over ffmpeg's testsrc2 at 176x144, joined. The first is MBAFF
// with B pyramids, four slices a picture and an IDR every six (--slices 4
// --aud --tff --bframes 2 --b-pyramid normal --ref 3 --keyint 6 --min-keyint 6
// --crf 32), the second a fade-in with weighted P slices, three slices a
// picture (--slices 3 --aud --bframes 3 --b-pyramid normal --weightp 2 --ref 4
// --crf 32).
TEST(SliceHeaderTest, SampleSlicesReadAndPicturesBeginAtTheDelimiters) {
  const std::vector<fs::path> views = test::SampleViews();
  ASSERT_FALSE(views.empty()) << TANDREL_TEST_DATA;
  size_t same_picture_pairs = 0;
  for (const fs::path& view : views) {
    SCOPED_TRACE(view.filename().string());
    const uint8_t delimiter =
        view.extension() == ".mvc" ? test::kNalDependentDelimiter : test::kNalAccessUnitDelimiter;
    const bool readable = HoldsMvcSliceHeaders(view);
    auto tables = std::make_unique<ParameterSetTables>();
    std::optional<SliceHeader> previous;
    bool delimiter_since_previous = false;
    size_t slices = 0;
    size_t pictures = 0;
    for (const test::Bytes& unit : test::SplitNalUnits(test::ReadFileBytes(view))) {
      const uint8_t type = test::NalUnitType(unit);
      if (type == test::kNalSps || type == test::kNalSubsetSps) {
        ASSERT_TRUE(TakeSps(unit, *tables));
      } else if (type == test::kNalPps) {
        ASSERT_TRUE(TakePps(unit, *tables));
      } else if (type == delimiter) {
        delimiter_since_previous = true;
      } else if (IsSlice(type)) {
        SCOPED_TRACE("slice " + std::to_string(slices));
        ++slices;
        SliceHeader header;
        const SliceParse result = ParseSliceHeader(unit, *tables, header);
        if (!readable) {
          EXPECT_EQ(result, SliceParse::Unreadable);
          continue;
        }
        ASSERT_EQ(result, SliceParse::Ok);
        EXPECT_TRUE(RestOfHeaderFits(unit, header));
        if (previous) {
          const bool begins = BeginsNewPicture(*previous, header);
          EXPECT_EQ(begins, delimiter_since_previous);
          if (!begins) ++same_picture_pairs;
        }
        if (!previous || delimiter_since_previous) ++pictures;
        previous = header;
        delimiter_since_previous = false;
      }
    }
    EXPECT_GT(slices, 0u);
    if (readable) {
      EXPECT_GT(pictures, 1u);
    }
  }
  EXPECT_GT(same_picture_pairs, 0u);
}

struct Modification {
  uint64_t idc = 0;
  uint64_t value = 0;  // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
};

struct Weights {
  std::optional<std::array<int64_t, 2>> luma{};    // weight, offset
  std::optional<std::array<int64_t, 4>> chroma{};  // Cb weight, offset, Cr weight, offset
};

struct MemoryOperation {
  uint64_t operation = 0;
  uint64_t first = 0;
  uint64_t second = 0;  // long_term_frame_idx of operation 3
};

// The syntax of a slice header up to dec_ref_pic_marking. The writer writes
// what the SPS, the PPS and the slice type call for, as given.
struct SliceSyntax {
  uint8_t forbidden_zero_bit = 0;
  uint32_t nal_ref_idc = 2;
  uint32_t nal_unit_type = 1;
  bool svc_extension_flag = false;  // type 20 only, like the three below
  bool non_idr_flag = true;
  uint32_t view_id = 1;
  bool anchor_pic_flag = false;
  uint64_t first_mb_in_slice = 0;
  uint64_t slice_type = 5;
  uint64_t pic_parameter_set_id = 0;
  uint32_t colour_plane_id = 0;
  uint32_t frame_num = 0;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  uint64_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int64_t delta_pic_order_cnt_bottom = 0;
  std::array<int64_t, 2> delta_pic_order_cnt{};
  uint64_t redundant_pic_cnt = 0;
  std::optional<std::array<uint64_t, 2>> num_ref_idx_active_minus1{};  // the override
  std::vector<Modification> l0_modifications{};                        // the ending 3 is added
  std::vector<Modification> l1_modifications{};
  uint64_t luma_log2_weight_denom = 5;
  uint64_t chroma_log2_weight_denom = 3;
  std::vector<Weights> l0_weights{};
  std::vector<Weights> l1_weights{};
  std::optional<std::vector<MemoryOperation>> memory_operations{};  // the ending 0 is added
};

uint32_t SliceKind(const SliceSyntax& s) { return static_cast<uint32_t>(s.slice_type % 5); }

bool IdrPicFlag(const SliceSyntax& s) {
  return s.nal_unit_type == 20 ? !s.non_idr_flag : s.nal_unit_type == 5;
}

bool SeparatePlanes(const SpsSyntax& sps) {
  return test::HasChromaSyntax(sps.profile_idc) && sps.chroma_format_idc == 3 &&
         sps.separate_colour_plane;
}

bool HasChromaWeights(const SpsSyntax& sps) {
  if (!test::HasChromaSyntax(sps.profile_idc)) return true;  // 4:2:0
  return sps.chroma_format_idc != 0 && !SeparatePlanes(sps);
}

bool BottomFieldPocFields(const SliceSyntax& s, const PpsSyntax& pps) {
  return pps.bottom_field_pic_order_in_frame_present && !s.field_pic_flag;
}

void WriteModifications(BitWriter& w, const std::vector<Modification>& list) {
  w.Flag(!list.empty());
  if (list.empty()) return;
  for (const Modification& m : list) {
    w.Ue(m.idc);
    if (m.idc != 3) w.Ue(m.value);
  }
  w.Ue(3);
}

void WriteWeights(BitWriter& w, const std::vector<Weights>& list, bool chroma) {
  for (const Weights& entry : list) {
    w.Flag(entry.luma.has_value());
    if (entry.luma) w.Se((*entry.luma)[0]).Se((*entry.luma)[1]);
    if (!chroma) continue;
    w.Flag(entry.chroma.has_value());
    if (entry.chroma) {
      for (const int64_t v : *entry.chroma) w.Se(v);
    }
  }
}

BitWriter WriteSliceHeader(const SliceSyntax& s, const SpsSyntax& sps, const PpsSyntax& pps) {
  BitWriter w;
  w.U(s.forbidden_zero_bit, 1).U(s.nal_ref_idc, 2).U(s.nal_unit_type, 5);
  if (s.nal_unit_type == 20) {
    w.Flag(s.svc_extension_flag).Flag(s.non_idr_flag).U(5, 6).U(s.view_id, 10).U(0, 3);
    w.Flag(s.anchor_pic_flag).Flag(true).Flag(true);  // inter_view_flag, reserved_one_bit
  }
  w.Ue(s.first_mb_in_slice).Ue(s.slice_type).Ue(s.pic_parameter_set_id);
  if (SeparatePlanes(sps)) w.U(s.colour_plane_id, 2);
  w.U(s.frame_num, static_cast<int>(sps.log2_max_frame_num_minus4 + 4));
  if (!sps.frame_mbs_only) {
    w.Flag(s.field_pic_flag);
    if (s.field_pic_flag) w.Flag(s.bottom_field_flag);
  }
  if (IdrPicFlag(s)) w.Ue(s.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) {
    w.U(s.pic_order_cnt_lsb, static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
    if (BottomFieldPocFields(s, pps)) w.Se(s.delta_pic_order_cnt_bottom);
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
    w.Se(s.delta_pic_order_cnt[0]);
    if (BottomFieldPocFields(s, pps)) w.Se(s.delta_pic_order_cnt[1]);
  }
  if (pps.redundant_pic_cnt_present) w.Ue(s.redundant_pic_cnt);
  const uint32_t kind = SliceKind(s);  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  if (kind == 1) w.Flag(true);         // direct_spatial_mv_pred_flag
  if (kind == 0 || kind == 1 || kind == 3) {
    w.Flag(s.num_ref_idx_active_minus1.has_value());
    if (s.num_ref_idx_active_minus1) {
      w.Ue((*s.num_ref_idx_active_minus1)[0]);
      if (kind == 1) w.Ue((*s.num_ref_idx_active_minus1)[1]);
    }
  }
  if (kind != 2 && kind != 4) WriteModifications(w, s.l0_modifications);
  if (kind == 1) WriteModifications(w, s.l1_modifications);
  if ((pps.weighted_pred && (kind == 0 || kind == 3)) ||
      (pps.weighted_bipred_idc == 1 && kind == 1)) {
    w.Ue(s.luma_log2_weight_denom);
    if (HasChromaWeights(sps)) w.Ue(s.chroma_log2_weight_denom);
    WriteWeights(w, s.l0_weights, HasChromaWeights(sps));
    if (kind == 1) WriteWeights(w, s.l1_weights, HasChromaWeights(sps));
  }
  if (s.nal_ref_idc != 0) {
    if (IdrPicFlag(s)) {
      w.Flag(false).Flag(true);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else {
      w.Flag(s.memory_operations.has_value());
      if (s.memory_operations) {
        for (const MemoryOperation& op : *s.memory_operations) {
          w.Ue(op.operation);
          if (op.operation != 5) w.Ue(op.first);
          if (op.operation == 3) w.Ue(op.second);
        }
        w.Ue(0);
      }
    }
  }
  return w;
}

// A whole unit: the header, then bytes standing in for the slice data.
std::vector<uint8_t> SliceUnit(const BitWriter& header) {
  BitWriter w = header;
  w.ByteAlignWithZeros();
  for (int i = 0; i < 40; ++i) w.U(0xE5, 8);
  return w.TrailingBits().Unit();
}

struct SliceCase {
  std::string name;
  SpsSyntax sps;
  PpsSyntax pps;
  SliceSyntax slice;
};

// Tables holding the case's SPS (or subset SPS) and PPS.
std::unique_ptr<ParameterSetTables> TablesFor(const SliceCase& c) {
  auto tables = std::make_unique<ParameterSetTables>();
  EXPECT_TRUE(TakeSps(test::WriteSps(c.sps), *tables));
  EXPECT_TRUE(TakePps(test::WritePps(c.pps), *tables));
  return tables;
}

const SpsSyntax kSubsetSps{.header = 0x6F, .profile_idc = 128};
const std::vector<Weights> kThreeWeights = {
    {.luma = std::array<int64_t, 2>{40, -3}, .chroma = std::array<int64_t, 4>{8, 1, -8, -1}},
    {},
    {.chroma = std::array<int64_t, 4>{127, -128, 0, 127}},
};

std::vector<SliceCase> GoodSliceCases() {
  std::vector<Weights> thirty_two(32);
  thirty_two[31].luma = std::array<int64_t, 2>{-2, 7};
  std::vector<MemoryOperation> sixty_six(65, MemoryOperation{.operation = 1, .first = 2});
  sixty_six.push_back({.operation = 5});
  return {
      {"IDR I slice: idr_pic_id, lsb and bottom delta",
       {},
       {.bottom_field_pic_order_in_frame_present = true},
       {.nal_ref_idc = 3,
        .nal_unit_type = 5,
        .first_mb_in_slice = 396,
        .slice_type = 7,
        .idr_pic_id = 65535,
        .pic_order_cnt_lsb = 37,
        .delta_pic_order_cnt_bottom = -3}},
      {"P slice: override, every modification, weights with chroma, every operation",
       {.log2_max_frame_num_minus4 = 12},
       {.pic_parameter_set_id = 5,
        .num_ref_idx_l0_default_active_minus1 = 5,
        .weighted_pred = true},
       {.slice_type = 0,
        .pic_parameter_set_id = 5,
        .frame_num = 65535,
        .num_ref_idx_active_minus1 = std::array<uint64_t, 2>{2, 0},
        .l0_modifications = {{0, 4}, {1, 0}, {2, 1}},
        .l0_weights = kThreeWeights,
        .memory_operations =
            std::vector<MemoryOperation>{
                {1, 3, 0}, {2, 0, 0}, {3, 1, 2}, {4, 1, 0}, {6, 0, 0}, {5, 0, 0}}}},
      {"P slice with the PPS's default count and no operations",
       {},
       {.num_ref_idx_l0_default_active_minus1 = 2, .weighted_pred = true},
       {.slice_type = 5, .l0_weights = kThreeWeights, .memory_operations = {}}},
      {"B slice in 4:0:0: explicit weights without chroma, non-reference",
       {.chroma_format_idc = 0},
       {.weighted_bipred_idc = 1},
       {.nal_ref_idc = 0,
        .slice_type = 1,
        .num_ref_idx_active_minus1 = std::array<uint64_t, 2>{1, 2},
        .l1_modifications = {{1, 2}, {0, 0}},
        .l0_weights = {{.luma = std::array<int64_t, 2>{1, 1}}, {}},
        .l1_weights = {{}, {.luma = std::array<int64_t, 2>{-128, 127}}, {}}}},
      {"B slice, implicit weights: no table",
       {},
       {.weighted_pred = true, .weighted_bipred_idc = 2},
       {.slice_type = 6, .l0_modifications = {{0, 1}}}},
      {"separate colour planes: colour_plane_id, no chroma weights",
       {.profile_idc = 244, .chroma_format_idc = 3, .separate_colour_plane = true},
       {.weighted_pred = true},
       {.slice_type = 0,
        .colour_plane_id = 2,
        .l0_weights = {{.luma = std::array<int64_t, 2>{3, 4}}}}},
      {"4:2:2 weights keep chroma",
       {.profile_idc = 122, .chroma_format_idc = 2},
       {.weighted_pred = true},
       {.slice_type = 3, .l0_weights = {kThreeWeights[0]}}},
      {"bottom field: no bottom delta",
       {.frame_mbs_only = false},
       {.bottom_field_pic_order_in_frame_present = true},
       {.frame_num = 9,
        .field_pic_flag = true,
        .bottom_field_flag = true,
        .pic_order_cnt_lsb = 63}},
      {"top field", {.frame_mbs_only = false}, {}, {.frame_num = 3, .field_pic_flag = true}},
      {"frame of a field-capable stream: bottom delta",
       {.frame_mbs_only = false},
       {.bottom_field_pic_order_in_frame_present = true},
       {.pic_order_cnt_lsb = 5, .delta_pic_order_cnt_bottom = 1}},
      {"pic_order_cnt_type 1: both deltas",
       {.pic_order_cnt_type = 1, .offset_for_ref_frame = {2}},
       {.bottom_field_pic_order_in_frame_present = true},
       {.slice_type = 2, .delta_pic_order_cnt = {-7, 2147483647}}},
      {"pic_order_cnt_type 1, always zero: no deltas",
       {.pic_order_cnt_type = 1, .delta_pic_order_always_zero = true},
       {.bottom_field_pic_order_in_frame_present = true},
       {.slice_type = 2}},
      {"pic_order_cnt_type 2: no picture order count fields",
       {.pic_order_cnt_type = 2},
       {.bottom_field_pic_order_in_frame_present = true},
       {.slice_type = 4, .frame_num = 7}},
      {"redundant_pic_cnt",
       {},
       {.redundant_pic_cnt_present = true},
       {.slice_type = 2, .redundant_pic_cnt = 127}},
      {"32 references in each list, 32 modifications",
       {},
       {.weighted_bipred_idc = 1},
       {.slice_type = 1,
        .num_ref_idx_active_minus1 = std::array<uint64_t, 2>{31, 31},
        .l0_modifications = std::vector<Modification>(32, {0, 0}),
        .l0_weights = thirty_two,
        .l1_weights = thirty_two}},
      {"66 memory management operations", {}, {}, {.memory_operations = sixty_six}},
      {"MVC IDR slice extension",
       kSubsetSps,
       {},
       {.nal_ref_idc = 3,
        .nal_unit_type = 20,
        .non_idr_flag = false,
        .view_id = 1023,
        .anchor_pic_flag = true,
        .slice_type = 2,
        .idr_pic_id = 4}},
      {"MVC P slice: inter-view modifications 4 and 5, operation 5",
       kSubsetSps,
       {.num_ref_idx_l0_default_active_minus1 = 2},
       {.nal_unit_type = 20,
        .slice_type = 5,
        .l0_modifications = {{4, 0}, {5, 2}, {0, 1}},
        .memory_operations = std::vector<MemoryOperation>{{5, 0, 0}}}},
      {"MVC B slice: both lists modified",
       kSubsetSps,
       {.weighted_bipred_idc = 1},
       {.nal_unit_type = 20,
        .slice_type = 1,
        .l0_modifications = {{5, 0}},
        .l1_modifications = {{4, 1}, {2, 0}},
        .l0_weights = {{}},
        .l1_weights = {{.luma = std::array<int64_t, 2>{9, 9}}}}},
  };
}

TEST(SliceHeaderTest, ReadsHandMadeHeadersToTheLastBit) {
  for (const SliceCase& c : GoodSliceCases()) {
    SCOPED_TRACE(c.name);
    const auto tables = TablesFor(c);
    const BitWriter written = WriteSliceHeader(c.slice, c.sps, c.pps);
    const std::vector<uint8_t> unit = SliceUnit(written);
    SliceHeader header;
    ASSERT_EQ(ParseSliceHeader(unit, *tables, header), SliceParse::Ok);

    const SliceSyntax& s = c.slice;
    const bool extension = s.nal_unit_type == 20;
    EXPECT_EQ(header.parsed_bits, written.BitCount());
    EXPECT_EQ(header.nal_ref_idc, s.nal_ref_idc);
    EXPECT_EQ(header.nal_unit_type, s.nal_unit_type);
    EXPECT_EQ(header.idr_pic_flag, IdrPicFlag(s));
    EXPECT_EQ(header.view_id, extension ? s.view_id : 0);
    EXPECT_EQ(header.first_mb_in_slice, s.first_mb_in_slice);
    EXPECT_EQ(header.slice_type, s.slice_type);
    EXPECT_EQ(header.pic_parameter_set_id, s.pic_parameter_set_id);
    EXPECT_EQ(header.frame_num, s.frame_num);
    EXPECT_EQ(header.field_pic_flag, s.field_pic_flag);
    EXPECT_EQ(header.bottom_field_flag, s.bottom_field_flag);
    EXPECT_EQ(header.idr_pic_id, IdrPicFlag(s) ? s.idr_pic_id : 0);
    const bool type0 = c.sps.pic_order_cnt_type == 0;
    const bool type1 = c.sps.pic_order_cnt_type == 1 && !c.sps.delta_pic_order_always_zero;
    const bool bottom = BottomFieldPocFields(s, c.pps);
    EXPECT_EQ(header.pic_order_cnt_type, c.sps.pic_order_cnt_type);
    EXPECT_EQ(header.pic_order_cnt_lsb, type0 ? s.pic_order_cnt_lsb : 0);
    EXPECT_EQ(header.delta_pic_order_cnt_bottom,
              type0 && bottom ? s.delta_pic_order_cnt_bottom : 0);
    EXPECT_EQ(header.delta_pic_order_cnt[0], type1 ? s.delta_pic_order_cnt[0] : 0);
    EXPECT_EQ(header.delta_pic_order_cnt[1], type1 && bottom ? s.delta_pic_order_cnt[1] : 0);
    EXPECT_EQ(header.redundant_pic_cnt, s.redundant_pic_cnt);
    bool operation_5 = false;
    for (const MemoryOperation& op : s.memory_operations.value_or(std::vector<MemoryOperation>{})) {
      operation_5 = operation_5 || op.operation == 5;
    }
    EXPECT_EQ(header.memory_management_control_operation_5, operation_5);
    EXPECT_EQ(header.sps, &(extension ? tables->subset_sps : tables->sps)[0]);
    EXPECT_EQ(header.pps, &tables->pps[s.pic_parameter_set_id]);

    // The whole header was needed: every cut that loses a bit of it fails, as
    // unreadable even where the cut leaves a PPS id that is not known.
    for (size_t length = 0; 8 * uint64_t{length} < written.BitCount(); ++length) {
      SliceHeader cut;
      ASSERT_EQ(ParseSliceHeader(std::span(unit).first(length), *tables, cut),
                SliceParse::Unreadable)
          << "cut to " << length << " bytes";
    }
  }
}

SliceCase Mutated(const std::string& name, const std::function<void(SliceCase&)>& change) {
  SliceCase c{name,
              {},
              {.weighted_pred = true, .redundant_pic_cnt_present = true},
              {.slice_type = 0, .l0_weights = {{}}, .memory_operations = {}}};
  change(c);
  return c;
}

TEST(SliceHeaderTest, RefusesValuesOutOfRange) {
  const SliceCase cases[] = {
      Mutated("forbidden_zero_bit", [](SliceCase& c) { c.slice.forbidden_zero_bit = 1; }),
      Mutated("an SEI unit", [](SliceCase& c) { c.slice.nal_unit_type = 6; }),
      Mutated("slice_type 10", [](SliceCase& c) { c.slice.slice_type = 10; }),
      Mutated("pic_parameter_set_id 256", [](SliceCase& c) { c.slice.pic_parameter_set_id = 256; }),
      Mutated("colour_plane_id 3",
              [](SliceCase& c) {
                c.sps = {.profile_idc = 244, .chroma_format_idc = 3, .separate_colour_plane = true};
                c.slice.colour_plane_id = 3;
              }),
      Mutated("idr_pic_id 65536",
              [](SliceCase& c) {
                c.slice.nal_unit_type = 5;
                c.slice.slice_type = 2;
                c.slice.idr_pic_id = 65536;
              }),
      Mutated("delta_pic_order_cnt_bottom -2^31",
              [](SliceCase& c) {
                c.pps.bottom_field_pic_order_in_frame_present = true;
                c.slice.delta_pic_order_cnt_bottom = -2147483648;
              }),
      Mutated("delta_pic_order_cnt[0] 2^31",
              [](SliceCase& c) {
                c.sps.pic_order_cnt_type = 1;
                c.slice.delta_pic_order_cnt[0] = 2147483648;
              }),
      Mutated("redundant_pic_cnt 128", [](SliceCase& c) { c.slice.redundant_pic_cnt = 128; }),
      Mutated("33 references",
              [](SliceCase& c) {
                c.slice.num_ref_idx_active_minus1 = std::array<uint64_t, 2>{32, 0};
                c.slice.l0_weights.resize(33);
              }),
      Mutated("33 references in list 1",
              [](SliceCase& c) {
                c.pps.weighted_pred = false;
                c.slice.slice_type = 1;
                c.slice.num_ref_idx_active_minus1 = std::array<uint64_t, 2>{0, 32};
              }),
      Mutated("modification 4 in a base-view slice",
              [](SliceCase& c) {
                c.slice.l0_modifications = {{4, 0}};
              }),
      Mutated("modification 6 in a slice extension",
              [](SliceCase& c) {
                c.sps = kSubsetSps;
                c.slice.nal_unit_type = 20;
                c.slice.l0_modifications = {{6, 0}};
              }),
      Mutated("33 modifications of a list",
              [](SliceCase& c) {
                c.slice.l0_modifications.resize(33, {0, 0});
              }),
      Mutated("luma_log2_weight_denom 8", [](SliceCase& c) { c.slice.luma_log2_weight_denom = 8; }),
      Mutated("chroma_log2_weight_denom 8",
              [](SliceCase& c) { c.slice.chroma_log2_weight_denom = 8; }),
      Mutated("memory_management_control_operation 7",
              [](SliceCase& c) {
                c.slice.memory_operations = std::vector<MemoryOperation>{{7, 0, 0}};
              }),
      Mutated("67 memory management operations",
              [](SliceCase& c) {
                c.slice.memory_operations = std::vector<MemoryOperation>(67, {1, 0, 0});
              }),
      Mutated("svc_extension_flag 1",
              [](SliceCase& c) {
                c.sps = kSubsetSps;
                c.slice.nal_unit_type = 20;
                c.slice.svc_extension_flag = true;
              }),
  };
  // The base case itself is read, so each refusal comes from its one change.
  const SliceCase base = Mutated("base", [](SliceCase&) {});
  SliceHeader header;
  ASSERT_EQ(ParseSliceHeader(SliceUnit(WriteSliceHeader(base.slice, base.sps, base.pps)),
                             *TablesFor(base), header),
            SliceParse::Ok);
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ParseSliceHeader(SliceUnit(WriteSliceHeader(c.slice, c.sps, c.pps)), *TablesFor(c), header),
        SliceParse::Unreadable);
  }
}

TEST(SliceHeaderTest, UnknownPpsOrSpsOfTheOtherKind) {
  const SliceCase base_view{"base view", {}, {}, {.slice_type = 2}};
  const SliceCase dependent_view{
      "dependent view", kSubsetSps, {}, {.nal_unit_type = 20, .slice_type = 2}};
  const auto base_tables = TablesFor(base_view);
  const auto dependent_tables = TablesFor(dependent_view);
  const std::vector<uint8_t> base_slice =
      SliceUnit(WriteSliceHeader(base_view.slice, base_view.sps, base_view.pps));
  const std::vector<uint8_t> extension_slice =
      SliceUnit(WriteSliceHeader(dependent_view.slice, dependent_view.sps, dependent_view.pps));
  SliceHeader header;
  ASSERT_EQ(ParseSliceHeader(base_slice, *base_tables, header), SliceParse::Ok);
  ASSERT_EQ(ParseSliceHeader(extension_slice, *dependent_tables, header), SliceParse::Ok);
  // PPS 0 is known in both tables, but names an SPS of the other kind.
  EXPECT_EQ(ParseSliceHeader(base_slice, *dependent_tables, header), SliceParse::UnknownPps);
  EXPECT_EQ(ParseSliceHeader(extension_slice, *base_tables, header), SliceParse::UnknownPps);

  SliceSyntax other_pps = base_view.slice;
  other_pps.pic_parameter_set_id = 9;
  EXPECT_EQ(ParseSliceHeader(SliceUnit(WriteSliceHeader(other_pps, base_view.sps, base_view.pps)),
                             *base_tables, header),
            SliceParse::UnknownPps);
}

TEST(SliceHeaderTest, ReadsOnlyTheFirstBytesOfTheUnit) {
  // Explicit weights for a growing number of references in both lists: the
  // header outgrows kSliceHeaderBytes on the way. The unit holds it whole
  // every time, but only headers within the first bytes are read.
  const SpsSyntax sps;
  const PpsSyntax pps{.weighted_bipred_idc = 1};
  const Weights weights{.luma = std::array<int64_t, 2>{100, -100},
                        .chroma = std::array<int64_t, 4>{-90, 90, 80, -80}};
  const auto tables = TablesFor({"", sps, pps, {}});
  size_t read = 0;
  size_t refused = 0;
  for (uint64_t refs = 1; refs <= 32; ++refs) {
    SCOPED_TRACE(refs);
    const SliceSyntax slice{
        .slice_type = 1,
        .num_ref_idx_active_minus1 = std::array<uint64_t, 2>{refs - 1, refs - 1},
        .l0_weights = std::vector<Weights>(refs, weights),
        .l1_weights = std::vector<Weights>(refs, weights)};
    BitWriter header = WriteSliceHeader(slice, sps, pps);
    const size_t header_bytes = header.ByteAlignWithZeros().Unit().size();
    SliceHeader parsed;
    const SliceParse result = ParseSliceHeader(SliceUnit(header), *tables, parsed);
    EXPECT_EQ(result, header_bytes <= kSliceHeaderBytes ? SliceParse::Ok : SliceParse::Unreadable);
    ++(result == SliceParse::Ok ? read : refused);
  }
  EXPECT_GT(read, 0u);
  EXPECT_GT(refused, 0u);
}

struct PictureCase {
  std::string name;
  std::function<void(SliceHeader& previous, SliceHeader& next)> change;
  bool begins;
};

TEST(SliceHeaderTest, BeginsNewPictureComparesTheFieldsThatTellPicturesApart) {
  const PictureCase cases[] = {
      {"another slice of the picture",
       [](SliceHeader&, SliceHeader& n) {
         n.first_mb_in_slice = 40;
         n.slice_type = 1;
       },
       false},
      {"frame_num", [](SliceHeader&, SliceHeader& n) { n.frame_num = 6; }, true},
      {"pic_parameter_set_id", [](SliceHeader&, SliceHeader& n) { n.pic_parameter_set_id = 2; },
       true},
      {"a field after a frame", [](SliceHeader&, SliceHeader& n) { n.field_pic_flag = true; },
       true},
      {"the bottom field after the top field",
       [](SliceHeader& p, SliceHeader& n) {
         p.field_pic_flag = n.field_pic_flag = true;
         n.bottom_field_flag = true;
       },
       true},
      {"two slices of one bottom field",
       [](SliceHeader& p, SliceHeader& n) {
         p.field_pic_flag = n.field_pic_flag = true;
         p.bottom_field_flag = n.bottom_field_flag = true;
       },
       false},
      {"nal_ref_idc 2 then 1", [](SliceHeader&, SliceHeader& n) { n.nal_ref_idc = 1; }, false},
      {"nal_ref_idc 2 then 0", [](SliceHeader&, SliceHeader& n) { n.nal_ref_idc = 0; }, true},
      {"nal_ref_idc 0 then 2", [](SliceHeader& p, SliceHeader&) { p.nal_ref_idc = 0; }, true},
      {"pic_order_cnt_lsb", [](SliceHeader&, SliceHeader& n) { n.pic_order_cnt_lsb = 12; }, true},
      {"delta_pic_order_cnt_bottom",
       [](SliceHeader&, SliceHeader& n) { n.delta_pic_order_cnt_bottom = 1; }, true},
      {"pic_order_cnt_type 1, delta_pic_order_cnt[0]",
       [](SliceHeader& p, SliceHeader& n) {
         p.pic_order_cnt_type = n.pic_order_cnt_type = 1;
         p.pic_order_cnt_lsb = n.pic_order_cnt_lsb = 0;
         n.delta_pic_order_cnt[0] = -2;
       },
       true},
      {"pic_order_cnt_type 1, delta_pic_order_cnt[1]",
       [](SliceHeader& p, SliceHeader& n) {
         p.pic_order_cnt_type = n.pic_order_cnt_type = 1;
         p.pic_order_cnt_lsb = n.pic_order_cnt_lsb = 0;
         n.delta_pic_order_cnt[1] = 3;
       },
       true},
      {"pic_order_cnt_type 1, one picture",
       [](SliceHeader& p, SliceHeader& n) {
         p.pic_order_cnt_type = n.pic_order_cnt_type = 1;
         p.pic_order_cnt_lsb = n.pic_order_cnt_lsb = 0;
         p.delta_pic_order_cnt[0] = n.delta_pic_order_cnt[0] = 4;
       },
       false},
      {"an IDR picture after a non-IDR one",
       [](SliceHeader&, SliceHeader& n) { n.idr_pic_flag = true; }, true},
      {"two IDR pictures",
       [](SliceHeader& p, SliceHeader& n) {
         p.idr_pic_flag = n.idr_pic_flag = true;
         n.idr_pic_id = 1;
       },
       true},
      {"two slices of one IDR picture",
       [](SliceHeader& p, SliceHeader& n) {
         p.idr_pic_flag = n.idr_pic_flag = true;
         p.idr_pic_id = n.idr_pic_id = 7;
       },
       false},
      {"slice extensions of two views",
       [](SliceHeader& p, SliceHeader& n) {
         p.nal_unit_type = n.nal_unit_type = 20;
         n.view_id = 2;
       },
       true},
      {"two slice extensions of one view",
       [](SliceHeader& p, SliceHeader& n) {
         p.nal_unit_type = n.nal_unit_type = 20;
         p.view_id = n.view_id = 2;
       },
       false},
      {"a slice extension after a base-view slice",
       [](SliceHeader&, SliceHeader& n) { n.nal_unit_type = 20; }, true},
      {"a redundant slice",
       [](SliceHeader&, SliceHeader& n) {
         n.redundant_pic_cnt = 1;
         n.frame_num = 6;
       },
       false},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SliceHeader previous;
    previous.nal_ref_idc = 2;
    previous.nal_unit_type = 1;
    previous.slice_type = 0;
    previous.pic_parameter_set_id = 1;
    previous.frame_num = 5;
    previous.pic_order_cnt_lsb = 10;
    SliceHeader next = previous;
    c.change(previous, next);
    EXPECT_EQ(BeginsNewPicture(previous, next), c.begins);
  }
}

}  // namespace
}  // namespace tandrel
