// A strict EBML element-tree reader for tests. Every element must lie wholly inside
// its parent, the children of a master element must fill it exactly, and the
// top-level elements must fill the whole input. Anything else is reported with an
// EbmlFormatError that names the offset; no byte outside the input is ever read.
//
// A live stream (a file still being written, or one whose writer was stopped) is
// read with ParseLiveEbmlElements: there a Segment or a Cluster may have the
// unknown size (all value bits set), as Matroska allows for these two alone, and
// the input may end inside an element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::test {

class EbmlFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A variable-length integer: the value with its length marker removed, and the
// number of bytes it took.
struct Vint {
  std::uint64_t value = 0;
  std::size_t width = 0;
};

// Decodes the EBML variable-length integer (1 to 8 bytes) that begins at `pos`.
Vint ReadVint(std::span<const std::uint8_t> bytes, std::size_t pos);

struct EbmlElement {
  // The ID as written, length marker included (e.g. 0x1A45DFA3 for EBML).
  std::uint32_t id = 0;
  std::size_t offset = 0;  // of the first ID byte
  std::size_t size_width = 0;
  std::size_t data_offset = 0;
  std::size_t data_size = 0;  // of an unknown size: what its complete children take
  bool unknown_size = false;
  std::vector<EbmlElement> children;  // filled for master elements only

  std::size_t end() const { return data_offset + data_size; }
};

// True for the Matroska master elements this reader descends into.
bool IsMasterElement(std::uint32_t id);

// Parses `bytes` as a sequence of top-level elements that fills it exactly.
std::vector<EbmlElement> ParseEbmlElements(std::span<const std::uint8_t> bytes);

struct LiveElements {
  std::vector<EbmlElement> top_level;
  // Where the complete elements end: the size of the input, or the offset of the
  // element that the end of the input cuts off, which is left out.
  std::size_t complete_bytes = 0;
};

// Parses `bytes` as a live stream. A Segment or Cluster of unknown size ends at
// the first element that cannot be its child (for a Cluster, one of the
// Segment's level or above) or at the end of its parent. The input may end
// inside an element only where every element around it has an unknown size: that
// element, the last one, is then left out. Everything else is checked as strictly
// as ParseEbmlElements does.
LiveElements ParseLiveEbmlElements(std::span<const std::uint8_t> bytes);

// Value readers; each checks that the element's data size suits its type.
std::uint64_t ReadUnsigned(std::span<const std::uint8_t> bytes, const EbmlElement& element);
double ReadFloat(std::span<const std::uint8_t> bytes, const EbmlElement& element);
std::string ReadString(std::span<const std::uint8_t> bytes, const EbmlElement& element);
std::vector<std::uint8_t> ReadBinary(std::span<const std::uint8_t> bytes,
                                     const EbmlElement& element);

// Hexadecimal rendering of an element ID for messages, e.g. "0x1F43B675".
std::string FormatId(std::uint32_t id);

}  // namespace tandrel::test
