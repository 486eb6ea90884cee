// The library's 256-bit integer: decimal in and out, and its arithmetic
// against identities that hold for any values, on random ones of every size.
#include <lattice/uint256.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>

namespace lattice {
// Failing checks print the value in decimal.
void PrintTo(const uint256& v, std::ostream* out) { *out << to_string(v); }
}  // namespace lattice

namespace {

using lattice::parse_uint256;
using lattice::uint128;
using lattice::uint256;

constexpr const char* two_to_256_less_1 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

// Random values of random widths, so that small and large digits both come up.
uint256 random_value(std::mt19937_64& random) {
  const uint256 v{(uint128{random()} << 64) | random(), (uint128{random()} << 64) | random()};
  return v >> static_cast<unsigned>(random() % 256);
}

TEST(Uint256, DecimalRoundTrips) {
  const struct {
    uint256 value;
    const char* text = "";
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {uint256{1} << 64U, "18446744073709551616"},
      {uint256{1, 0}, "340282366920938463463374607431768211456"},
      {uint256{10'000'000'000'000'000'000U} * 10'000'000'000'000'000'000U,  // 10^38
       "100000000000000000000000000000000000000"},
      {~uint256{}, two_to_256_less_1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lattice::to_string(c.value), c.text);
    EXPECT_EQ(parse_uint256(c.text), std::optional<uint256>(c.value)) << c.text;
  }
  std::mt19937_64 random(256);
  for (int i = 0; i < 1000; ++i) {
    const uint256 v = random_value(random);
    EXPECT_EQ(parse_uint256(lattice::to_string(v)), std::optional<uint256>(v));
  }
}

TEST(Uint256, ParseRefusesWhatIsNotAValue) {
  for (const char* text :
       {"", "-1", "+1", "1 ", " 1", "0x10", "1e3",
        "115792089237316195423570985008687907853269984665640564039457584007913129639936",
        "999999999999999999999999999999999999999999999999999999999999999999999999999999"}) {
    EXPECT_EQ(parse_uint256(text), std::nullopt) << text;
  }
  EXPECT_EQ(parse_uint256("000123"), std::optional<uint256>(123));
}

TEST(Uint256, ArithmeticIdentities) {
  std::mt19937_64 random(1);
  for (int i = 0; i < 20000; ++i) {
    const uint256 a = random_value(random);
    uint256 b = random_value(random);
    if (b == 0) b = 1;
    EXPECT_EQ(a + b - b, a);
    EXPECT_EQ(a - b + b, a);
    EXPECT_EQ((a < b) + (a == b) + (a > b), 1);
    EXPECT_EQ(a <= b, !(b < a));
    const uint256 q = a / b;
    const uint256 r = a % b;
    EXPECT_LT(r, b);
    EXPECT_EQ(q * b + r, a) << lattice::to_string(a) << " / " << lattice::to_string(b);
    // The whole product of two 128-bit halves: the quotient gives one back.
    const uint128 x = a.low();
    const uint128 y = b.low() | 1;
    EXPECT_EQ(uint256::product(x, y), uint256{x} * uint256{y});
    EXPECT_EQ(uint256::product(x, y) / y, uint256{x});
    const auto shift = static_cast<unsigned>(random() % 256);
    EXPECT_EQ((a << shift) >> shift, a & (~uint256{} >> shift));
    EXPECT_EQ(a * 2, a << 1U);
  }
  // Carries across every digit, and a product at the top of the range.
  EXPECT_EQ(~uint256{} + 1, 0);
  EXPECT_EQ(uint256{0} - 1, ~uint256{});
  EXPECT_EQ(uint256::product(~uint128{0}, ~uint128{0}), (~uint256{} << 129U) | 1);  // (2^128 - 1)^2
  EXPECT_EQ(uint256{~uint128{0}}.bit_width(), 128U);
  EXPECT_EQ((~uint256{}).bit_width(), 256U);
}

}  // namespace
