// The prime factors of a number below 2^128: trial division by the primes
// below 2^12, then, on what is left, Pollard's rho in Brent's form and past
// 2^64 the elliptic curve method (elliptic_curve_factor.hpp), each part
// tested for primality (primality.hpp) before it is split further.
//
// The rho search takes about sqrt(p) steps for a factor p: microseconds
// while p is below 2^30, and for two primes near 2^64 some 2^32 steps of
// 128-bit Montgomery arithmetic, minutes of one core. So past 2^64 it runs
// for factors up to about 2^34 alone, and the curves, whose time grows with
// p's digits, take the rest: a fraction of a second at the worst (the
// benchmark's two_near_2p64). Rho without end follows where 2000 curves
// find nothing, for a factor below 2^64 (some hundred curves find one) a
// chance far below one in a million; that is why a flag stops the search,
// as it stops the counts.
#pragma once

#include <lattice/uint256.hpp>

#include <array>
#include <atomic>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice::detail {

struct prime_power {
  uint128 prime;
  unsigned exponent;
};

// A number below 2^128 has at most 26 prime factors that differ (the
// product of the first 27 primes passes 2^128).
struct factorisation {
  std::array<prime_power, 26> factors{};
  unsigned size = 0;
};

// The factorisation of n >= 1, its primes in increasing order; nothing once
// *stop (where given) is set.
[[nodiscard]] bool factorise(uint128 n, factorisation& out,
                             const std::atomic<bool>* stop = nullptr) noexcept;

// One factor of a composite n that has no prime factor below 2^12 and is no
// prime's power with exponent 2, other than 1 and n, by the rho search and,
// past 2^64, the elliptic curve method; 0 once *stop is set.
[[nodiscard]] uint128 find_factor(uint128 n, const std::atomic<bool>* stop) noexcept;

}  // namespace lattice::detail
#endif
