// The body of both variants of block_powers (scan_powers.hpp): each includes
// this file with LATTICE_POWERS_TARGET defined, empty or the avx2 target.
//
// Four n at a time in the compiler's vectors (two registers of two without
// AVX), and two sets of sums, so that each addition waits on one made two
// steps before rather than one. The scale runs on by its differences (the
// series' second difference over four n is 32 curve), the shortfall by four
// of its steps. There is no packed conversion of 64-bit integers to double
// before AVX-512: a value v below 2^51 in size added to the bits of
// 1.5 2^52 makes the double 1.5 2^52 + v, from which 1.5 2^52 is taken.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "scan_powers.hpp"

#ifndef LATTICE_POWERS_TARGET
#error "define LATTICE_POWERS_TARGET before including scan_powers_lanes.hpp"
#endif

namespace lattice::detail::powers {

__extension__ using doubles = double __attribute__((vector_size(32)));
__extension__ using integers = std::int64_t __attribute__((vector_size(32)));

LATTICE_POWERS_TARGET inline std::array<double, 4> block_powers(
    const block_values& block) noexcept {
  std::array<std::array<doubles, 4>, 2> sums{};
  const doubles lane{0, 1, 2, 3};
  doubles scale = block.base + lane * (block.slope + lane * block.curve);
  doubles scale_step = 4 * block.slope + block.curve * (8 * lane + 16);
  const doubles scale_curve = doubles{} + 32 * block.curve;
  doubles drift = block.start_fraction - (lane + 1) * block.shortfall;
  const doubles drift_step = doubles{} + 4 * block.shortfall;
  const integers magic = integers{} + 0x4338'0000'0000'0000;
  for (std::uint64_t k = 0; k + 8 <= block.count; k += 8) {
    for (std::size_t half = 0; half < 2; ++half) {
      integers v;
      std::memcpy(&v, block.values + k + 4 * half, sizeof v);
      const doubles x = __builtin_bit_cast(doubles, v + magic) - 0x1.8p52 + drift;
      const doubles t = x * scale;
      const doubles square = t * t;
      std::array<doubles, 4>& to = sums[half];
      to[0] += t;
      to[1] += square;
      to[2] += square * t;
      to[3] += square * square;
      scale += scale_step;
      scale_step += scale_curve;
      drift -= drift_step;
    }
  }
  std::array<double, 4> out{};
  for (std::size_t j = 0; j < 4; ++j) {
    const doubles both = sums[0][j] + sums[1][j];
    out[j] = (both[0] + both[1]) + (both[2] + both[3]);
  }
  return out;
}

}  // namespace lattice::detail::powers
