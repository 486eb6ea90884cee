// The count below 2^128, in about n^(1/3) steps: a walk along the convex hull
// of the lattice points under the arc.
//
// With m = n - 1 the count is that of the points with a^2 + b^2 <= m, and
// column a holds F(a) + 1 of them, F(a) = floor(sqrt(m - a^2)). Up to the
// column d = floor(sqrt(m / 2)) the arc falls by at most one row a column;
// there the tops (a, F(a)) of the columns are the lattice points on or under
// the upper hull of the points below the arc, and the columns under one edge
// of that hull are summed at once. The columns past d are the rows below d
// seen from the other axis, so every count here comes down to sums of F over
// columns in [0, d].
//
// The walk moves right from hull vertex to hull vertex. An edge is a
// primitive direction (p, q): p columns right and q rows down, 0 <= q <= p.
// The next edge from a vertex P is the flattest direction v with P + v under
// the arc, and it is found in the Stern-Brocot tree between a direction A
// known to be too flat (P + A above the arc, and every flatter one too) and
// one B known to be under it, A and B neighbours (p_A q_B - q_A p_B = 1), so
// that every direction between them is i A + j B with i, j >= 1:
//   - if P + A + B is under the arc, it is the new B;
//   - if not, nothing flatter than A + B can be: the offsets that leave the
//     disc to the right of P are closed under addition (the arc is concave,
//     and P lies under it), so it is the new A;
//   - unless moving from P + A + B along B leads away from the centre, in
//     which case no point i A + j B past it is under the arc either, and B is
//     the edge.
// The directions that were B on the way down are kept, flattest on top: when
// the walk has gone as far along the top one as it can, the next edge is
// steeper, and the flattest of them still under the arc from the new vertex
// is where the next search starts. A stack of single directions would grow
// with n^(1/4) near the axis (the edges there are (k, 1) for every k up to
// about n^(1/4)), so the stack keeps runs B + A, B + 2A, ..., B + K A as one
// entry, and each run is found in one gallop instead of K tests.
//
// Sizes: every coordinate is below 2^64 (x <= d, y <= sqrt(m)), so a product
// of two of them fits in 128 bits; a point is tested with one square of a
// row, compared with m before the square of the column is formed, so that no
// sum of two squares (which can pass 2^128) is ever formed. The walk keeps
// x + p <= d for every direction it tests, which bounds every step count
// times a direction by d as well.
#include <lattice/quarter_disc.hpp>

#include "wide_root.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;

using detail::floor_sqrt;

// The top row F(a) of column a, for a^2 <= m.
u64 column_top(uint128 m, u64 a) noexcept {
  return static_cast<u64>(floor_sqrt(m - uint128{a} * a));
}

// A step of p columns right and q rows down.
struct direction {
  u64 p;
  u64 q;
};

direction operator+(direction a, direction b) noexcept { return {a.p + b.p, a.q + b.q}; }

// base + k step: the k-th direction of a run, or k steps on from base.
direction along(direction base, direction step, u64 k) noexcept {
  return {base.p + k * step.p, base.q + k * step.q};
}

// base + k step for k = 1 .. count: a run of directions, each the mediant of
// the one below it and `step`; the last one is the flattest.
struct run {
  direction base;
  direction step;
  u64 count;
};

// The runs kept at once. A run's step is a flat bound found while the run
// below it was on top, and so the sum of that run's top and an earlier bound:
// the tops grow at least like the Fibonacci numbers from run to run, and p
// stays below 2^64, so fewer than 96 runs are ever on the stack (ten at most
// were seen on bounds up to 2^128).
constexpr int max_runs = 96;

// The walk's position: the vertex P = (x, y) it has reached, with the sum
// of the column tops up to it, over the columns up to `last` (<= d).
class hull_point {
 public:
  hull_point(uint128 m, u64 first, u64 last) noexcept
      : m_(m), last_(last), x_(first), y_(column_top(m, first)), sum_(y_) {}

  [[nodiscard]] bool at_end() const noexcept { return x_ == last_; }
  [[nodiscard]] uint128 sum() const noexcept { return sum_; }

