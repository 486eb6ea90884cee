// The pieces every walk of the quarter disc shares: where a row ends, how
// many rows lie on or below the diagonal, and the scalar step from one row to
// the next.
//
// The disc is symmetric about the diagonal a = b, so only the h rows with
// 2 b^2 < n are walked. Each contributes c_b = 2 u_b - 1, u_b its last
// column; with h^2 = the sum of (2b + 1) over those rows, the count is
//
//   Q(n) = h + 2 * sum (u_b - b) = sum c_b + 3h - h^2   (mod 2^64, exact),
//
// the diagonal points once and every other point of the rows twice, for
// itself and its mirror image above the diagonal.
//
// Below the diagonal (u_b > b) the edge falls by at most one column from a
// row to the next: (u - 1)^2 + (b + 1)^2 = u^2 + b^2 - 2 (u - b - 1), which is
// no larger. So a row needs one test and at most one shortening. The walk
// keeps the signed distance d = u^2 + b^2 - n of the row's last column from
// the circle, which stays within -(2u + 1) .. 2u + 1, never near 2^64.
//
// Everything here is inline and compiled for the baseline processor in every
// file that includes it, so the vector file can use it without any copy of
// it carrying vector instructions.
#pragma once

#include <cstdint>

namespace lattice::detail {

using u64 = std::uint64_t;

// Counts x up from `x` in strides s of 2^15, 2^12, ..., 8, 1, while
// weight * ((x + s)^2 - x^2) still fits below `room`, and takes that much off
// the room. The test flips once along the way, so passing it at x + s passes
// it at every value between: the first stride moves at most 2^17 times
// (x stays below 2^32), each later one at most 7 times. With weight <= 2 the
// step stays below 2^50, so nothing wraps. (A first stride of 2^21 measured
// no faster: the band starts cost well under 1 % of a count.)
struct upward_scan {
  u64 x;
  u64 room;
};

template <u64 weight>
inline upward_scan count_up(u64 x, u64 room) noexcept {
  for (u64 shift = 15;; shift -= 3) {
    const u64 s = u64{1} << shift;
    for (;;) {
      const u64 step = weight * (2 * s * x + s * s);
      if (step >= room) {
        break;
      }
      room -= step;
      x += s;
    }
    if (shift == 0) {
      return {x, room};
    }
  }
}

// The number of rows b with 2 b^2 < n, that is the rows that reach the
// diagonal. For n > 0 row 0 does; counting up finds the last one.
inline u64 diagonal_rows(u64 n) noexcept { return n == 0 ? 0 : count_up<2>(0, n).x + 1; }

// The state of the walk at row b: d = u^2 + b^2 - n (negative: the last
// column lies inside), r = 2b + 1, c = 2u - 1, and the sum of c so far. All
// wrap modulo 2^64 as unsigned values; d and c are read as signed.
struct walk_state {
  u64 d;
  u64 r;
  u64 c;
  u64 sum;
};

inline bool is_negative(u64 value) noexcept { return static_cast<std::int64_t>(value) < 0; }

// The walk at row b, whose last column it finds by counting up from the
// diagonal column b (inside, for b < h). Row b is in the sum.
inline walk_state walk_from_row(u64 n, u64 b) noexcept {
  const upward_scan end = count_up<1>(b, n - 2 * b * b);
  const u64 c = 2 * end.x - 1;
  return {0 - end.room, 2 * b + 1, c, c};
}

// One row up: the row keeps its length while its last column stays inside
// and is shortened by one otherwise. GCC makes the test a branch; that beat
// both conditional moves and a mask of the sign bit, since the shortenings
// come in long regular runs that the processor predicts well.
inline void step_row(walk_state& w) noexcept {
  const u64 t = w.d + w.r;  // the same column, one row up
  if (is_negative(t)) {
    w.d = t;
  } else {
    w.d = t - w.c;
    w.c -= 2;
  }
  w.r += 2;
  w.sum += w.c;
}

// Walks `rows` more rows. Two rows to a turn of the loop measured about a
// third faster than one; four were no faster than two.
inline void walk_rows(walk_state& w, u64 rows) noexcept {
#pragma GCC unroll 2
  for (u64 i = 0; i < rows; ++i) {
    step_row(w);
  }
}

// The count from the sum of c over the h rows below the diagonal.
inline u64 count_from_sum(u64 sum, u64 h) noexcept { return sum + 3 * h - h * h; }

}  // namespace lattice::detail
