/*
 * Splits n into a power of two and a remainder, then adds that exponent's multiple of ln 2 to an
 * odd-power series in z, with products cut to their high 128 bits.
 */
#include "log_fixed.hpp"

#include <bit>

namespace lattice::detail {
namespace {

using u64 = std::uint64_t;

// floor(a b / 2^128), exactly.
uint128 multiply_high(uint128 a, uint128 b) noexcept {
  const auto a1 = static_cast<u64>(a >> 64U);
  const auto a0 = static_cast<u64>(a);
  const auto b1 = static_cast<u64>(b >> 64U);
  const auto b0 = static_cast<u64>(b);
  const uint128 low = uint128{a0} * b0;
  const uint128 cross1 = uint128{a0} * b1;
  const uint128 cross2 = uint128{a1} * b0;
  // Three values below 2^64 each, so their sum cannot wrap.
  const uint128 middle = (low >> 64U) + static_cast<u64>(cross1) + static_cast<u64>(cross2);
  return uint128{a1} * b1 + (cross1 >> 64U) + (cross2 >> 64U) + (middle >> 64U);
}

}  // namespace

uint256 log_below(u64 n) noexcept {
  if (n <= 1) return uint256{};  // ln 1 = 0
  const auto e = static_cast<unsigned>(63 - std::countl_zero(n));
  uint256 result = uint256{ln2_128} * uint256{uint128{e}};
  const u64 power = u64{1} << e;
  if (n == power) return result;
  // z = floor((n - 2^e) 2^128 / (n + 2^e)), a 64-bit digit at a time.
  const u64 x = n - power;
  const uint128 denominator = uint128{n} + power;
  const uint128 high = (uint128{x} << 64U) / denominator;
  const uint128 rest = (uint128{x} << 64U) % denominator;
  // For n = 3, x is 1 and denominator 5: rest is 1, and both digits are floor(2^64 / 5).
  const uint128 z = (high << 64U) | ((rest << 64U) / denominator);
  const uint128 z2 = multiply_high(z, z);
  uint128 term = z;
  uint128 sum = z;
  for (u64 odd = 3;; odd += 2) {
    // term stays undivided by odd, as the next power needs it; z2 is below 2^128 / 9, so it
    // reaches 0.
    term = multiply_high(term, z2);
    if (term == 0) break;
    sum += term / odd;
  }
  return result + (uint256{sum} << 1U);
}

}  // namespace lattice::detail
