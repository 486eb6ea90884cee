// The C interface's text, below the interface: the digits of counts past
// 2^256, which only a bound near 2^256 gives (no test can wait for its walk),
// and the least room a bound's count needs.
#include "count_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <lattice/conventions.hpp>
#include <lattice/hyperbola.hpp>

namespace {

using lattice::point_count;
using lattice::uint256;
using lattice::capi::bound_status;
using lattice::capi::max_digits;

std::string digits_of(const point_count& c) {
  char digits[max_digits];
  const std::size_t length = lattice::capi::write_digits(c, digits);
  return {digits + (max_digits - length), length};
}

TEST(CountText, DigitsMatchTheLibrarysAtEverySize) {
  const uint256 top = ~uint256{};
  const point_count rows[] = {
      {0, 0},
      {9, 0},
      {10, 0},
      {uint256{10'000'000'000'000'000'000U}, 0},  // 10^19: a chunk and one more digit
      {uint256{10'000'000'000'000'000'000U} - 1, 0},
      {top, 0},
      {0, 1},    // 2^256
      {top, 3},  // 2^258 - 1, above any count of the circle's: 78 digits
      {top / 3, 2},
      {top, 255},  // 2^264 - 1, above any count of the hyperbola's: 80 digits
  };
  for (const point_count& c : rows) {
    EXPECT_EQ(digits_of(c), lattice::to_string(c)) << lattice::to_string(c);
  }
  EXPECT_EQ(digits_of({top, 255}).size(), max_digits);
}

TEST(CountText, ReadsDigitsAloneBelow2To256) {
  const struct {
    std::string_view text;
    bound_status want;
  } rows[] = {
      {"0", bound_status::ok},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       bound_status::ok},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       bound_status::out_of_range},
      {"", bound_status::not_a_number},
      {"12a", bound_status::not_a_number},
      {"99999999999999999999999999999999999999999999999999999999999999999999999999999999-",
       bound_status::not_a_number},
  };
  for (const auto& row : rows) {
    uint256 bound = 7;
    EXPECT_EQ(lattice::capi::read_bound(row.text, bound), row.want) << row.text;
    if (row.want != bound_status::ok) {
      EXPECT_EQ(bound, 7) << "changed on a fault: " << row.text;
    }
  }
}

// The least room is never more than a count needs: against the real counts
// of every bound to 4000, each convention (3/4 of the bound is at most the
// count) and the hyperbola's, and the bounds where the least gains a digit.
TEST(CountText, LeastDigitsNeverExceedTheCounts) {
  using lattice::boundary;
  using lattice::region;
  for (unsigned x = 0; x <= 4000; ++x) {
    const std::size_t least = lattice::capi::least_digits(x);
    for (const region which : {region::quarter, region::disc}) {
      for (const boundary bound : {boundary::strict, boundary::closed}) {
        EXPECT_LE(least, lattice::to_string(lattice::count_lattice_points(x, which, bound)).size())
            << x;
      }
    }
  }
  EXPECT_EQ(lattice::capi::least_digits(13), 1U);  // 9
  EXPECT_EQ(lattice::capi::least_digits(14), 2U);  // 10
  EXPECT_EQ(lattice::capi::least_digits(~uint256{}), 77U);
  // D(x) is at least x.
  for (unsigned x = 0; x <= 4000; ++x) {
    EXPECT_LE(lattice::capi::least_digits_hyperbola(x),
              lattice::to_string(lattice::count_hyperbola(x)).size())
        << x;
  }
  EXPECT_EQ(lattice::capi::least_digits_hyperbola(99), 2U);
  EXPECT_EQ(lattice::capi::least_digits_hyperbola(~uint256{}), 78U);
}

}  // namespace
