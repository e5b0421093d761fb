/*
 * Tests TakeSps and TakePps, which parse SPS, subset SPS and PPS units into the id-indexed tables
 * of ParameterSetTables. Units come from two places. Sample view files are checked against the
 * muxer's separate SPS parser and the test's own id readers. Units written from SpsSyntax and
 * PpsSyntax records are compared with the fields that ExpectedSps and ExpectedPps derive from the
 * same record. The tests cover the field values kept, replacement at one id, refusal of
 * out-of-range or cut-short sets with the tables left exactly as they were, and a PPS's need for
 * its SPS.
 */
#include "h264/parameter_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "h264/rbsp_bits.h"
#include "h264/sps_parser.h"
#include "parameter_set_syntax.h"
#include "sample_views.h"
#include "support/annex_b_oracle.h"
#include "support/file_bytes.h"
#include "support/parameter_set_ids.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::PpsSyntax;
using test::SpsSyntax;
using test::VuiSyntax;

// Counts the entries marked present across the plain SPS, subset SPS and PPS tables. Tests use it
// to show that a call stored exactly the sets expected and no stray entry.
size_t PresentCount(const ParameterSetTables& tables) {
  const auto present = [](const auto& set) { return set.present; };
  return static_cast<size_t>(std::ranges::count_if(tables.sps, present) +
                             std::ranges::count_if(tables.subset_sps, present) +
                             std::ranges::count_if(tables.pps, present));
}

TEST(ParameterSetsTest, TakesEverySampleSet) {
  const std::vector<fs::path> views = test::SampleViews();
  // When no sample view is found, the failure prints the data directory that was searched.
  ASSERT_FALSE(views.empty()) << TANDREL_TEST_DATA;
  for (const fs::path& view : views) {
    SCOPED_TRACE(view.filename().string());
    auto tables = std::make_unique<ParameterSetTables>();
    size_t sets = 0;
    // Every NAL unit of each file is handled according to its type; types other than the parameter
    // sets are skipped.
    for (const test::Bytes& unit : test::SplitNalUnits(test::ReadFileBytes(view))) {
      const uint8_t type = test::NalUnitType(unit);
      if (type == test::kNalSps || type == test::kNalSubsetSps) {
        ++sets;
        ASSERT_TRUE(TakeSps(unit, *tables));
        // The id is read by the test's own helper, independently of TakeSps, to find the entry
        // TakeSps should have filled.
        const std::optional<uint32_t> id = test::SpsId(unit);
        ASSERT_TRUE(id.has_value());
        const bool subset = type == test::kNalSubsetSps;
        const SpsFields& sps = (subset ? tables->subset_sps : tables->sps)[*id];
        ASSERT_TRUE(sps.present);
        // A set lands only in the table of its own kind: the other table's entry at the same id
        // must stay absent.
        EXPECT_FALSE((subset ? tables->sps : tables->subset_sps)[*id].present);

        // The SPS parser of the muxer reads the same seq_parameter_set_data
        // on a path of its own, given the unit as a plain SPS.
        test::Bytes as_sps = unit;
        // Keeps the top three header bits and replaces the type with the plain SPS type, so that
        // ParseSps also accepts a subset SPS, whose seq_parameter_set_data begins the same way.
        as_sps[0] = static_cast<uint8_t>((as_sps[0] & 0xE0) | test::kNalSps);
        SpsInfo info;
        ASSERT_EQ(ParseSps(as_sps, info), SpsParseResult::Ok);
        EXPECT_EQ(sps.profile_idc, info.profile_idc);
        EXPECT_EQ(sps.level_idc, info.level_idc);
        // chroma_format_idc is compared only for profiles whose syntax carries it; otherwise
        // neither parser reads it, and their defaults need not agree.
        if (test::HasChromaSyntax(sps.profile_idc)) {
          EXPECT_EQ(sps.chroma_format_idc, info.chroma_format_idc);
        }
        EXPECT_EQ(sps.pic_order_cnt_type, info.pic_order_cnt_type);
        EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle,
                  info.num_ref_frames_in_pic_order_cnt_cycle);
        EXPECT_EQ(sps.frame_mbs_only_flag, info.frame_mbs_only_flag == 1);
      } else if (type == test::kNalPps) {
        ++sets;
        ASSERT_TRUE(TakePps(unit, *tables));
        // Past the header byte, the first Exp-Golomb value of a PPS is pic_parameter_set_id, which
        // picks the table entry to inspect.
        RbspBits bits = ExpandRbsp(unit);
        SkipBits(bits, 8);
        const PpsFields& pps = tables->pps[ReadUe(bits)];
        ASSERT_TRUE(pps.present);
        // The referenced SPS id comes from the test's own reader, as an independent check of the
        // stored field.
        const std::optional<uint32_t> sps_id = test::PpsReferencedSpsId(unit);
        ASSERT_TRUE(sps_id.has_value());
        EXPECT_EQ(pps.seq_parameter_set_id, *sps_id);
      }
    }
    // Each sample file must yield at least one parameter set, or the loop would have checked
    // nothing.
    EXPECT_GT(sets, 0u);
  }
}

