// The prime factors of a number below 2^128: trial division by the primes
// below 2^12, then Pollard's rho in Brent's form on what is left, each part
// tested for primality (primality.hpp) before it is split further.
//
// The time is that of the rho search for the second largest prime factor p,
// about sqrt(p) steps: microseconds while p is below 2^40, and at the worst,
// n the product of two primes near 2^64, some 2^32 steps of 128-bit
// Montgomery arithmetic, about a minute of one core (the factorisation's
// benchmark measures it). That is why a flag stops it, as it stops the
// counts.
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
// prime's power with exponent 2, other than 1 and n, by the rho search; 0
// once *stop is set. For the tests and the benchmark.
[[nodiscard]] uint128 find_factor(uint128 n, const std::atomic<bool>* stop) noexcept;

}  // namespace lattice::detail
#endif
