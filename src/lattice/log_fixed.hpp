// ln n to 128 bits of fraction, from below, with a proven error.
//
// n = 2^e m with 1 <= m < 2: ln n = e ln 2 + 2 atanh(z), z = (n - 2^e) /
// (n + 2^e) < 1/3, and atanh(z) = z + z^3/3 + z^5/5 + ..., whose terms fall by
// at least 9 each, in 128-bit fixed point. Every step rounds down, so the
// value is never above ln n 2^128. Below it by at most: 52 units from ln 2
// (one from its last bit, times e <= 52), and twice the series' own error,
// which is under 73 units: z is low by less than one unit and z^2 by less
// than two, so a term's error eps_k <= eps_(k-1)/9 + 5/3 stays under 1.9,
// each of the 41 terms (the 42nd is 0) loses under 1.7 units more to its
// floor and its division, and what the series leaves after its last term is
// under two. In all under 200 units, below log_error.
#pragma once

#include <cstdint>

#include <lattice/uint256.hpp>

namespace lattice::detail {

// How far below ln n 2^128 log_below(n) may be, at most.
inline constexpr std::uint64_t log_error = 256;

// floor(ln 2 2^128) and floor(gamma 2^128), gamma Euler's constant.
inline constexpr uint128 ln2_128 = (uint128{0xb17217f7d1cf79abU} << 64) | 0xc9e3b39803f2f6afU;
inline constexpr uint128 gamma_128 = (uint128{0x93c467e37db0c7a4U} << 64) | 0xd1be3f810152cb56U;

// For n >= 1: a value L with L <= ln n 2^128 < L + log_error.
[[nodiscard]] uint256 log_below(std::uint64_t n) noexcept;

}  // namespace lattice::detail