// What TakeSps keeps of a set written from `s`.
SpsFields ExpectedSps(const SpsSyntax& s) {
  // Starts from a default SpsFields, so any field the syntax never writes is expected to keep its
  // default after TakeSps.
  SpsFields sps;
  sps.present = true;
  sps.profile_idc = s.profile_idc;
  sps.level_idc = s.level_idc;
  // Chroma fields are expected only for profiles that carry the chroma syntax; a Main profile
  // record with chroma_format_idc 2 writes neither value, so the defaults stay.
  if (test::HasChromaSyntax(s.profile_idc)) {
    sps.chroma_format_idc = static_cast<uint32_t>(s.chroma_format_idc);
    // separate_colour_plane_flag is written only when chroma_format_idc is 3, so it is expected
    // false otherwise, even when the record's field is true.
    sps.separate_colour_plane_flag = s.chroma_format_idc == 3 && s.separate_colour_plane;
  }
  // The tables keep derived values, not the minus4 syntax: log2_max_frame_num_minus4 12 gives 16.
  sps.log2_max_frame_num = static_cast<uint32_t>(s.log2_max_frame_num_minus4 + 4);
  sps.pic_order_cnt_type = static_cast<uint32_t>(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb = static_cast<uint32_t>(s.log2_max_pic_order_cnt_lsb_minus4 + 4);
  }
  if (s.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = s.delta_pic_order_always_zero;
    sps.offset_for_non_ref_pic = static_cast<int32_t>(s.offset_for_non_ref_pic);
    sps.offset_for_top_to_bottom_field = static_cast<int32_t>(s.offset_for_top_to_bottom_field);
    // The cycle length is the number of offsets, which is what the writer sends when the record
    // leaves cycle_length unset.
    sps.num_ref_frames_in_pic_order_cnt_cycle =
        static_cast<uint32_t>(s.offset_for_ref_frame.size());
    for (size_t i = 0; i < s.offset_for_ref_frame.size(); ++i) {
      sps.offset_for_ref_frame[i] = static_cast<int32_t>(s.offset_for_ref_frame[i]);
    }
  }
  sps.max_num_ref_frames = static_cast<uint32_t>(s.max_num_ref_frames);
  sps.frame_mbs_only_flag = s.frame_mbs_only;
  // Restriction fields are expected only when a VUI is written and it carries
  // bitstream_restriction; otherwise they keep their defaults.
  if (s.vui && s.vui->bitstream_restriction) {
    sps.bitstream_restriction_flag = true;
    sps.max_num_reorder_frames = static_cast<uint32_t>(s.vui->max_num_reorder_frames);
    sps.max_dec_frame_buffering = static_cast<uint32_t>(s.vui->max_dec_frame_buffering);
  }
  return sps;
}

