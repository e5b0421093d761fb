/*
 * Classifies a NAL unit from its header byte. An empty unit, or one whose top header bit is set,
 * is Unknown. Otherwise the low five bits index a 32-entry table built at compile time. An SEI
 * unit is kept only if the payloadType of its first message ends inside the unit.
 */
#include "h264/nal_kind.h"

#include <array>

namespace tandrel {
namespace {

constexpr std::array<NalKind, 32> MakeTypeTable() {
  std::array<NalKind, 32> table{};
  table.fill(NalKind::Unknown);  // 0, 16-18, 21-23 reserved; 25-31 unspecified
  table[1] = NalKind::Slice;
  // Types 2-4 here and 19 below are the four values UnsupportedTypeName names.
  table[2] = table[3] = table[4] = NalKind::Unsupported;
  table[5] = NalKind::IdrSlice;
  table[6] = NalKind::Sei;
  table[7] = NalKind::Sps;
  table[8] = NalKind::Pps;
  table[9] = NalKind::AccessUnitDelimiter;
  table[10] = NalKind::EndOfSequence;
  table[11] = NalKind::EndOfStream;
  table[12] = NalKind::Filler;
  table[13] = NalKind::SpsExtension;
  table[14] = NalKind::Prefix;
  table[15] = NalKind::SubsetSps;
  table[19] = NalKind::Unsupported;
  table[20] = NalKind::SliceExtension;
  table[24] = NalKind::DependentDelimiter;
  return table;
}
constexpr std::array<NalKind, 32> kKindOfType = MakeTypeTable();

constexpr uint8_t kForbiddenBit = 0x80;

}  // namespace

NalKind ClassifyNal(std::span<const uint8_t> unit) {
  if (unit.empty() || (unit[0] & kForbiddenBit) != 0) return NalKind::Unknown;
  // The unit is non-empty here, and NalUnitType masks to 0..31, so the index always lies inside
  // the table.
  const NalKind kind = kKindOfType[NalUnitType(unit)];
  // An SEI unit holds at least one message.
  if (kind == NalKind::Sei && !FirstSeiPayloadType(unit)) return NalKind::Unknown;
  return kind;
}

const char* UnsupportedTypeName(uint8_t nal_unit_type) {
  switch (nal_unit_type) {
    case 2:
      return "slice data partition A";
    case 3:
      return "slice data partition B";
    case 4:
      return "slice data partition C";
    case 19:
      return "auxiliary slice";
    default:
      return "unsupported";
  }
}

std::optional<uint32_t> FirstSeiPayloadType(std::span<const uint8_t> unit) {
  uint32_t payload_type = 0;
  // Starts after the header byte. For FF FF 05 the result is 255 + 255 + 5 = 515; a unit that ends
  // on FF, or has no byte after its header, gives none.
  for (size_t i = 1; i < unit.size(); ++i) {
    payload_type += unit[i];
    if (unit[i] != 0xFF) return payload_type;
  }
  return std::nullopt;
}

}  // namespace tandrel
