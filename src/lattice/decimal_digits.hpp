// The decimal digits of a count, which may pass 2^256 (point_count's carried
// bits): written into a buffer of their largest size, with nothing allocated
// and nothing thrown, so that the C interface, which must not fail where
// memory runs out, writes them as the library's to_string does.
#pragma once

#include <cstddef>
#include <cstdint>

#include <lattice/conventions.hpp>
#include <lattice/uint256.hpp>

namespace lattice::detail {

// The largest count, D(2^256 - 1) under the hyperbola (about 177.6 times
// 2^256), has 80 digits, and so has every point_count below 2^264 (high
// below 256), which holds every count of the library's.
inline constexpr std::size_t max_count_digits = 80;

// Writes the decimal digits of c at the end of digits and returns how many
// there are: nineteen at a time (10^19 < 2^64), from the lowest, on five
// 64-bit limbs with the carried bits of the disc as the first.
[[nodiscard]] inline std::size_t write_digits(const point_count& c,
                                              char (&digits)[max_count_digits]) noexcept {
  constexpr std::uint64_t chunk = 10'000'000'000'000'000'000U;
  std::uint64_t limbs[5] = {c.high, static_cast<std::uint64_t>(c.low.high() >> 64),
                            static_cast<std::uint64_t>(c.low.high()),
                            static_cast<std::uint64_t>(c.low.low() >> 64),
                            static_cast<std::uint64_t>(c.low.low())};
  std::size_t length = 0;
  bool more = true;
  while (more) {
    std::uint64_t rest = 0;
    more = false;
    for (std::uint64_t& limb : limbs) {
      const uint128 dividend = (uint128{rest} << 64) | limb;
      limb = static_cast<std::uint64_t>(dividend / chunk);
      rest = static_cast<std::uint64_t>(dividend % chunk);
      more = more || limb != 0;
    }
    // A full chunk of nineteen where more follow, its own digits at the top.
    for (int i = 0; i < 19 && (more || rest != 0 || length == 0); ++i) {
      ++length;
      digits[max_count_digits - length] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
  }
  return length;
}

}  // namespace lattice::detail
