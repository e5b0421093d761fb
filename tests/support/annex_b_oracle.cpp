#include "support/annex_b_oracle.h"

#include <cstddef>

namespace tandrel::test {
namespace {

// The SEI payloadType (H.8) of the messages that belong to the dependent view.
constexpr std::uint8_t kSeiMvcScalableNesting = 37;

bool IsStartCodeAt(std::span<const std::uint8_t> stream, std::size_t pos) {
  return pos + 3 <= stream.size() && stream[pos] == 0x00 && stream[pos + 1] == 0x00 &&
         stream[pos + 2] == 0x01;
}

void AddUnit(std::span<const std::uint8_t> stream, std::size_t begin, std::size_t end,
             std::vector<Bytes>& units) {
  if (end > begin && stream[end - 1] == 0x00) {
    --end;
  }
  if (end > begin) {
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

// The first payloadType byte of an SEI unit, read as a plain byte: a payload type
// written with 0xFF extension bytes is not one of the kinds kept.
std::optional<std::uint8_t> FirstSeiPayloadType(const Bytes& unit) {
  if (NalUnitType(unit) != kNalSei || unit.size() < 2) {
    return std::nullopt;
  }
  return unit[1];
}

void AppendLengthPrefixed(const Bytes& unit, Bytes& payload) {
  const auto length = static_cast<std::uint32_t>(unit.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    payload.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  payload.insert(payload.end(), unit.begin(), unit.end());
}

}  // namespace

std::uint8_t NalUnitType(const Bytes& unit) {
  return unit.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(unit[0] & 0x1F);
}

std::vector<Bytes> SplitNalUnits(std::span<const std::uint8_t> stream) {
  std::vector<Bytes> units;
  std::size_t unit_begin = 0;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    if (IsStartCodeAt(stream, pos)) {
      AddUnit(stream, unit_begin, pos, units);
      pos += 3;
      unit_begin = pos;
    } else {
      ++pos;
    }
  }
  AddUnit(stream, unit_begin, stream.size(), units);
  return units;
}

std::vector<AccessUnit> GroupAccessUnits(const std::vector<Bytes>& units,
                                         std::uint8_t delimiter_type) {
  std::vector<AccessUnit> access_units;
  std::vector<Bytes> leading_units;
  for (const Bytes& unit : units) {
    if (NalUnitType(unit) == delimiter_type) {
      AccessUnit& opened = access_units.emplace_back();
      if (unit.size() >= 2) {
        opened.delimiter_payload = unit[1];
      }
    } else if (access_units.empty()) {
      leading_units.push_back(unit);
    } else {
      access_units.back().units.push_back(unit);
    }
  }
  if (access_units.empty() && !leading_units.empty()) {
    access_units.emplace_back();
  }
  if (!leading_units.empty()) {
    std::vector<Bytes>& first = access_units.front().units;
    first.insert(first.begin(), leading_units.begin(), leading_units.end());
  }
  return access_units;
}

bool IsKeptInBaseView(const Bytes& unit) {
  switch (NalUnitType(unit)) {
    case kNalSlice:
    case kNalIdrSlice:
    case kNalSps:
    case kNalPps:
      return true;
    case kNalSei: {
      // Every SEI but the MVC nesting ones, which belong to the dependent view.
      const auto payload_type = FirstSeiPayloadType(unit);
      return payload_type && *payload_type != kSeiMvcScalableNesting;
    }
    default:
      return false;
  }
}

bool IsKeptInDependentView(const Bytes& unit) {
  switch (NalUnitType(unit)) {
    case kNalSliceExtension:
    case kNalSubsetSps:
    case kNalPps:
      return true;
    case kNalSei:
      return FirstSeiPayloadType(unit) == kSeiMvcScalableNesting;
    default:
      return false;
  }
}

namespace {

// A slice of either view whose nal_ref_idc is not 0.
bool IsReferenceSlice(const Bytes& unit) {
  const std::uint8_t type = NalUnitType(unit);
  const bool slice = type == kNalSlice || type == kNalIdrSlice || type == kNalSliceExtension;
  return slice && (unit[0] & 0x60) != 0;
}

// The bits of a unit's payload after `skip_bytes` bytes, emulation-prevention
// bytes removed, read one Exp-Golomb code at a time.
class GolombReader {
 public:
  GolombReader(const Bytes& unit, std::size_t skip_bytes) {
    int zeros = 0;
    for (std::size_t i = 0; i < unit.size(); ++i) {
      if (zeros >= 2 && unit[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = unit[i] == 0 ? zeros + 1 : 0;
      if (i >= skip_bytes) bytes_.push_back(unit[i]);
    }
  }
  // Empty when the unit ends inside the code, or the code has 32 or more
  // leading zeros (no syntax element of a slice header is that large).
  std::optional<std::uint64_t> Ue() {
    int leading_zeros = 0;
    while (Bit() == 0 && leading_zeros < 40) ++leading_zeros;
    if (leading_zeros >= 32) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < leading_zeros; ++i) value = value << 1 | static_cast<std::uint64_t>(Bit());
    if (position_ > 8 * bytes_.size()) return std::nullopt;
    return (std::uint64_t{1} << leading_zeros) - 1 + value;
  }

 private:
  int Bit() {
    if (position_ >= 8 * bytes_.size()) {
      position_ = 8 * bytes_.size() + 1;  // past the end: ends the code, marks it cut off
      return 1;
    }
    const int bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return bit;
  }
  Bytes bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::uint64_t> SliceType(const Bytes& unit) {
  // A slice extension's header byte is followed by three bytes of MVC extension.
  GolombReader reader(unit, NalUnitType(unit) == kNalSliceExtension ? 4 : 1);
  if (!reader.Ue()) return std::nullopt;  // first_mb_in_slice
  const std::optional<std::uint64_t> slice_type = reader.Ue();
  // slice_type runs from 0 to 9; beyond that the slice's type is unknown.
  if (slice_type && *slice_type > 9) return std::nullopt;
  return slice_type;
}

std::uint8_t ExpectedBlockFlags(bool intra_picture, bool holds_reference_picture) {
  if (intra_picture) return 0x80;
  return holds_reference_picture ? 0x00 : 0x01;
}

std::vector<ExpectedBlock> ExpectStereoBlocks(std::span<const std::uint8_t> base_stream,
                                              std::span<const std::uint8_t> dependent_stream) {
  const std::vector<AccessUnit> base =
      GroupAccessUnits(SplitNalUnits(base_stream), kNalAccessUnitDelimiter);
  const std::vector<AccessUnit> dependent =
      GroupAccessUnits(SplitNalUnits(dependent_stream), kNalDependentDelimiter);

  std::vector<ExpectedBlock> blocks;
  for (std::size_t index = 0; index < base.size(); ++index) {
    ExpectedBlock& block = blocks.emplace_back();
    block.base_delimiter_payload = base[index].delimiter_payload;
    bool holds_reference_picture = false;
    bool has_slice = false;
    bool all_intra = true;
    for (const Bytes& unit : base[index].units) {
      if (IsKeptInBaseView(unit)) {
        AppendLengthPrefixed(unit, block.payload);
        holds_reference_picture |= IsReferenceSlice(unit);
      }
      if (NalUnitType(unit) == kNalSlice || NalUnitType(unit) == kNalIdrSlice) {
        has_slice = true;
        const std::optional<std::uint64_t> slice_type = SliceType(unit);
        if (!slice_type) block.picture_known = false;
        const std::uint64_t type = slice_type.value_or(0) % 5;
        all_intra = all_intra && (type == 2 || type == 4);  // I or SI
      }
    }
    const bool intra_picture = has_slice && all_intra;
    block.opens_cluster = index == 0 || intra_picture;
    if (index < dependent.size()) {
      for (const Bytes& unit : dependent[index].units) {
        if (IsKeptInDependentView(unit)) {
          AppendLengthPrefixed(unit, block.payload);
          holds_reference_picture |= IsReferenceSlice(unit);
        }
      }
    }
    block.flags = ExpectedBlockFlags(intra_picture, holds_reference_picture);
  }
  return blocks;
}

std::optional<Bytes> FirstUnitOfType(const std::vector<Bytes>& units, std::uint8_t nal_type) {
  for (const Bytes& unit : units) {
    if (NalUnitType(unit) == nal_type) {
      return unit;
    }
  }
  return std::nullopt;
}

}  // namespace tandrel::test
