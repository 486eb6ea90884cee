// r2(n), the number of ways to write n = a^2 + b^2 with whole numbers a and
// b of either sign (OEIS A004018: r2(0) = 1, r2(1) = 4, r2(5) = 8), for every
// n below 2^128: the points of Z^2 on the circle of radius sqrt(n), which
// the whole disc's counts add up.
//
// It comes from n's prime factors (Jacobi's two-square theorem): r2(n) is 4
// times the product of e + 1 over the primes p = 1 (mod 4) that divide n to
// the power e, where every prime q = 3 (mod 4) divides n to an even power,
// and 0 where one does not. The factors are found by trial division,
// Pollard's rho and, past 2^64, the elliptic curve method: microseconds for
// most n, and a fraction of a second of one core where n has two prime
// factors near 2^64, the worst kind. The stop flag ends the search (which
// would take minutes only if 2000 curves failed, a chance far below one in
// a million).
#pragma once

#include <lattice/uint256.hpp>

#include <atomic>
#include <optional>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice {

[[nodiscard]] uint128 count_two_squares(uint128 n) noexcept;

// The same, giving up with no value once *stop (where not null) is set, as
// another thread may set it.
[[nodiscard]] std::optional<uint128> count_two_squares(uint128 n,
                                                       const std::atomic<bool>* stop) noexcept;

}  // namespace lattice
#endif
