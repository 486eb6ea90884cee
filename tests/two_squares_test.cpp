// r2(n) from n's factors against the points counted on the circle, and the
// factor search and primality test under it: small n one by one, the
// published terms, products of known primes past 2^64 (squares, cubes, two
// large factors, prime factors 3 mod 4 in pairs), and the stop flag.
#include <lattice/two_squares.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "factorisation.hpp"
#include "primality.hpp"
#include "wide_decimal.hpp"

namespace {

using lattice::uint128;
using lattice_test::decimal;
using u64 = std::uint64_t;

uint128 big(const char* digits) { return static_cast<uint128>(*lattice::parse_uint256(digits)); }

// The points (a, b) of Z^2 with a^2 + b^2 = n, one column at a time.
u64 naive_r2(u64 n) {
  u64 ways = 0;
  for (u64 a = 0; a * a <= n; ++a) {
    const u64 rest = n - a * a;
    u64 b = 0;
    while ((b + 1) * (b + 1) <= rest) ++b;
    if (b * b != rest) continue;
    ways += (a == 0 ? u64{1} : u64{2}) * (b == 0 ? u64{1} : u64{2});
  }
  return ways;
}

bool naive_prime(u64 n) {
  if (n < 2) return false;
  for (u64 d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// Primes, each checked by PARI/GP's isprime.
const uint128 mersenne_31 = (uint128{1} << 31U) - 1;  // 3 mod 4
const uint128 mersenne_61 = (uint128{1} << 61U) - 1;  // 3 mod 4
const uint128 mersenne_89 = (uint128{1} << 89U) - 1;  // 3 mod 4
const uint128 mersenne_127 = (uint128{1} << 127U) - 1;
const uint128 p40 = 1099511640173;          // 1 mod 4
const uint128 p63 = 9223372036854775549U;   // 1 mod 4
const uint128 p64 = 18446744073709550593U;  // 1 mod 4
const uint128 q50 = 1125899906842679;       // 3 mod 4
const uint128 q50b = 1126999418470447;      // 3 mod 4

TEST(TwoSquares, MatchesThePointsOnEachCircleBelow4096) {
  for (u64 n = 0; n < 4096; ++n) {
    ASSERT_EQ(lattice::count_two_squares(n), naive_r2(n)) << "n = " << n;
  }
}

TEST(TwoSquares, MatchesThePublishedTerms) {
  // OEIS A004018, r2(0) .. r2(101).
  const std::vector<unsigned> published{
      1, 4, 4, 0, 4, 8, 0, 0,  4, 4, 8, 0, 0, 8,  0, 0, 4, 8, 4, 0, 8, 0, 0,  0, 0,  12,
      8, 0, 0, 8, 0, 0, 4, 0,  8, 0, 4, 8, 0, 0,  8, 8, 0, 0, 0, 8, 0, 0, 0,  4, 12, 0,
      8, 8, 0, 0, 0, 0, 8, 0,  0, 8, 0, 0, 4, 16, 0, 0, 8, 0, 0, 0, 4, 8, 8,  0, 0,  0,
      0, 0, 8, 4, 8, 0, 0, 16, 0, 0, 0, 8, 8, 0,  0, 0, 0, 0, 0, 8, 4, 0, 12, 8};
  for (u64 n = 0; n < published.size(); ++n) {
    EXPECT_EQ(lattice::count_two_squares(n), published[n]) << "n = " << n;
  }
}

TEST(TwoSquares, ComesFromTheFactorsPast2p64) {
  struct row {
    uint128 n;
    uint128 want;
  };
  const std::vector<row> rows{
      {p64, 8},                                  // a prime 1 mod 4
      {mersenne_127, 0},                         // a prime 3 mod 4
      {p40 * p64, 16},                           // two primes 1 mod 4
      {p63 * p64, 16},                           // the worst kind, two primes near 2^64: the curves
      {mersenne_61 * mersenne_61 * 2 * 25, 12},  // q^2, q = 3 mod 4
      {mersenne_61 * mersenne_61 * 3, 0},
      {mersenne_31 * mersenne_89, 0},  // 1 mod 4 from two primes 3 mod 4
      {p40 * p40 * p40, 16},           // a cube
      {p64 * p64, 12},                 // a square of a prime past 2^63
      {(uint128{1} << 127U), 4},
      {uint128{5} * 5 * 5 * 13 * 13 * 17 * p40 * p40, uint128{4} * 4 * 3 * 2 * 3},
      {uint128{5} * 5 * 5 * 13 * 13 * 17 * p40 * mersenne_61, 0},
      {~uint128{0}, 0},      // 2^128 - 1 = 3 mod 4
      {~uint128{0} - 2, 0},  // 11 6949 p, each to the first power
  };
  for (const row& r : rows) {
    EXPECT_EQ(lattice::count_two_squares(r.n), r.want) << "n = " << decimal(r.n);
  }
}

TEST(TwoSquares, AFlagSetBeforehandStopsTheSearch) {
  std::atomic<bool> stop{true};
  EXPECT_EQ(lattice::count_two_squares(p63 * p64, &stop), std::nullopt);
  // What needs no search is answered whatever the flag.
  EXPECT_EQ(lattice::count_two_squares(p64 * 5, &stop), std::optional<uint128>{16});
  std::atomic<bool> never{false};
  EXPECT_EQ(lattice::count_two_squares(p40 * p64, &never), std::optional<uint128>{16});
}

TEST(Primality, AgreesWithTrialDivisionBelow2p20) {
  for (u64 n = 0; n < (u64{1} << 20U); ++n) {
    ASSERT_EQ(lattice::detail::is_prime(n), naive_prime(n)) << "n = " << n;
  }
}

TEST(Primality, KnowsPrimesAndCompositesThatFoolWeakerTests) {
  struct row {
    uint128 n;
    bool prime;
  };
  const std::vector<row> rows{
      {561, false},                          // a Carmichael number
      {2047, false},                         // a strong pseudoprime to base 2
      {3215031751, false},                   // to bases 2, 3, 5 and 7
      {big("3825123056546413051"), false},   // to the bases 2 .. 23
      {big("18446744073709551557"), true},   // the largest prime below 2^64
      {big("18446744073709551615"), false},  // 2^64 - 1
      {mersenne_89, true},
      {mersenne_127, true},
      {big("340282366920938463463374607431768211297"), true},  // the largest below 2^128
      {big("239845179175938859500062424521514223183"), true},
      {big("297844731767677263362515033334879041859"), true},
      {p63 * p64, false},
      {p64 * p64, false},  // a square, which the Lucas test skips
      {mersenne_31 * mersenne_31 * mersenne_31 * mersenne_31, false},
      {(uint128{1} << 67U) - 1, false},          // 193707721 761838257287
      {big("318665857834031151167461"), false},  // a strong pseudoprime to the first 12 primes
  };
  for (const row& r : rows) {
    EXPECT_EQ(lattice::detail::is_prime(r.n), r.prime) << "n = " << decimal(r.n);
  }
}

TEST(Factorisation, FindsEveryPrimeWithItsPower) {
  struct row {
    uint128 n;
    std::vector<std::pair<uint128, unsigned>> want;
  };
  const std::vector<row> rows{
      {1, {}},
      {2, {{2, 1}}},
      {uint128{4095} * 4097, {{3, 2}, {5, 1}, {7, 1}, {13, 1}, {17, 1}, {241, 1}}},
      {uint128{4099} * 4099, {{4099, 2}}},  // just past trial division
      {p40 * p64, {{p40, 1}, {p64, 1}}},
      {p63 * p64, {{p63, 1}, {p64, 1}}},
      {p40 * p40 * mersenne_31, {{mersenne_31, 1}, {p40, 2}}},
      {q50 * q50b * 12, {{2, 2}, {3, 1}, {q50, 1}, {q50b, 1}}},
      {mersenne_61 * mersenne_61 * 4, {{2, 2}, {mersenne_61, 2}}},
      {~uint128{0},
       {{3, 1},
        {5, 1},
        {17, 1},
        {257, 1},
        {641, 1},
        {65537, 1},
        {274177, 1},
        {6700417, 1},
        {67280421310721, 1}}},
  };
  for (const row& r : rows) {
    lattice::detail::factorisation found;
    ASSERT_TRUE(lattice::detail::factorise(r.n, found)) << decimal(r.n);
    std::vector<std::pair<uint128, unsigned>> got;
    for (unsigned i = 0; i < found.size; ++i) {
      got.emplace_back(found.factors[i].prime, found.factors[i].exponent);
    }
    EXPECT_EQ(got, r.want) << "n = " << decimal(r.n);
  }
}

}  // namespace