  // Whether P + v lies under the arc and within the columns. Both are
  // tested, and the arc's test counts only within the columns: past them
  // the column and row may have wrapped, but without a branch on the first
  // test the two cost less than one mispredicted guess.
  [[nodiscard]] bool inside(direction v) const noexcept {
    return static_cast<bool>(static_cast<int>(v.p <= last_ - x_) &
                             static_cast<int>(under_arc(x_ + v.p, y_ - v.q)));
  }

  // Whether P + base + k step does, for any k: a multiple that would not
  // fit in 64 bits lies past the columns.
  [[nodiscard]] bool inside(direction base, direction step, u64 k) const noexcept {
    const u64 room = last_ - x_;
    u64 reach = 0;
    if (base.p > room || __builtin_mul_overflow(k, step.p, &reach) || reach > room - base.p) {
      return false;
    }
    return under_arc(x_ + base.p + reach, y_ - base.q - k * step.q);
  }

  // Whether (column, row) lies under the arc, for column <= d and a row at
  // most y: P is under the arc, so row^2 <= y^2 <= m, and the row's square
  // is taken from m before the column's is compared, so no sum of two
  // squares (which can pass 2^128) is formed.
  [[nodiscard]] bool under_arc(u64 column, u64 row) const noexcept {
    return uint128{column} * column <= m_ - uint128{row} * row;
  }

  // The largest k with P + base + k step under the arc, given that k = 1 is.
  // The points of a line under the arc form one interval, which holds k = 1
  // and, here, base itself (k = 0), so the test flips once as k grows. Most
  // runs are a few long, so k = 2, 3, 4 are tried in turn; then doubling and
  // halving. No k past the columns left can pass.
  [[nodiscard]] u64 last_inside(direction base, direction step) const noexcept {
    direction next = base + step + step;
    for (u64 k = 2; k <= 4; ++k) {
      if (!inside(next)) return k - 1;
      next = next + step;
    }
    return last_inside_from_four(base, step);
  }

  // Whether P + base + k step lies under the arc, for a k that keeps it
  // within the columns: k step.p <= last - x - base.p, and step.q <= step.p,
  // so neither product of k wraps.
  [[nodiscard]] bool under(direction base, direction step, u64 k) const noexcept {
    return under_arc(x_ + base.p + k * step.p, y_ - base.q - k * step.q);
  }

  // The last k in [low, high) whose test comes out as the one at low, where
  // the test of P + base + k step flips at most once from low on and every
  // k below high is within the columns. Each outcome is taken as data, not
  // as a branch, since it is as likely one way as the other.
  [[nodiscard]] u64 last_alike(direction base, direction step, u64 low, u64 high,
                               bool at_low) const noexcept {
    for (u64 length = high - low; length > 1;) {
      const u64 half = length / 2;
      low += half & (u64{0} - u64{under(base, step, low + half) == at_low});
      length -= half;
    }
    return low;
  }

  // The same, given that k = 4 is under the arc: doubling, then halving.
  // Every k up to `limit` keeps the point within the columns, so the tests
  // need no guard.
  [[nodiscard]] u64 last_inside_from_four(direction base, direction step) const noexcept {
    const u64 limit = (last_ - x_ - base.p) / step.p;  // >= 4: k = 4 is within them
    u64 low = 4;
    u64 high = 8;
    while (high <= limit && under(base, step, high)) {
      low = high;
      high = high > limit / 2 ? limit + 1 : 2 * high;
    }
    return last_alike(base, step, low, high > limit ? limit + 1 : high, true);
  }

