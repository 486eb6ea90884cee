// The greatest common divisor of two words of 64 or 128 bits, as the factor
// searches take it: binary, since a division of 128-bit values is a loop in
// the runtime library, some hundred cycles, and Euclid's takes dozens.
#pragma once

#include <lattice/uint256.hpp>

#include <cstdint>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice::detail {

template <typename T>
[[nodiscard]] T binary_gcd(T a, T b) noexcept {
  using u64 = std::uint64_t;
  if (a == 0) return b;
  if (b == 0) return a;
  const auto trailing = [](T v) {
    const auto low = static_cast<u64>(v);
    if constexpr (sizeof(T) > sizeof(u64)) {
      if (low == 0) return 64 + __builtin_ctzll(static_cast<u64>(v >> 64U));
    }
    return __builtin_ctzll(low);
  };
  const int shift = trailing(a | b);
  a >>= static_cast<unsigned>(trailing(a));
  while (b != 0) {
    b >>= static_cast<unsigned>(trailing(b));
    if (a > b) {
      const T t = a;
      a = b;
      b = t;
    }
    b -= a;
  }
  return a << static_cast<unsigned>(shift);
}

}  // namespace lattice::detail
#endif
