// Lenstra's elliptic curve method, for the factors of 128-bit numbers that
// the rho search would take too long for: its time grows with the factor's
// digits rather than with its square root, so that a factor near 2^64 takes
// some hundred curves of a few milliseconds each, where rho takes billions
// of steps.
#pragma once

#include <lattice/uint256.hpp>

#include "stop_check.hpp"

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice::detail {

// A factor of n other than 1 and n (n odd, composite, with no factor below
// 2^12 and no square), from at most `curves` curves of Suyama's family,
// stage 1 to 11,000 and stage 2 to about 550,000; 1 where none of them
// gave one, 0 once stop is set.
[[nodiscard]] uint128 elliptic_curve_factor(uint128 n, unsigned curves, stop_check& stop) noexcept;

}  // namespace lattice::detail
#endif
