// One term of the divisor sum, chi(k) floor(m / k) + C(floor(m / k)), as
// both the terms summed one by one and the hull walks take it.
#pragma once

#include <lattice/quarter_disc.hpp>

#include <cstdint>

namespace lattice::detail::divisors {

// C(g) = chi(1) + ... + chi(g): 1 when g mod 4 is 1 or 2. Only g's two low
// bits count, so a g taken modulo 2^64 or 2^128 gives the same.
template <typename Value>
Value partial_character(Value g) noexcept {
  return ((g + 1) & 2) >> 1;
}

// The term of k: chi(k) g + C(g), g = floor(m / k), modulo 2^128.
inline uint128 column_term(std::uint64_t k, uint128 g) noexcept {
  uint128 term = partial_character(g);
  if (k % 2 == 1) term += k % 4 == 1 ? g : -g;
  return term;
}

}  // namespace lattice::detail::divisors
