// Arithmetic modulo an odd n in Montgomery's form, for the primality tests
// and the factor search: a residue x is kept as x R mod n (R = 2^64 or
// 2^128, the word), so that a product needs no division, only two
// multiplications by constants of n and a shift. The rho search spends all
// its time in mul, billions of times near 2^128, where a division by n
// would cost ten times as much.
//
// Both classes have the same members, so that the tests and the search are
// one template over them: montgomery64 for n < 2^64, montgomery128 for
// n < 2^128. Every value they take and give is a residue below n in their
// form; to() and from() convert.
#pragma once

#include <lattice/uint256.hpp>

#include <cstdint>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice::detail {

// The product of two 128-bit values, all 256 bits of it.
struct wide_product {
  uint128 high;
  uint128 low;
};

[[nodiscard]] inline wide_product multiply_wide(uint128 a, uint128 b) noexcept {
  using u64 = std::uint64_t;
  const uint128 a0 = static_cast<u64>(a);
  const uint128 a1 = a >> 64U;
  const uint128 b0 = static_cast<u64>(b);
  const uint128 b1 = b >> 64U;
  const uint128 p00 = a0 * b0;
  const uint128 p01 = a0 * b1;
  const uint128 p10 = a1 * b0;
  const uint128 p11 = a1 * b1;
  // The middle column: three values below 2^64 each, no carry lost.
  const uint128 middle = (p00 >> 64U) + static_cast<u64>(p01) + static_cast<u64>(p10);
  return {p11 + (p01 >> 64U) + (p10 >> 64U) + (middle >> 64U),
          (middle << 64U) | static_cast<u64>(p00)};
}

// x^-1 modulo 2^bits for odd x, by Newton's iteration: each step doubles
// the bits that are right, from the three of x itself (x x = 1 mod 8).
template <typename T>
[[nodiscard]] constexpr T inverse_modulo_word(T x) noexcept {
  T inverse = x;
  for (int step = 0; step < 7; ++step) inverse *= T{2} - x * inverse;
  return inverse;
}

// Sums and differences of residues below n, which may reach past the word
// when n is near it: neither wraps. Without branches: in the rho search
// each goes either way at random, and a mispredicted branch costs as much as
// a multiplication.
template <typename T>
[[nodiscard]] constexpr T wrap_below(T difference, bool borrowed, T n) noexcept {
  return difference + (n & (T{0} - static_cast<T>(borrowed)));
}

template <typename T>
[[nodiscard]] constexpr T add_modulo(T a, T b, T n) noexcept {
  const T rest = n - b;
  return wrap_below(a - rest, a < rest, n);
}

template <typename T>
[[nodiscard]] constexpr T subtract_modulo(T a, T b, T n) noexcept {
  return wrap_below(a - b, a < b, n);
}

// x / 2 modulo n (n odd): x itself halved where it is even, else x + n,
// which is even, halved without forming x + n (it may pass the word).
template <typename T>
[[nodiscard]] constexpr T half_modulo(T x, T n) noexcept {
  return (x & 1U) == 0 ? x >> 1U : (x >> 1U) + (n >> 1U) + 1;
}

class montgomery64 {
 public:
  using value = std::uint64_t;

  explicit montgomery64(value n) noexcept
      : n_(n),
        inverse_(inverse_modulo_word(n)),
        one_((0 - n) % n),
        squared_(static_cast<value>((uint128{one_} << 64U) % n)) {}

  [[nodiscard]] value modulus() const noexcept { return n_; }
  [[nodiscard]] value one() const noexcept { return one_; }
  [[nodiscard]] value to(value x) const noexcept { return mul(x % n_, squared_); }
  [[nodiscard]] value from(value x) const noexcept { return reduce(0, x); }

  // a b R^-1 mod n: with m = low(t) n^-1, t - m n is t's high word less
  // m n's, the low words being equal.
  [[nodiscard]] value mul(value a, value b) const noexcept {
    const uint128 t = uint128{a} * b;
    return reduce(static_cast<value>(t >> 64U), static_cast<value>(t));
  }
  [[nodiscard]] value add(value a, value b) const noexcept { return add_modulo(a, b, n_); }
  [[nodiscard]] value sub(value a, value b) const noexcept { return subtract_modulo(a, b, n_); }
  [[nodiscard]] value half(value a) const noexcept { return half_modulo(a, n_); }

 private:
  [[nodiscard]] value reduce(value high, value low) const noexcept {
    const value m = low * inverse_;
    const auto mn_high = static_cast<value>((uint128{m} * n_) >> 64U);
    return wrap_below(high - mn_high, high < mn_high, n_);
  }

  value n_;
  value inverse_;
  value one_;
  value squared_;
};

class montgomery128 {
 public:
  using value = uint128;

  explicit montgomery128(value n) noexcept
      : n_(n),
        inverse_(inverse_modulo_word(n)),
        one_((0 - n) % n),
        squared_(word_squared(one_, n)) {}

  [[nodiscard]] value modulus() const noexcept { return n_; }
  [[nodiscard]] value one() const noexcept { return one_; }
  [[nodiscard]] value to(value x) const noexcept { return mul(x % n_, squared_); }
  [[nodiscard]] value from(value x) const noexcept { return reduce({0, x}); }

  [[nodiscard]] value mul(value a, value b) const noexcept { return reduce(multiply_wide(a, b)); }
  [[nodiscard]] value add(value a, value b) const noexcept { return add_modulo(a, b, n_); }
  [[nodiscard]] value sub(value a, value b) const noexcept { return subtract_modulo(a, b, n_); }
  [[nodiscard]] value half(value a) const noexcept { return half_modulo(a, n_); }

 private:
  // R^2 mod n, by doubling R mod n 128 times: once a modulus, no division.
  [[nodiscard]] static value word_squared(value word, value n) noexcept {
    for (int bit = 0; bit < 128; ++bit) word = add_modulo(word, word, n);
    return word;
  }

  [[nodiscard]] value reduce(wide_product t) const noexcept {
    const value m = t.low * inverse_;
    const value mn_high = multiply_wide(m, n_).high;
    return wrap_below(t.high - mn_high, t.high < mn_high, n_);
  }

  value n_;
  value inverse_;
  value one_;
  value squared_;
};

}  // namespace lattice::detail
#endif
