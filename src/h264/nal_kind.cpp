#include "h264/nal_kind.h"

#include <array>

namespace tandrel {
namespace {

// Kinds by NAL header byte (forbidden bit, nal_ref_idc, nal_unit_type). Only
// the combinations of nal_ref_idc and type that the muxer knows are accepted;
// 0x06 (SEI) is settled by the payload type that follows.
constexpr std::array<NalKind, 256> MakeHeaderTable() {
  std::array<NalKind, 256> table{};
  table.fill(NalKind::Unknown);
  table[0x0A] = NalKind::EndOfSequence;
  table[0x0C] = NalKind::Filler;
  table[0x09] = NalKind::AccessUnitDelimiter;
  table[0x18] = NalKind::DependentDelimiter;
  table[0x21] = table[0x41] = NalKind::RefSlice;
  table[0x01] = NalKind::NonRefSlice;
  table[0x25] = table[0x65] = NalKind::IdrSlice;
  table[0x14] = table[0x34] = table[0x54] = NalKind::SliceExtension;
  table[0x74] = NalKind::SliceExtensionRef3;
  table[0x27] = table[0x67] = NalKind::Sps;
  table[0x2F] = table[0x6F] = NalKind::SubsetSps;
  table[0x28] = table[0x68] = NalKind::Pps;
  return table;
}
constexpr std::array<NalKind, 256> kHeaderKinds = MakeHeaderTable();

constexpr uint8_t kSeiHeader = 0x06;

NalKind ClassifySei(uint8_t payload_type) {
  switch (payload_type) {
    case 0:
      return NalKind::SeiBufferingPeriod;
    case 1:
      return NalKind::SeiPicTiming;
    case 6:
      return NalKind::SeiRecoveryPoint;
    case 37:
      return NalKind::SeiMvcNesting;
    default:
      return NalKind::Unknown;
  }
}

}  // namespace

NalKind ClassifyNal(std::span<const uint8_t> unit) {
  if (unit.empty()) return NalKind::Unknown;
  if (unit[0] != kSeiHeader) return kHeaderKinds[unit[0]];
  return unit.size() >= 2 ? ClassifySei(unit[1]) : NalKind::Unknown;
}

}  // namespace tandrel
