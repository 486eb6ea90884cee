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

namespace lattice {
namespace {

using u64 = std::uint64_t;

// floor(sqrt(m)), one bit of the root at a time: a few calls a count.
uint128 floor_sqrt(uint128 m) noexcept {
  uint128 root = 0;
  uint128 bit = uint128{1} << 126;
  while (bit > m) bit >>= 2;
  while (bit != 0) {
    if (m >= root + bit) {
      m -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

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

// base + k step for k = 1 .. count: a run of directions, each the mediant of
// the one below it and `step`; the last one is the flattest.
struct run {
  direction base;
  direction step;
  u64 count;
};

// The runs kept at once: each run on the stack is a turn of the Stern-Brocot
// path to the top direction, and two turns at least double p + q (turns are
// the partial quotients of q/p), so with p + q below 2^65 there are fewer
// than 2 * 65.
constexpr int max_runs = 132;

// The walk's position: the vertex P = (x, y) it has reached, with the sum
// of the column tops up to it, over the columns up to `last` (<= d).
class hull_point {
 public:
  hull_point(uint128 m, u64 first, u64 last) noexcept
      : m_(m), last_(last), x_(first), y_(column_top(m, first)), sum_(y_) {}

  [[nodiscard]] bool at_end() const noexcept { return x_ == last_; }
  [[nodiscard]] uint128 sum() const noexcept { return sum_; }

  // Whether P + v lies under the arc and within the columns.
  [[nodiscard]] bool inside(direction v) const noexcept {
    return v.p <= last_ - x_ && under_arc(x_ + v.p, y_ - v.q);
  }

  // Whether P + base + k step does, for any k: the multiple is compared in
  // 128 bits before it is formed in 64.
  [[nodiscard]] bool inside(direction base, direction step, u64 k) const noexcept {
    const u64 room = last_ - x_;
    if (base.p > room || uint128{k} * step.p > room - base.p) return false;
    return under_arc(x_ + base.p + k * step.p, y_ - base.q - k * step.q);
  }

  // Whether (column, row) lies under the arc, for column <= d and a row in
  // the quadrant: every direction has q <= p, and a point within the columns
  // has moved at most d - x down from y >= F(d) >= d. The row's square is
  // compared with m before the column's is added, so no sum of two squares
  // is formed.
  [[nodiscard]] bool under_arc(u64 column, u64 row) const noexcept {
    const uint128 row_square = uint128{row} * row;
    return row_square <= m_ && uint128{column} * column <= m_ - row_square;
  }

  // The largest k with P + base + k step under the arc, given that k = 1 is.
  // The points of a line under the arc form one interval, which holds k = 1
  // and, here, base itself (k = 0), so the test flips once as k grows. Most
  // runs are one long, so k = 2 is tried first; then doubling and halving.
  // No k past the columns left can pass.
  [[nodiscard]] u64 last_inside(direction base, direction step) const noexcept {
    if (!inside(base + step + step)) return 1;
    const u64 room = last_ - x_;
    u64 low = 2;
    u64 high = 4;
    while (high <= room && inside(base, step, high)) {
      low = high;
      high = high > room / 2 ? room + 1 : 2 * high;
    }
    while (high - low > 1) {
      const u64 mid = low + (high - low) / 2;
      (inside(base, step, mid) ? low : high) = mid;
    }
    return low;
  }

  // Moves along v as far as the arc allows (at least once; v is under it),
  // adding the tops of the columns passed. Under one step of a primitive
  // (p, q) from row y, column x + i has top floor(y - q i / p), i = 1 .. p,
  // which sum to p y - q - (p - 1)(q + 1) / 2 (the fractional parts of
  // q i / p, i < p, are the multiples of 1 / p, each once); each of k steps
  // starts q rows lower than the one before.
  void walk(direction v) noexcept {
    const u64 k = last_inside({0, 0}, v);
    // k p <= d and y < 2^64, so k times one step's sum (at most p y) stays
    // under 2^128, and so does what the later steps lose, p q k (k - 1) / 2
    // <= (k p)(k q) / 2.
    const uint128 one_step = uint128{v.p} * y_ - (v.q + uint128{v.p - 1} * (v.q + 1) / 2);
    if (k == 1) {
      sum_ += one_step;
    } else {
      sum_ += one_step * k - uint128{v.p} * v.q * (uint128{k} * (k - 1) / 2);
    }
    x_ += k * v.p;
    y_ -= k * v.q;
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
    top_direction_ = {base.p + count * step.p, base.q + count * step.q};
  }

  // Drops the top direction: the one below it in its run, or the run's base.
  void pop() noexcept {
    run& r = runs_[top_];
    if (--r.count == 0) {
      top_direction_ = r.base;
      --top_;
    } else {
      top_direction_ = {top_direction_.p - r.step.p, top_direction_.q - r.step.q};
    }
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
// that bound and the new top.
direction pop_to_inside(const hull_point& at, direction_stack& stack) noexcept {
  direction flat = stack.top();
  for (;;) {
    stack.pop();
    const direction next = stack.top();
    if (at.inside(next)) return flat;
    flat = next;
  }
}

// Searches between `flat` (above the arc, and every flatter direction
// too) and `steep` (the top, under it) for the flattest direction under
// the arc, and leaves it on top of the stack.
void find_edge(const hull_point& at, direction_stack& stack, direction flat,
               direction steep) noexcept {
  direction mediant = flat + steep;
  for (;;) {
    if (at.inside(mediant)) {
      // steep + k flat is under the arc for k = 1 .. count: one run.
      const u64 count = at.last_inside(steep, flat);
      stack.push(steep, flat, count);
      steep = stack.top();
      mediant = flat + steep;  // above the arc, by the choice of count
    }
    if (at.leads_away(mediant, steep)) return;
    flat = mediant;
    mediant = flat + steep;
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
