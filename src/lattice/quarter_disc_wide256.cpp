// The count below 2^256: the hull walk of hull_walk.hpp with 128-bit columns
// and rows and 256-bit squares (every coordinate is at most sqrt(n) < 2^128).
// Below 2^128 the calls go to the 128-bit walk, which is the quicker there.
#include <lattice/quarter_disc.hpp>

#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "hull_walk.hpp"
#include "quarter_disc_wide_walks.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;

// The walk's two tests, on 64-bit digits with explicit carries: the
// compiler's own 128-bit sums find their carries with compares and moves,
// and a test written on them takes some four times the instructions. Where
// the processor has add-with-carry and subtract-with-borrow instructions
// that the compiler offers, they are used; elsewhere the same carries come
// from overflow checks.
using carry = unsigned char;

[[gnu::always_inline]] inline carry sub_borrow(carry borrow, u64 a, u64 b, u64* out) noexcept {
#if defined(__x86_64__)
  unsigned long long result = 0;  // NOLINT(google-runtime-int): the intrinsic's type
  const carry out_borrow = _subborrow_u64(borrow, a, b, &result);
  *out = result;
  return out_borrow;
#else
  u64 step = 0;
  const bool first = __builtin_sub_overflow(a, b, &step);
  const bool second = __builtin_sub_overflow(step, u64{borrow}, out);
  return static_cast<carry>(first | second);
#endif
}

u64 low64(uint128 v) noexcept { return static_cast<u64>(v); }
u64 high64(uint128 v) noexcept { return static_cast<u64>(v >> 64); }

// The whole product a b of two 128-bit values as four 64-bit products, each
// below 2^128: a b = p00 + (p01 + p10) 2^64 + p11 2^128.
struct partial_products {
  uint128 p00;
  uint128 p01;
  uint128 p10;
  uint128 p11;
};

[[gnu::always_inline]] inline partial_products products_of(uint128 a, uint128 b) noexcept {
  return {uint128{low64(a)} * low64(b), uint128{low64(a)} * high64(b),
          uint128{high64(a)} * low64(b), uint128{high64(a)} * high64(b)};
}

// v - s, four digits v[0..3] less one of the partial products placed at its
// digit (0: p00 + p11 2^128 together; 1: a middle one at 2^64), in place;
// whether it borrowed out of the top digit.
[[gnu::always_inline]] inline carry subtract_outer(u64 (&v)[4], uint128 p00, uint128 p11) noexcept {
  carry b = sub_borrow(0, v[0], low64(p00), &v[0]);
  b = sub_borrow(b, v[1], high64(p00), &v[1]);
  b = sub_borrow(b, v[2], low64(p11), &v[2]);
  return sub_borrow(b, v[3], high64(p11), &v[3]);
}

[[gnu::always_inline]] inline carry subtract_middle(u64 (&v)[4], uint128 p) noexcept {
  carry b = sub_borrow(0, v[1], low64(p), &v[1]);
  b = sub_borrow(b, v[2], high64(p), &v[2]);
  return sub_borrow(b, v[3], 0, &v[3]);
}

// Whether v >= t, for t, the whole of a product, below 2^256: v less each
// part of t in turn. Where a part borrows, what has been taken so far, and
// with it t, is more than v; where none does, what is left is v - t >= 0.
[[gnu::always_inline]] inline bool not_below(u64 (&v)[4], const partial_products& t) noexcept {
  const carry b0 = subtract_outer(v, t.p00, t.p11);
  const carry b1 = subtract_middle(v, t.p01);
  const carry b2 = subtract_middle(v, t.p10);
  return (b0 | b1 | b2) == 0;
}

[[gnu::always_inline]] inline void digits_of(uint256 v, u64 (&out)[4]) noexcept {
  out[0] = low64(v.low());
  out[1] = high64(v.low());
  out[2] = low64(v.high());
  out[3] = high64(v.high());
}

struct arithmetic_256 {
  using coord = uint128;
  using square = uint256;
  // The runs' tops grow at least like the Fibonacci numbers (see the 128-bit
  // walk), and p stays below 2^128, so fewer than 187 runs are ever on the
  // stack.
  static constexpr int max_runs = 192;
  static square product(coord a, coord b) noexcept { return uint256::product(a, b); }
  // c^2 <= m - r^2, given r^2 <= m: m - r^2 does not borrow, and then
  // c^2 is compared with what is left. Six 64 x 64-bit products (the
  // middle ones of a square are the same two) and twenty digit steps.
  static bool square_within(square m, coord c, coord r) noexcept {
    u64 v[4];
    digits_of(m, v);
    const partial_products row = products_of(r, r);
    (void)subtract_outer(v, row.p00, row.p11);
    (void)subtract_middle(v, row.p01);
    (void)subtract_middle(v, row.p01);
    return not_below(v, products_of(c, c));
  }
  // a b >= c e: a b, less c e.
  static bool product_not_below(coord a, coord b, coord c, coord e) noexcept {
    u64 v[4];
    digits_of(uint256::product(a, b), v);
    return not_below(v, products_of(c, e));
  }
  static coord root(square m) noexcept { return detail::floor_sqrt(m); }
};

}  // namespace

namespace detail {

uint256 count_quarter_disc_columns_256(uint256 n, uint256 a_begin, uint256 a_end) noexcept {
  return hull::count_columns<arithmetic_256>(n, a_begin, a_end);
}

uint256 count_quarter_disc_points_256(uint256 n) noexcept {
  return hull::count_points<arithmetic_256>(n);
}

}  // namespace detail

uint256 count_quarter_disc_columns_wide(uint256 n, uint256 a_begin, uint256 a_end) noexcept {
  if (n.high() != 0) return detail::count_quarter_disc_columns_256(n, a_begin, a_end);
  // No column from 2^64 on holds a point below 2^128, so columns past
  // 2^128 - 1 may be dropped from the slice as the 128-bit count takes it.
  if (a_begin.high() != 0) return 0;
  const uint128 end = a_end.high() != 0 ? ~uint128{0} : a_end.low();
  return count_quarter_disc_columns_wide(n.low(), a_begin.low(), end);
}

uint256 count_quarter_disc_points_wide(uint256 n) noexcept {
  if (n.high() != 0) return detail::count_quarter_disc_points_256(n);
  return count_quarter_disc_points_wide(n.low());
}

}  // namespace lattice
