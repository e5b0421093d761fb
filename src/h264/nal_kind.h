// What a NAL unit is, for the muxer: its kind from the header byte and, for
// SEI, from the payload type of its first message.
#pragma once

#include <cstdint>
#include <span>

namespace tandrel {

enum class NalKind : uint8_t {
  EndOfSequence,        // 0x0A
  Filler,               // 0x0C
  AccessUnitDelimiter,  // 0x09
  DependentDelimiter,   // 0x18, MVC dependent-view delimiter
  RefSlice,             // 0x21, 0x41
  NonRefSlice,          // 0x01
  IdrSlice,             // 0x25, 0x65
  SliceExtension,       // 0x14, 0x34, 0x54
  SliceExtensionRef3,   // 0x74
  SeiBufferingPeriod,   // 0x06 00
  SeiPicTiming,         // 0x06 01
  SeiRecoveryPoint,     // 0x06 06
  SeiMvcNesting,        // 0x06 25
  Sps,                  // 0x27, 0x67
  SubsetSps,            // 0x2F, 0x6F
  Pps,                  // 0x28, 0x68
  Unknown,              // every other header byte or SEI payload type
};

// Classifies a unit by its header byte and, for SEI, the first payload type
// byte. Only the header bytes that demuxed disc streams carry are known. A
// one-byte SEI unit has no payload type and is Unknown.
NalKind ClassifyNal(std::span<const uint8_t> unit);

// nal_ref_idc, bits 6 and 5 of the header byte, is not 0: the unit belongs
// to a reference picture.
inline bool IsReferenceUnit(std::span<const uint8_t> unit) {
  return !unit.empty() && (unit[0] & 0x60) != 0;
}

}  // namespace tandrel
