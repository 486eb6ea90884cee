// The unsigned integers of the wide counts: uint128, the compiler's own, for
// bounds below 2^128, and uint256, the library's, for bounds below 2^256.
//
// uint256 is a value type with the arithmetic of the built-in unsigned
// types: +, -, * wrap modulo 2^256; / and % need a divisor that is not 0;
// shifts need a count below 256; comparisons are unsigned. It widens from
// uint128 implicitly and narrows to it only explicitly (keeping the low 128
// bits). uint256::product gives the whole 256-bit product of two 128-bit
// values, which is what a count's squares are made of. to_string and
// parse_uint256 read and write it in decimal.
#pragma once

// Compilers for 64-bit targets have a 128-bit integer, and those for 32-bit
// ones do not; where it is missing neither type is declared.
#if defined(__SIZEOF_INT128__)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A feature macro, for #if in code that must build on either kind of target.
#define LATTICE_COUNTER_HAS_WIDE_COUNT 1  // NOLINT(cppcoreguidelines-macro-usage)

namespace lattice {

// __extension__ keeps -Wpedantic quiet about the compiler's own type.
__extension__ using uint128 = unsigned __int128;

class uint256 {
 public:
  constexpr uint256() noexcept = default;
  // Widening, as from one built-in unsigned type to a wider one.
  constexpr uint256(uint128 low) noexcept : low_(low) {}  // NOLINT(google-explicit-constructor)
  constexpr uint256(uint128 high, uint128 low) noexcept : high_(high), low_(low) {}

  [[nodiscard]] constexpr uint128 high() const noexcept { return high_; }
  [[nodiscard]] constexpr uint128 low() const noexcept { return low_; }
  // The low 128 bits, as a cast from a wider built-in type keeps them.
  constexpr explicit operator uint128() const noexcept { return low_; }
  constexpr explicit operator bool() const noexcept { return (high_ | low_) != 0; }

  // The whole product of two 128-bit values (below 2^256, so it is exact):
  // four 64 x 64-bit products, each below 2^128. The middle column adds the
  // high half of the lowest product and the low halves of the two middle
  // ones, three values below 2^64, so it stays below 2^66.
  [[nodiscard]] static constexpr uint256 product(uint128 a, uint128 b) noexcept {
    const auto a0 = static_cast<std::uint64_t>(a);
    const auto a1 = static_cast<std::uint64_t>(a >> 64);
    const auto b0 = static_cast<std::uint64_t>(b);
    const auto b1 = static_cast<std::uint64_t>(b >> 64);
    const uint128 low = uint128{a0} * b0;
    const uint128 middle_a = uint128{a0} * b1;
    const uint128 middle_b = uint128{a1} * b0;
    const uint128 high = uint128{a1} * b1;
    const uint128 middle =
        (low >> 64) + static_cast<std::uint64_t>(middle_a) + static_cast<std::uint64_t>(middle_b);
    return {high + (middle_a >> 64) + (middle_b >> 64) + (middle >> 64),
            (middle << 64) | static_cast<std::uint64_t>(low)};
  }

  // The carry and the borrow come from the compiler's overflow checks, which
  // it turns into the processor's carry flag where there is one.
  friend constexpr uint256 operator+(uint256 a, uint256 b) noexcept {
    uint128 low = 0;
    const bool carry = __builtin_add_overflow(a.low_, b.low_, &low);
    return {a.high_ + b.high_ + uint128{carry}, low};
  }
  friend constexpr uint256 operator-(uint256 a, uint256 b) noexcept {
    uint128 low = 0;
    const bool borrow = __builtin_sub_overflow(a.low_, b.low_, &low);
    return {a.high_ - b.high_ - uint128{borrow}, low};
  }
  // Modulo 2^256: the products of the high halves with each other and the
  // high halves of the cross products lie at 2^256 and above.
  friend constexpr uint256 operator*(uint256 a, uint256 b) noexcept {
    const uint256 low = product(a.low_, b.low_);
    return {low.high_ + a.high_ * b.low_ + a.low_ * b.high_, low.low_};
  }
  friend constexpr uint256 operator/(uint256 a, uint256 b) noexcept {
    return divide(a, b, nullptr);
  }
  friend constexpr uint256 operator%(uint256 a, uint256 b) noexcept {
    uint256 remainder;
    (void)divide(a, b, &remainder);
    return remainder;
  }

  friend constexpr uint256 operator<<(uint256 a, unsigned shift) noexcept {
    if (shift == 0) return a;
    if (shift >= 128) return {a.low_ << (shift - 128), 0};
    return {(a.high_ << shift) | (a.low_ >> (128 - shift)), a.low_ << shift};
  }
  friend constexpr uint256 operator>>(uint256 a, unsigned shift) noexcept {
    if (shift == 0) return a;
    if (shift >= 128) return {0, a.high_ >> (shift - 128)};
    return {a.high_ >> shift, (a.low_ >> shift) | (a.high_ << (128 - shift))};
  }
  friend constexpr uint256 operator&(uint256 a, uint256 b) noexcept {
    return {a.high_ & b.high_, a.low_ & b.low_};
  }
  friend constexpr uint256 operator|(uint256 a, uint256 b) noexcept {
    return {a.high_ | b.high_, a.low_ | b.low_};
  }
  friend constexpr uint256 operator^(uint256 a, uint256 b) noexcept {
    return {a.high_ ^ b.high_, a.low_ ^ b.low_};
  }
  friend constexpr uint256 operator~(uint256 a) noexcept { return {~a.high_, ~a.low_}; }

