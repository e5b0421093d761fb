/*
 * Checks ClassifyNal, which turns a whole unit into a NalKind (and, for an SEI, needs a first
 * message), and FirstSeiPayloadType, which reads the payload type of a unit's first SEI message
 * and gives nullopt when the bytes end first.
 */
#include "h264/nal_kind.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

using Bytes = std::vector<uint8_t>;

struct KindCase {
  Bytes unit;
  NalKind kind;
};

// The type decides, whatever nal_ref_idc the header carries; a set forbidden
// bit, a reserved or unspecified type, and an SEI without a message are
// unknown.
TEST(ClassifyNal, ByNalUnitTypeWithAnyNalRefIdc) {
  const std::vector<KindCase> cases = {
      {{0x61, 0x9A}, NalKind::Slice},
      {{0x01, 0x9A}, NalKind::Slice},
      {{0x45, 0x88}, NalKind::IdrSlice},
      {{0x47, 0x64}, NalKind::Sps},
      {{0x48, 0xEE}, NalKind::Pps},
      {{0x4F, 0x80}, NalKind::SubsetSps},
      {{0x74, 0x80}, NalKind::SliceExtension},
      {{0x09, 0xF0}, NalKind::AccessUnitDelimiter},
      {{0x18, 0x10}, NalKind::DependentDelimiter},
      {{0x0A}, NalKind::EndOfSequence},
      {{0x0B}, NalKind::EndOfStream},
      {{0x0C, 0xFF}, NalKind::Filler},
      {{0x0D, 0x80}, NalKind::SpsExtension},
      {{0x6E, 0x80}, NalKind::Prefix},
      {{0x22, 0x80}, NalKind::Unsupported},
      {{0x33, 0x80}, NalKind::Unsupported},
      {{0xE7, 0x64}, NalKind::Unknown},
      {{0x00, 0x01}, NalKind::Unknown},
      {{0x10, 0x01}, NalKind::Unknown},
      {{0x15, 0x01}, NalKind::Unknown},
      {{0x19, 0x01}, NalKind::Unknown},
      {{0x06, 0x05, 0x10}, NalKind::Sei},
      {{0x06, 0xFF, 0xFF}, NalKind::Unknown},
      {{0x06}, NalKind::Unknown},
  };
  for (const KindCase& c : cases) {
    // The header byte goes into the failure message because many cases share one kind, and only
    // that byte tells them apart.
    EXPECT_EQ(ClassifyNal(c.unit), c.kind) << "header byte " << int{c.unit[0]};
  }
}

TEST(FirstSeiPayloadType, AddsTheExtensionBytes) {
  EXPECT_EQ(FirstSeiPayloadType(Bytes{0x06, 0x01, 0x04}), 1u);
  EXPECT_EQ(FirstSeiPayloadType(Bytes{0x06, 0x25, 0x04}), kSeiMvcNesting);
  // Each 0xFF byte adds 255 and the first other byte ends the sum: 255 + 255 + 2 = 512.
  EXPECT_EQ(FirstSeiPayloadType(Bytes{0x06, 0xFF, 0xFF, 0x02, 0x04}), 512u);
  // A unit that ends after a 0xFF byte has no byte to end the sum, so it has no payload type.
  EXPECT_EQ(FirstSeiPayloadType(Bytes{0x06, 0xFF}), std::nullopt);
}

}  // namespace
}  // namespace tandrel