// Compares each kept SPS field separately, so a failure names the field; the offset arrays are
// compared as a whole with ==.
void ExpectSpsFields(const SpsFields& actual, const SpsFields& expected) {
  EXPECT_EQ(actual.present, expected.present);
  EXPECT_EQ(actual.profile_idc, expected.profile_idc);
  EXPECT_EQ(actual.level_idc, expected.level_idc);
  EXPECT_EQ(actual.chroma_format_idc, expected.chroma_format_idc);
  EXPECT_EQ(actual.separate_colour_plane_flag, expected.separate_colour_plane_flag);
  EXPECT_EQ(actual.log2_max_frame_num, expected.log2_max_frame_num);
  EXPECT_EQ(actual.pic_order_cnt_type, expected.pic_order_cnt_type);
  EXPECT_EQ(actual.log2_max_pic_order_cnt_lsb, expected.log2_max_pic_order_cnt_lsb);
  EXPECT_EQ(actual.delta_pic_order_always_zero_flag, expected.delta_pic_order_always_zero_flag);
  EXPECT_EQ(actual.offset_for_non_ref_pic, expected.offset_for_non_ref_pic);
  EXPECT_EQ(actual.offset_for_top_to_bottom_field, expected.offset_for_top_to_bottom_field);
  EXPECT_EQ(actual.num_ref_frames_in_pic_order_cnt_cycle,
            expected.num_ref_frames_in_pic_order_cnt_cycle);
  EXPECT_TRUE(actual.offset_for_ref_frame == expected.offset_for_ref_frame);
  EXPECT_EQ(actual.max_num_ref_frames, expected.max_num_ref_frames);
  EXPECT_EQ(actual.frame_mbs_only_flag, expected.frame_mbs_only_flag);
  EXPECT_EQ(actual.bitstream_restriction_flag, expected.bitstream_restriction_flag);
  EXPECT_EQ(actual.max_num_reorder_frames, expected.max_num_reorder_frames);
  EXPECT_EQ(actual.max_dec_frame_buffering, expected.max_dec_frame_buffering);
}

std::vector<int64_t> Repeat(int64_t delta, size_t count) { return std::vector(count, delta); }