  // The largest k, 1 <= k < count, with P + base + k step under the arc, or
  // 0 if there is none. The next two down are tried first; then the turn
  // (see first_turn) tells on which side of it to search.
  [[nodiscard]] u64 last_inside_before(direction base, direction step, u64 count) const noexcept {
    if (count <= 1) return 0;
    if (inside(base, step, count - 1)) return count - 1;
    if (count == 2) return 0;
    if (inside(base, step, count - 2)) return count - 2;
    if (count == 3 || base.p > last_ - x_) return 0;
    const u64 within = steps_within(base, step);
    const u64 high_end = within - 1 < count - 3 ? within - 1 : count - 3;  // the last candidate
    if (high_end == 0) return 0;
    const u64 turn = first_turn(base, step, high_end + 1);
    if (turn > high_end) return inside(base, step, high_end) ? high_end : 0;  // still falling
    if (!inside(base, step, turn)) {
      return turn >= 2 && inside(base, step, turn - 1) ? turn - 1 : 0;
    }
    // From the turn (under the arc) to past the candidates.
    return last_alike(base, step, turn, high_end + 1, true);
  }

  // Moves along v as far as the arc allows (at least once; v is under it),
  // adding the tops of the columns passed. Under one step of a primitive
  // (p, q) from row y, column x + i has top floor(y - q i / p), i = 1 .. p,
  // which sum to p y - q - (p - 1)(q + 1) / 2 (the fractional parts of
  // q i / p, i < p, are the multiples of 1 / p, each once); each of k steps
  // starts q rows lower than the one before. Over K = k p columns and
  // Q = k q rows that adds up to K y - (K (Q + 1) + Q - k) / 2.
  void walk(direction v) noexcept {
    const u64 room = last_ - x_;
    u64 k = 0;
    if (v.p <= room / 4) {
      // Most walks are a few steps long: the points 2, 3 and 4 steps on are
      // within the columns, and they are tested at once instead of one
      // after the other, since which of them is the last one under the arc
      // is hard to foresee. The points of the line under the arc form one
      // interval that holds 0 and 1 step, so the tests that pass come first.
      const bool two = under_arc(x_ + 2 * v.p, y_ - 2 * v.q);
      const bool three = under_arc(x_ + 3 * v.p, y_ - 3 * v.q);
      const bool four = under_arc(x_ + 4 * v.p, y_ - 4 * v.q);
      k = 1 + u64{two} + u64{three} + u64{four};
      if (four) k = last_inside_from_four({0, 0}, v);
    } else {
      k = last_inside({0, 0}, v);
    }
    // K <= d and Q <= K, so K y < 2^64 d and K (Q + 1) <= d^2 + d both fit
    // in 128 bits, and K (Q + 1) >= K >= k keeps the difference from
    // wrapping; k p (k - 1) q is even, k (k - 1) is.
    const u64 columns = k * v.p;
    const u64 rows = k * v.q;
    sum_ += uint128{columns} * y_ - (uint128{columns} * (rows + 1) + rows - k) / 2;
    x_ += columns;
    y_ -= rows;
  }

  // The first k >= 0 from which moving on from P + base + k step along
  // `step` no longer brings the point nearer the centre: its scalar product
  // with the step, a step (p, q) being the vector (p, -q), is not negative.
  // Before it the distance of P + base + k step from the centre falls as k
  // grows, and from it on it grows, so on either side a test of being under
  // the arc flips at most once. Needs base within the columns; a turn past
  // `limit` is given as `limit`.
  [[nodiscard]] u64 first_turn(direction base, direction step, u64 limit) const noexcept {
    // Both products are below 2^128: coordinates and steps are below 2^64.
    const uint128 ahead = uint128{x_ + base.p} * step.p;
    const uint128 behind = uint128{y_ - base.q} * step.q;
    if (ahead >= behind) return 0;
    // |step|^2 <= 2 d^2 < 2^128 (d^2 < 2^127, which is not a square).
    const uint128 length_square = uint128{step.p} * step.p + uint128{step.q} * step.q;
    const uint128 turn = (behind - ahead + length_square - 1) / length_square;
    return turn < limit ? static_cast<u64>(turn) : limit;
  }

  // The number of k >= 0 with base + k step within the columns (base is).
  [[nodiscard]] u64 steps_within(direction base, direction step) const noexcept {
    return (last_ - x_ - base.p) / step.p + 1;
  }