  constexpr uint256& operator+=(uint256 b) noexcept { return *this = *this + b; }
  constexpr uint256& operator-=(uint256 b) noexcept { return *this = *this - b; }
  constexpr uint256& operator*=(uint256 b) noexcept { return *this = *this * b; }
  constexpr uint256& operator/=(uint256 b) noexcept { return *this = *this / b; }
  constexpr uint256& operator%=(uint256 b) noexcept { return *this = *this % b; }
  constexpr uint256& operator<<=(unsigned shift) noexcept { return *this = *this << shift; }
  constexpr uint256& operator>>=(unsigned shift) noexcept { return *this = *this >> shift; }

  friend constexpr bool operator==(uint256 a, uint256 b) noexcept {
    return ((a.high_ ^ b.high_) | (a.low_ ^ b.low_)) == 0;
  }
  friend constexpr bool operator!=(uint256 a, uint256 b) noexcept { return !(a == b); }
  // a < b when a - b borrows: no branch on the high halves, whose order is
  // as likely one way as the other where the counts compare squares.
  friend constexpr bool operator<(uint256 a, uint256 b) noexcept {
    uint128 low = 0;
    uint128 high = 0;
    const bool low_borrow = __builtin_sub_overflow(a.low_, b.low_, &low);
    const bool high_borrow = __builtin_sub_overflow(a.high_, b.high_, &high);
    const bool carried_borrow = __builtin_sub_overflow(high, uint128{low_borrow}, &high);
    return static_cast<bool>(static_cast<int>(high_borrow) | static_cast<int>(carried_borrow));
  }
  friend constexpr bool operator>(uint256 a, uint256 b) noexcept { return b < a; }
  friend constexpr bool operator<=(uint256 a, uint256 b) noexcept { return !(b < a); }
  friend constexpr bool operator>=(uint256 a, uint256 b) noexcept { return !(a < b); }

  // The number of bits up to the highest one set: 0 for 0, 256 for 2^255.
  [[nodiscard]] constexpr unsigned bit_width() const noexcept {
    if (high_ != 0) return 128 + width_of(high_);
    return width_of(low_);
  }

 private:
  static constexpr unsigned width_of(uint128 v) noexcept {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    const auto low = static_cast<std::uint64_t>(v);
    if (high != 0) return 128 - static_cast<unsigned>(__builtin_clzll(high));
    return low == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(low));
  }

  // a / b, b != 0, and a % b where `remainder` is given. Where both fit in
  // 128 bits, the compiler's division; otherwise one bit of the quotient a
  // step, from the highest it can have (so a small quotient takes few
  // steps, whatever the size of a and b).
  static constexpr uint256 divide(uint256 a, uint256 b, uint256* remainder) noexcept {
    if ((a.high_ | b.high_) == 0) {
      if (remainder != nullptr) *remainder = a.low_ % b.low_;
      return a.low_ / b.low_;
    }
    uint256 quotient;
    if (a >= b) {
      const unsigned shift = a.bit_width() - b.bit_width();
      uint256 divisor = b << shift;
      for (unsigned bit = shift + 1; bit-- > 0; divisor >>= 1) {
        if (a >= divisor) {
          a -= divisor;
          quotient = quotient | (uint256{1} << bit);
        }
      }
    }
    if (remainder != nullptr) *remainder = a;
    return quotient;
  }

  uint128 high_ = 0;
  uint128 low_ = 0;
};

// The decimal digits of v, without sign or padding.
[[nodiscard]] inline std::string to_string(uint256 v) {
  // Nineteen digits at a time: 10^19 < 2^64, so each remainder fits in 64
  // bits, and a 64-bit digit beside it is a 128-bit dividend.
  constexpr std::uint64_t chunk = 10'000'000'000'000'000'000U;
  std::string digits;
  do {
    std::uint64_t limbs[4] = {
        static_cast<std::uint64_t>(v.high() >> 64), static_cast<std::uint64_t>(v.high()),
        static_cast<std::uint64_t>(v.low() >> 64), static_cast<std::uint64_t>(v.low())};
    std::uint64_t rest = 0;
    for (std::uint64_t& limb : limbs) {
      const uint128 dividend = (uint128{rest} << 64) | limb;
      limb = static_cast<std::uint64_t>(dividend / chunk);
      rest = static_cast<std::uint64_t>(dividend % chunk);
    }
    v = uint256{(uint128{limbs[0]} << 64) | limbs[1], (uint128{limbs[2]} << 64) | limbs[3]};
    for (int i = 0; i < 19 && (v != 0 || rest != 0); ++i) {
      digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
      rest /= 10;
    }
  } while (v != 0);
  return digits.empty() ? "0" : digits;
}

// The value of a string of decimal digits (nothing else, at least one), or
// nothing where the text is not one or its value is 2^256 or more.
[[nodiscard]] inline std::optional<uint256> parse_uint256(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  // v * 10 + digit < 2^256 exactly when v <= (2^256 - 1 - digit) / 10.
  const uint256 top = ~uint256{};
  const uint256 tenth = top / 10;
  const auto last_digit = static_cast<unsigned>(static_cast<uint128>(top % 10));
  uint256 value;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > tenth || (value == tenth && digit > last_digit)) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace lattice
#endif