std::vector<int64_t> Concat(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 4:2:0 scaling matrix whose first list holds `deltas`, the others absent.
std::vector<std::optional<std::vector<int64_t>>> FirstListOfEight(std::vector<int64_t> deltas) {
  // Eight entries match the lists of a non-4:4:4 scaling matrix: six 4x4 lists, then two 8x8
  // lists.
  std::vector<std::optional<std::vector<int64_t>>> lists(8, std::nullopt);
  lists[0] = std::move(deltas);
  return lists;
}

// A record to write, named so the name shows in the trace of every failure.
struct SpsCase {
  std::string name;
  SpsSyntax syntax;
};

std::vector<SpsCase> GoodSpsCases() {
  // Scaling lists run their full length unless a delta brings nextScale to 0:
  // {-8} ends at once (default list), {2, 2, -12} after three deltas. Every
  // field after them is read right only if each list ends where it should.
  const std::vector<std::optional<std::vector<int64_t>>> lists_420 = {
      Repeat(1, 16),
      std::nullopt,
      std::vector<int64_t>{-8},
      std::vector<int64_t>{2, 2, -12},
      std::nullopt,
      Repeat(3, 16),
      Concat({127, -128}, Repeat(1, 62)),
      std::vector<int64_t>{5, -13},
  };
  // A 4:4:4 matrix has twelve lists. The first six (the 4x4 ones) are absent, and six full
  // 64-entry lists follow. Index 9 is then cut to the default list by {-8}.
  std::vector<std::optional<std::vector<int64_t>>> lists_444(6, std::nullopt);
  for (int i = 0; i < 6; ++i) lists_444.push_back(Repeat(i % 2 == 0 ? 3 : 7, 64));
  lists_444[9] = std::vector<int64_t>{-8};

  // 255 offsets, the longest cycle that is accepted, alternating large positive and small negative
  // values: 0, -1, 2000, -3, and so on up to 254000.
  std::vector<int64_t> long_cycle;
  for (int64_t i = 0; i < 255; ++i) long_cycle.push_back(i % 2 == 0 ? i * 1000 : -i);

  VuiSyntax full_vui;
  full_vui.aspect_ratio_idc = 255;
  full_vui.overscan_info_present = true;
  full_vui.video_signal_type_present = true;
  full_vui.colour_description_present = true;
  full_vui.chroma_loc_info_present = true;
  // 32 CPB entries for the NAL HRD and one for the VCL HRD, so both HRD loops, and every field
  // after them, must be read to the right length.
  full_vui.nal_hrd = test::HrdSyntax{31};
  full_vui.vcl_hrd = test::HrdSyntax{0};
  full_vui.pic_struct_present = true;
  full_vui.max_num_reorder_frames = 3;
  full_vui.max_dec_frame_buffering = 5;
  // aspect_ratio_idc 1 adds no SAR fields, and the missing restriction means the restriction
  // fields must keep their defaults.
  VuiSyntax no_restriction;
  no_restriction.aspect_ratio_idc = 1;
  no_restriction.bitstream_restriction = false;

  // The type 1 offsets reach 2^31-1 and -(2^31-1), the accepted ends; the refusal test rejects
  // -2^31 and 2^31. Id 31 is the largest SPS id, and the subset SPS's extension bytes after the
  // VUI must leave the kept fields untouched.
  return {
      {"Main profile: no chroma syntax", {.profile_idc = 77, .chroma_format_idc = 2}},
      {"High 4:2:0 with 4x4 and 8x8 scaling lists", {.scaling_lists = lists_420}},
      {"4:4:4 in separate planes with 12 lists",
       {.profile_idc = 244,
        .chroma_format_idc = 3,
        .separate_colour_plane = true,
        .scaling_lists = lists_444}},
      {"4:2:2 High 10, largest frame_num and lsb",
       {.profile_idc = 110,
        .chroma_format_idc = 2,
        .log2_max_frame_num_minus4 = 12,
        .log2_max_pic_order_cnt_lsb_minus4 = 12}},
      {"pic_order_cnt_type 1 with a cycle of three",
       {.pic_order_cnt_type = 1,
        .offset_for_non_ref_pic = -5,
        .offset_for_top_to_bottom_field = 2147483647,
        .offset_for_ref_frame = {-2147483647, 3, 0}}},
      {"pic_order_cnt_type 1, always zero, a cycle of 255",
       {.pic_order_cnt_type = 1,
        .delta_pic_order_always_zero = true,
        .offset_for_ref_frame = long_cycle}},
      {"pic_order_cnt_type 2, fields, no cropping",
       {.seq_parameter_set_id = 31,
        .pic_order_cnt_type = 2,
        .max_num_ref_frames = 16,
        .frame_mbs_only = false,
        .cropping = false}},
      {"every VUI part", {.vui = full_vui}},
      {"VUI without bitstream restriction", {.vui = no_restriction}},
      {"no VUI", {.vui = std::nullopt}},
      {"subset SPS with its extension after the VUI",
       {.header = 0x6F,
        .profile_idc = 128,
        .seq_parameter_set_id = 5,
        .extension = {0x81, 0x00, 0x00, 0x00, 0x03, 0x00, 0x7F}}},
  };
}

TEST(ParameterSetsTest, KeepsTheFieldsOfHandMadeSets) {
  for (const SpsCase& c : GoodSpsCases()) {
    SCOPED_TRACE(c.name);
    auto tables = std::make_unique<ParameterSetTables>();
    ASSERT_TRUE(TakeSps(test::WriteSps(c.syntax), *tables));
    // A header of 0x6F marks a subset SPS, which is stored in its own table; every other case is
    // stored in the plain table.
    const auto& table = c.syntax.header == 0x6F ? tables->subset_sps : tables->sps;
    ExpectSpsFields(table[c.syntax.seq_parameter_set_id], ExpectedSps(c.syntax));
    // Exactly one entry is present, so the set filled no other id or table.
    EXPECT_EQ(PresentCount(*tables), 1u);
  }
}

TEST(ParameterSetsTest, LaterSetReplacesEarlierOfSameId) {
  auto tables = std::make_unique<ParameterSetTables>();
  // Both sets use id 3, and each one leaves at its default a field that the other changes, so any
  // value of the first that survived the second would show in the comparison.
  const SpsSyntax first{.seq_parameter_set_id = 3, .log2_max_frame_num_minus4 = 2};
  const SpsSyntax second{.seq_parameter_set_id = 3, .pic_order_cnt_type = 2};
  ASSERT_TRUE(TakeSps(test::WriteSps(first), *tables));
  ASSERT_TRUE(TakeSps(test::WriteSps(second), *tables));
  ExpectSpsFields(tables->sps[3], ExpectedSps(second));
  EXPECT_EQ(PresentCount(*tables), 1u);
}

TEST(ParameterSetsTest, RefusesSpsOutOfRangeAndLeavesTablesAlone) {
  // 256 offsets, one more than the longest cycle that is accepted.
  const std::vector<int64_t> cycle_256(256, 1);
  const std::vector<SpsCase> cases = {
      {"seq_parameter_set_id 32", {.seq_parameter_set_id = 32}},
      {"chroma_format_idc 4", {.chroma_format_idc = 4}},
      // Whole lists: only the range of the first delta is wrong.
      {"delta_scale 128", {.scaling_lists = FirstListOfEight(Concat({128}, Repeat(1, 15)))}},
      {"delta_scale -129", {.scaling_lists = FirstListOfEight(Concat({-129}, Repeat(1, 15)))}},
      {"log2_max_frame_num_minus4 13", {.log2_max_frame_num_minus4 = 13}},
      {"pic_order_cnt_type 3", {.pic_order_cnt_type = 3}},
      {"log2_max_pic_order_cnt_lsb_minus4 13", {.log2_max_pic_order_cnt_lsb_minus4 = 13}},
      {"a cycle of 256", {.pic_order_cnt_type = 1, .offset_for_ref_frame = cycle_256}},
      {"offset_for_non_ref_pic -2^31",
       {.pic_order_cnt_type = 1, .offset_for_non_ref_pic = -2147483648}},
      {"offset_for_ref_frame 2^31",
       {.pic_order_cnt_type = 1, .offset_for_ref_frame = {1, 2147483648}}},
      {"forbidden_zero_bit set", {.header = 0xE7}},
      {"a PPS header", {.header = 0x68}},
  };
  for (const SpsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tables = std::make_unique<ParameterSetTables>();
    // Both tables hold a set at id 0 before the refused call, with max_num_ref_frames 1 rather
    // than the default 4. Each refused case also uses id 0 unless the id itself is the
    // out-of-range value, so a partial write would change a stored entry.
    ASSERT_TRUE(
        TakeSps(test::WriteSps({.seq_parameter_set_id = 0, .max_num_ref_frames = 1}), *tables));
    ASSERT_TRUE(TakeSps(test::WriteSps({.header = 0x6F, .profile_idc = 128}), *tables));
    // A full copy is taken before the refused call, because the test needs the tables unchanged
    // and not only a false return.
    const auto before = std::make_unique<ParameterSetTables>(*tables);
    EXPECT_FALSE(TakeSps(test::WriteSps(c.syntax), *tables));
    EXPECT_TRUE(tables->sps == before->sps);
    EXPECT_TRUE(tables->subset_sps == before->subset_sps);
  }
}

TEST(ParameterSetsTest, SpsCutBeforeItsVuiIsRefusedCutInsideLosesOnlyTheRestriction) {
  VuiSyntax vui;
  vui.aspect_ratio_idc = 255;
  vui.nal_hrd = test::HrdSyntax{2};
  // A scaling list in the head, and a SAR with a 3-entry NAL HRD in the VUI, make both parts
  // several bytes long, so many cut points fall inside each part.
  const SpsSyntax syntax{.scaling_lists = FirstListOfEight(Repeat(2, 16)), .vui = vui};
  // head_bits counts the bits up to and including vui_parameters_present_flag; vui_end adds the
  // VUI's bits to that.
  const uint64_t head_bits = test::WriteSpsHead(syntax).BitCount();
  const uint64_t vui_end = head_bits + test::WriteSpsVui(syntax).BitCount();
  // The trailing bits add one stop bit and pad to a whole byte: a VUI ending at bit 100 gives (100
  // + 8) / 8 * 8 = 104 bits, 13 bytes, as checked below.
  const std::vector<uint8_t> unit = test::WriteSps(syntax);
  // Without emulation-prevention bytes, unit bytes and RBSP bits line up.
  ASSERT_EQ(unit.size() * 8, (vui_end + 8) / 8 * 8);

  size_t refused = 0;
  size_t without_restriction = 0;
  // Every prefix shorter than the whole unit is tried, from the empty unit up.
  for (size_t length = 0; length < unit.size(); ++length) {
    SCOPED_TRACE(length);
    auto tables = std::make_unique<ParameterSetTables>();
    const bool taken = TakeSps(std::span(unit).first(length), *tables);
    const uint64_t bits = 8 * uint64_t{length};
    // A cut is accepted exactly when it keeps every head bit; any shorter cut is refused, and no
    // table entry appears.
    EXPECT_EQ(taken, bits >= head_bits);
    if (!taken) {
      EXPECT_EQ(PresentCount(*tables), 0u);
      ++refused;
      continue;
    }
    // A cut inside the VUI is still taken, but the restriction fields come last in the VUI, so
    // they are expected only when every VUI bit is kept.
    const bool whole_vui = bits >= vui_end;
    EXPECT_EQ(tables->sps[0].bitstream_restriction_flag, whole_vui);
    EXPECT_EQ(tables->sps[0].max_num_reorder_frames, whole_vui ? vui.max_num_reorder_frames : 0);
    if (!whole_vui) ++without_restriction;
    // The fields before the VUI are whole whatever the cut.
    SpsFields expected = ExpectedSps(syntax);
    // The restriction fields are copied from the result, so the comparison checks only that every
    // field before the VUI is whole.
    expected.bitstream_restriction_flag = tables->sps[0].bitstream_restriction_flag;
    expected.max_num_reorder_frames = tables->sps[0].max_num_reorder_frames;
    expected.max_dec_frame_buffering = tables->sps[0].max_dec_frame_buffering;
    ExpectSpsFields(tables->sps[0], expected);
  }
  // Both outcomes must occur for more than ten lengths, so the cut points really fall on both
  // sides of the VUI's start.
  EXPECT_GT(refused, 10u);
  EXPECT_GT(without_restriction, 10u);
}

// Derives the PPS fields that are kept; minus1 syntax becomes a count, so
// num_ref_idx_l0_default_active_minus1 31 gives 32.
PpsFields ExpectedPps(const PpsSyntax& p) {
  PpsFields pps;
  pps.present = true;
  pps.seq_parameter_set_id = static_cast<uint32_t>(p.seq_parameter_set_id);
  pps.entropy_coding_mode_flag = p.entropy_coding_mode;
  pps.bottom_field_pic_order_in_frame_present_flag = p.bottom_field_pic_order_in_frame_present;
  pps.num_ref_idx_l0_default_active =
      static_cast<uint32_t>(p.num_ref_idx_l0_default_active_minus1 + 1);
  pps.num_ref_idx_l1_default_active =
      static_cast<uint32_t>(p.num_ref_idx_l1_default_active_minus1 + 1);
  pps.weighted_pred_flag = p.weighted_pred;
  pps.weighted_bipred_idc = p.weighted_bipred_idc;
  pps.deblocking_filter_control_present_flag = p.deblocking_filter_control_present;
  pps.redundant_pic_cnt_present_flag = p.redundant_pic_cnt_present;
  return pps;
}

struct PpsCase {
  std::string name;
  PpsSyntax syntax;
};

TEST(ParameterSetsTest, KeepsThePpsFieldsAfterEverySliceGroupMap) {
  // Each map type writes a different amount of data before the kept fields, so those fields come
  // out right only if the map is skipped by its exact length. Type 1 writes none. For type 6 the
  // id width is the bits the group count needs: 2 groups take 1 bit, 3 take 2, and 5 or 8 take 3.
  // So 99 map units take 99 bits, and 396 take 792.
  const std::vector<PpsCase> cases = {
      {"one slice group",
       {.pic_parameter_set_id = 255,
        .bottom_field_pic_order_in_frame_present = true,
        .num_ref_idx_l0_default_active_minus1 = 31,
        .weighted_pred = true,
        .weighted_bipred_idc = 2}},
      {"map type 0, 3 groups",
       {.num_slice_groups_minus1 = 2,
        .slice_group_map_type = 0,
        .redundant_pic_cnt_present = true}},
      {"map type 1, 8 groups", {.num_slice_groups_minus1 = 7, .slice_group_map_type = 1}},
      {"map type 2, 4 groups",
       {.entropy_coding_mode = false,
        .num_slice_groups_minus1 = 3,
        .slice_group_map_type = 2,
        .num_ref_idx_l1_default_active_minus1 = 31}},
      {"map type 3", {.num_slice_groups_minus1 = 1, .slice_group_map_type = 3}},
      {"map type 4", {.num_slice_groups_minus1 = 1, .slice_group_map_type = 4}},
      {"map type 5",
       {.num_slice_groups_minus1 = 1,
        .slice_group_map_type = 5,
        .weighted_bipred_idc = 1,
        .deblocking_filter_control_present = false}},
      {"map type 6, 2 groups: 1-bit ids",
       {.num_slice_groups_minus1 = 1,
        .slice_group_map_type = 6,
        .pic_size_in_map_units_minus1 = 98}},
      {"map type 6, 3 groups: 2-bit ids",
       {.num_slice_groups_minus1 = 2,
        .slice_group_map_type = 6,
        .pic_size_in_map_units_minus1 = 395,
        .redundant_pic_cnt_present = true}},
      {"map type 6, 5 groups: 3-bit ids",
       {.num_slice_groups_minus1 = 4,
        .slice_group_map_type = 6,
        .pic_size_in_map_units_minus1 = 7,
        .weighted_pred = true}},
      {"map type 6, 8 groups: 3-bit ids",
       {.num_slice_groups_minus1 = 7,
        .slice_group_map_type = 6,
        .pic_size_in_map_units_minus1 = 0,
        .transform_8x8_fields = false}},
  };
  for (const PpsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tables = std::make_unique<ParameterSetTables>();
    // A PPS is taken only when its SPS is present, so the default SPS, with id 0, is stored first.
    ASSERT_TRUE(TakeSps(test::WriteSps({}), *tables));
    ASSERT_TRUE(TakePps(test::WritePps(c.syntax), *tables));
    const PpsFields& pps = tables->pps[c.syntax.pic_parameter_set_id];
    const PpsFields expected = ExpectedPps(c.syntax);
    EXPECT_EQ(pps.present, expected.present);
    EXPECT_EQ(pps.seq_parameter_set_id, expected.seq_parameter_set_id);
    EXPECT_EQ(pps.entropy_coding_mode_flag, expected.entropy_coding_mode_flag);
    EXPECT_EQ(pps.bottom_field_pic_order_in_frame_present_flag,
              expected.bottom_field_pic_order_in_frame_present_flag);
    EXPECT_EQ(pps.num_ref_idx_l0_default_active, expected.num_ref_idx_l0_default_active);
    EXPECT_EQ(pps.num_ref_idx_l1_default_active, expected.num_ref_idx_l1_default_active);
    EXPECT_EQ(pps.weighted_pred_flag, expected.weighted_pred_flag);
    EXPECT_EQ(pps.weighted_bipred_idc, expected.weighted_bipred_idc);
    EXPECT_EQ(pps.deblocking_filter_control_present_flag,
              expected.deblocking_filter_control_present_flag);
    EXPECT_EQ(pps.redundant_pic_cnt_present_flag, expected.redundant_pic_cnt_present_flag);
    // Two entries: that SPS and this PPS.
    EXPECT_EQ(PresentCount(*tables), 2u);
  }
}

TEST(ParameterSetsTest, PpsNeedsItsSpsInEitherTable) {
  const std::vector<uint8_t> pps = test::WritePps({.seq_parameter_set_id = 7});
  auto tables = std::make_unique<ParameterSetTables>();
  ASSERT_TRUE(TakeSps(test::WriteSps({.seq_parameter_set_id = 6}), *tables));
  // With only SPS id 6 stored, the PPS's reference to id 7 is unmet, and the PPS is refused.
  EXPECT_FALSE(TakePps(pps, *tables));
  ASSERT_TRUE(TakeSps(
      test::WriteSps({.header = 0x6F, .profile_idc = 118, .seq_parameter_set_id = 7}), *tables));
  // A subset SPS at id 7 meets the reference.
  EXPECT_TRUE(TakePps(pps, *tables));
  // The PPS goes to entry 0, its default pic_parameter_set_id.
  EXPECT_TRUE(tables->pps[0].present);

  auto base_only = std::make_unique<ParameterSetTables>();
  ASSERT_TRUE(TakeSps(test::WriteSps({.seq_parameter_set_id = 7}), *base_only));
  // A plain SPS at id 7 meets the reference just as well.
  EXPECT_TRUE(TakePps(pps, *base_only));
}

TEST(ParameterSetsTest, RefusesPpsOutOfRangeOrCutShortAndLeavesTableAlone) {
  // Each value is one past its range: ids 256 and 32, 9 slice groups, map type 7, 33 reference
  // indices, and bipred idc 3.
  std::vector<PpsCase> cases = {
      {"pic_parameter_set_id 256", {.pic_parameter_set_id = 256}},
      {"seq_parameter_set_id 32", {.seq_parameter_set_id = 32}},
      {"9 slice groups", {.num_slice_groups_minus1 = 8, .slice_group_map_type = 1}},
      {"slice_group_map_type 7", {.num_slice_groups_minus1 = 1, .slice_group_map_type = 7}},
      {"num_ref_idx_l0_default_active_minus1 32", {.num_ref_idx_l0_default_active_minus1 = 32}},
      {"num_ref_idx_l1_default_active_minus1 32", {.num_ref_idx_l1_default_active_minus1 = 32}},
      {"weighted_bipred_idc 3", {.weighted_bipred_idc = 3}},
  };
  std::vector<std::vector<uint8_t>> units;
  // units[i] holds the bytes for cases[i]; the cuts below are appended to both lists, so the
  // indexes stay paired.
  for (const PpsCase& c : cases) units.push_back(test::WritePps(c.syntax));
  // Every cut of a PPS that loses bits up to its redundant_pic_cnt_present_flag,
  // map type 6 included.
  const PpsSyntax whole_syntax{.num_slice_groups_minus1 = 2,
                               .slice_group_map_type = 6,
                               .pic_size_in_map_units_minus1 = 40,
                               .redundant_pic_cnt_present = true,
                               .transform_8x8_fields = false};
  const uint64_t whole_bits = test::WritePpsBits(whole_syntax).BitCount();
  const std::vector<uint8_t> whole = test::WritePps(whole_syntax);
  // The unit must be as long as its RBSP, so no emulation-prevention byte was inserted, and byte
  // cuts line up with syntax bits.
  ASSERT_EQ(whole.size(), test::WritePpsBits(whole_syntax).TrailingBits().Rbsp().size());
  // Each cut shorter than whole_bits loses at least one bit up to redundant_pic_cnt_present_flag;
  // with transform_8x8_fields off, only trailing bits follow that flag.
  for (size_t length = 0; 8 * uint64_t{length} < whole_bits; ++length) {
    // A cut case carries a default syntax only for its name; its bytes are a prefix of whole.
    cases.push_back({"cut to " + std::to_string(length) + " bytes", {}});
    units.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
  }
  auto tables = std::make_unique<ParameterSetTables>();
  ASSERT_TRUE(TakeSps(test::WriteSps({}), *tables));
  // Entry 0 holds a PPS whose l0 count differs from the default. Every refused unit also uses id
  // 0, except the one whose id is out of range, so an overwrite would show in the comparison.
  ASSERT_TRUE(TakePps(test::WritePps({.num_ref_idx_l0_default_active_minus1 = 4}), *tables));
  const auto before = std::make_unique<ParameterSetTables>(*tables);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(TakePps(units[i], *tables));
    EXPECT_TRUE(tables->pps == before->pps);
  }
  // The uncut unit is taken, which shows the cuts were refused for being short and not because of
  // their syntax.
  EXPECT_TRUE(TakePps(whole, *tables));
}

}  // namespace
}  // namespace tandrel
