// What an SPS holds depends on its profile_idc.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace tandrel {

// Profiles whose SPS carries chroma_format_idc, the bit depths and the
// scaling matrix syntax (High and the profiles built on it, SVC, MVC).
inline constexpr std::array<uint32_t, 13> kProfilesWithChromaSyntax = {
    44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};

inline bool CarriesChromaFormat(uint32_t profile_idc) {
  return std::ranges::find(kProfilesWithChromaSyntax, profile_idc) !=
         kProfilesWithChromaSyntax.end();
}

}  // namespace tandrel