  // Whether no point of P + (mediant + k steep), k >= 0, nor beyond, can be
  // under the arc: P + mediant is above it, and moving along `steep` from
  // there increases the distance from the centre (its scalar product with
  // the point is not negative), or the mediant leaves the columns.
  [[nodiscard]] bool leads_away(direction mediant, direction steep) const noexcept {
    const u64 room = last_ - x_;
    if (mediant.p > room) return true;
    const u64 column = x_ + mediant.p;  // <= d
    const u64 row = y_ - mediant.q;     // mediant.q <= mediant.p <= room <= y
    return uint128{column} * steep.p >= uint128{row} * steep.q;
  }

 private:
  uint128 m_;
  u64 last_;
  u64 x_;
  u64 y_;
  uint128 sum_;
};

// The directions that were the steep bound of a search, flattest on top, as
// runs. The bottom is (1, 1).
class direction_stack {
 public:
  direction_stack() noexcept { push({0, 1}, {1, 0}, 1); }

  [[nodiscard]] direction top() const noexcept { return top_direction_; }

  // Puts base + k step, k = 1 .. count, on the stack; base is its top.
  void push(direction base, direction step, u64 count) noexcept {
    runs_[++top_] = {base, step, count};
    top_direction_ = along(base, step, count);
  }

  [[nodiscard]] const run& top_run() const noexcept { return runs_[top_]; }

  // Keeps the first `count` directions of the top run, count >= 1.
  void cut_top_run(u64 count) noexcept {
    run& r = runs_[top_];
    r.count = count;
    top_direction_ = along(r.base, r.step, count);
  }

  // Drops the top direction, the last of the top run, and the run with it if
  // that was its only one: the one before it, top - step, is the new top
  // either way.
  void drop_top_direction() noexcept {
    run& r = runs_[top_];
    top_direction_ = {top_direction_.p - r.step.p, top_direction_.q - r.step.q};
    --r.count;
    top_ -= static_cast<int>(r.count == 0);
  }

  // Drops the top run: its base, the top of the run below, is the new top.
  void drop_top_run() noexcept {
    top_direction_ = runs_[top_].base;
    --top_;
  }

 private:
  run runs_[max_runs] = {};
  int top_ = -1;
  direction top_direction_ = {};
};

// After the walk along the top direction: drops it and every direction
// above the arc from the new vertex, and returns the last one dropped, the
// new flat bound. Whatever lies between two dropped neighbours is above
// the arc too (the offsets above it add up), so the search resumes between
// that bound and the new top. Most often the direction below the top is
// under the arc; a long run is searched instead of dropped one at a time.
direction pop_to_inside(const hull_point& at, direction_stack& stack) noexcept {
  // The top was the last direction of its run, and the one before it (the
  // run's base, if the run was one long) is most often under the arc: then
  // it is the new top, whatever the run's length.
  const run& first = stack.top_run();
  const direction dropped = stack.top();
  const direction before = {dropped.p - first.step.p, dropped.q - first.step.q};
  if (at.inside(before)) {
    stack.drop_top_direction();
    return dropped;
  }
  for (;;) {
    const run r = stack.top_run();  // its last direction, the top, is above
    const u64 keep = at.last_inside_before(r.base, r.step, r.count);
    if (keep != 0) {
      stack.cut_top_run(keep);
      return along(r.base, r.step, keep + 1);
    }
    stack.drop_top_run();
    if (at.inside(r.base)) return r.base + r.step;
  }
}

