// What a NAL unit is, for the muxer: its kind from nal_unit_type, the low
// five bits of the header byte, whatever its nal_ref_idc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tandrel {

enum class NalKind : uint8_t {
  Slice,                // 1, a slice of a non-IDR picture
  IdrSlice,             // 5
  Sei,                  // 6
  Sps,                  // 7
  Pps,                  // 8
  AccessUnitDelimiter,  // 9
  EndOfSequence,        // 10
  EndOfStream,          // 11
  Filler,               // 12
  SpsExtension,         // 13
  Prefix,               // 14, MVC prefix of a base-view slice
  SubsetSps,            // 15
  SliceExtension,       // 20, a slice of a non-base view
  DependentDelimiter,   // 24, the dependent view's delimiter on 3D discs
  Unsupported,          // 2-4 slice data partitions, 19 auxiliary slice
  Unknown,              // forbidden bit set, or a reserved or unspecified type
};

inline uint8_t NalUnitType(std::span<const uint8_t> unit) {
  return unit.empty() ? 0 : static_cast<uint8_t>(unit[0] & 0x1F);
}

// nal_ref_idc, bits 6 and 5 of the header byte, is not 0: a slice of a
// reference picture.
inline bool IsReferenceUnit(std::span<const uint8_t> unit) {
  return !unit.empty() && (unit[0] & 0x60) != 0;
}

NalKind ClassifyNal(std::span<const uint8_t> unit);

// What the muxer calls a type it does not support, for its message.
const char* UnsupportedTypeName(uint8_t nal_unit_type);

// The payloadType of an SEI unit's first message (0xFF bytes add 255 each);
// none when the unit ends before it.
std::optional<uint32_t> FirstSeiPayloadType(std::span<const uint8_t> unit);

inline constexpr uint32_t kSeiPicTiming = 1;
inline constexpr uint32_t kSeiMvcNesting = 37;

}  // namespace tandrel
