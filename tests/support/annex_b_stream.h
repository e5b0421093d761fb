// Annex B byte streams built from their units, for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tandrel::test {

// `units`, each behind a four-byte start code.
inline std::vector<std::uint8_t> AnnexBStream(const std::vector<std::vector<std::uint8_t>>& units) {
  std::vector<std::uint8_t> stream;
  for (const std::vector<std::uint8_t>& unit : units) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  return stream;
}

}  // namespace tandrel::test