// Searches between `flat` (above the arc, and every flatter direction
// too) and `steep` (the top, under it) for the flattest direction under
// the arc, and leaves it on top of the stack.
void find_edge(const hull_point& at, direction_stack& stack, direction flat,
               direction steep) noexcept {
  direction mediant = flat + steep;
  bool under = at.inside(mediant);
  for (;;) {
    if (under) {
      // steep + k flat is under the arc for k = 1 .. count: one run, with
      // steep as its base.
      const direction base = steep;
      const u64 count = at.last_inside(base, flat);
      stack.push(base, flat, count);
      steep = stack.top();
      mediant = flat + steep;  // above the arc, by the choice of count
    }
    if (at.leads_away(mediant, steep)) return;
    flat = mediant;
    mediant = flat + steep;
    under = at.inside(mediant);
    if (under || at.leads_away(mediant, steep)) continue;
    // A longer run of flat bounds: flat + j steep, j = 1, 2, ..., are above
    // the arc up to some j and draw nearer the centre up to the turn, so the
    // first one under the arc before the turn is found by halving; if there
    // is none, the search goes on from the turn, which leads away unless it
    // is under the arc. At j = 1 it is within the columns and has not
    // turned, so the turn is at 2 or later.
    const u64 turn = at.first_turn(flat, steep, at.steps_within(flat, steep));
    u64 j = turn;
    if (turn > 2 && at.inside(flat, steep, turn - 1)) {
      // The last above the arc from 1 (above it) to turn - 1 (under it).
      j = at.last_alike(flat, steep, 1, turn - 1, false) + 1;
    }
    flat = along(flat, steep, j - 1);
    mediant = flat + steep;
    under = at.inside(mediant);
  }
}

// The sum of F over the columns first .. last, 0 <= first <= last <= d.
uint128 sum_of_tops(uint128 m, u64 first, u64 last) noexcept {
  hull_point at(m, first, last);
  // The row of the start runs flat first; then every edge is steeper.
  if (at.inside({1, 0})) at.walk({1, 0});
  if (at.at_end()) return at.sum();
  // The diagonal step (1, 1) stays under the arc from every column before d
  // (F(x) >= x + 1 there, and (x + 1)^2 + (y - 1)^2 <= x^2 + y^2), so the
  // bottom of the stack is never popped before the last column.
  direction_stack stack;
  direction flat{1, 0};
  for (;;) {
    find_edge(at, stack, flat, stack.top());
    at.walk(stack.top());
    if (at.at_end()) return at.sum();
    flat = pop_to_inside(at, stack);
  }
}
}  // namespace

uint128 count_quarter_disc_columns_wide(uint128 n, uint128 a_begin, uint128 a_end) noexcept {
  if (n == 0 || a_begin >= a_end) return 0;
  const uint128 m = n - 1;
  const auto radius = static_cast<u64>(floor_sqrt(m));  // the last column
  const auto d = static_cast<u64>(floor_sqrt(m / 2));   // the last with 2 a^2 <= m
  if (a_end > uint128{radius} + 1) a_end = uint128{radius} + 1;
  if (a_begin >= a_end) return 0;
  const auto first = static_cast<u64>(a_begin);
  const auto last = static_cast<u64>(a_end - 1);
  uint128 total = 0;
  if (first <= d) {
    const u64 flat_last = last < d ? last : d;
    total += sum_of_tops(m, first, flat_last) + (flat_last - first + 1);
  }
  if (last > d) {
    // Columns lo .. last, all past d: rows 0 .. F(last) cross all of them;
    // row b above that ends in column F(b), which lies in lo .. last for
    // F(last) < b <= F(lo), and those rows are columns below d seen from the
    // other axis (F(lo) <= d, since 2 (d + 1)^2 > m).
    const u64 lo = first > d ? first : d + 1;
    const u64 top_last = column_top(m, last);
    const u64 top_lo = column_top(m, lo);
    total += uint128{top_last + 1} * (last - lo + 1);
    if (top_lo > top_last) {
      total += sum_of_tops(m, top_last + 1, top_lo) - uint128{lo - 1} * (top_lo - top_last);
    }
  }
  return total;
}

uint128 count_quarter_disc_points_wide(uint128 n) noexcept {
  if (n == 0) return 0;
  // The columns 0 .. d hold the points on the diagonal once and those above
  // it (a < b), which mirror every point below it: sum (F(a) - a) counts
  // those above, and none lie above the diagonal past column d.
  const uint128 m = n - 1;
  const auto d = static_cast<u64>(floor_sqrt(m / 2));
  const uint128 above = sum_of_tops(m, 0, d) - uint128{d} * (d + 1) / 2;
  return 2 * above + d + 1;
}

}  // namespace lattice
