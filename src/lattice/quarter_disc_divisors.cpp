// The count below 2^128 by a second road, which shares nothing with the arc
// walk but the answer: Gauss's, through the divisors of the numbers up to
// the bound (the two-square theorem).
//
// With m = n - 1 and s = floor(sqrt(m)): the points (a, b) with a > 0,
// b >= 0 and a^2 + b^2 = k number sum over d | k of chi(d), chi(d) being 0
// for even d, +1 for d = 1 and -1 for d = 3 (mod 4). Summed over k <= m,
// with the s + 1 points of the axis a = 0,
//   Q(n) = 1 + s + sum over d >= 1 of chi(d) floor(m / d).
// The sum runs over the pairs d e <= m; folded at s, as the divisor problem
// is, with C(t) = chi(1) + ... + chi(t) (1 when t mod 4 is 1 or 2, else 0),
//   Q(n) = 1 + s - s C(s) + T(n, 1, s + 1),
//   T(n, k0, k1) = sum over k0 <= k < k1, 1 <= k <= s,
//                  of chi(k) floor(m / k) + C(floor(m / k)).
// C(q) = floor((q + 3) / 4) - floor((q + 1) / 4), and floor((floor(m / k)
// + c) / 4) = floor((m + c k) / (4 k)), so T is four sums of floors under
// hyperbolas:
//   + floor(m / (4 j + 1)) and - floor(m / (4 j + 3)) over j,
//   + floor((m + 3 k) / (4 k)) and - floor((m + k) / (4 k)) over k.
// Each is the sum over columns x of G(x), the largest y with
// (alpha x + beta)(delta y - eps) <= m: alpha = 4, beta = 1 or 3, delta = 1,
// eps = 0 for the first two; alpha = 1, beta = 0, delta = 4, eps = 3 or 1
// for the others.
//
// Below k = 8 m^(1/3) a column's top falls by many rows a column, the hulls
// have a vertex nearly every column, and the terms are summed one by one, a
// division each (a quarter of the time of a vertex, or less). From there on the
// sums walk the lower convex hull of the lattice points above each
// hyperbola, as the divisor summatory function is computed: the bottom
// G(x) + 1 of each column is the first lattice point on or above the hull's
// edges, so the columns under an edge are summed at once. The region above
// the hyperbola is convex; from a point P in it, the offsets v (right and
// down) that lead under the hyperbola are closed under addition, since for a
// convex G and steps a, b >= 0, G(x + a + b) - G(x + a) >= G(x + b) - G(x).
// So the next edge from a vertex P, the steepest direction v with P + v
// above the hyperbola, is found in the Stern-Brocot tree between a direction
// known to lead above (flat) and a neighbour known to lead under it (steep):
//   - their mediant leads above: it is the new flat bound;
//   - it leads under: it is the new steep bound, unless moving on from it
//     along the flat bound no longer raises (alpha x + beta)(delta y - eps),
//     in which case no direction between it and the flat bound can lead
//     above, and the flat bound is the edge.
// The flat bounds found on the way are kept on a stack, steepest on top, as
// runs base + i step; after a walk along the top, the steep ones that no
// longer lead above are dropped, and the search starts again between the
// new top and the last one dropped.
//
// Arithmetic: every term and partial sum is taken modulo 2^128. The terms
// with k = 1 (mod 4) alone add up to about (m / 4) ln s, which passes 2^128
// near the top, but Q(n) < 2^128, so the sum modulo 2^128 is Q(n) itself.
// A walk's factor u = alpha x + beta lies in [2, s], so below 2^64; a row y
// of a walk is at most G(x0) + 1 for its first column x0, where u >= 2, so
// delta y <= m / 2 + 7 < 2^128. Products of a column and a row are formed
// as 192-bit values and compared, never wrapped; the sums of an edge's
// columns are the only products taken modulo 2^128 (see walk).
#include <lattice/quarter_disc.hpp>

#include "quarter_disc_divisors.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;
using detail::divisor_steps;
using detail::floor_sqrt;

// a b > c, exactly: the product of a 64-bit and a 128-bit value has up to
// 192 bits, taken in two halves.
bool product_exceeds(u64 a, uint128 b, uint128 c) noexcept {
  const uint128 low = uint128{a} * static_cast<u64>(b);
  const uint128 high = uint128{a} * static_cast<u64>(b >> 64);  // times 2^64
  if ((high >> 64) != 0) return true;
  const uint128 shifted = high << 64;
  const uint128 product = low + shifted;
  return product < shifted || product > c;
}

bool product_exceeds(u64 a, u64 b, uint128 c) noexcept { return uint128{a} * b > c; }

// a b, or 2^128 - 1 where it does not fit.
uint128 saturated_product(u64 a, uint128 b) noexcept {
  const uint128 low = uint128{a} * static_cast<u64>(b);
  const uint128 high = uint128{a} * static_cast<u64>(b >> 64);
  const uint128 shifted = high << 64;
  const uint128 product = low + shifted;
  if ((high >> 64) != 0 || product < shifted) return ~uint128{0};
  return product;
}

uint128 saturated_product(u64 a, u64 b) noexcept { return uint128{a} * b; }

// j b, or false where it does not fit in a Row.
bool checked_product(u64 j, u64 b, u64& out) noexcept {
  return !__builtin_mul_overflow(j, b, &out);
}

bool checked_product(u64 j, uint128 b, uint128& out) noexcept {
  const uint128 low = uint128{j} * static_cast<u64>(b);
  const uint128 high = uint128{j} * static_cast<u64>(b >> 64);
  const uint128 shifted = high << 64;
  out = low + shifted;
  return (high >> 64) == 0 && out >= shifted;
}

// The columns x and rows y of one sum: (alpha x + beta)(delta y - eps) <= m
// is on or under the hyperbola. The four constants are the type's, so that
// a walk's products by them are shifts and its tests need no loads.
template <u64 Alpha, u64 Beta, u64 Delta, u64 Eps>
struct hyperbola {
  static constexpr u64 alpha = Alpha;
  static constexpr u64 beta = Beta;
  static constexpr u64 delta = Delta;
  static constexpr u64 eps = Eps;
  uint128 m;

  // G(x): floor((floor(m / u) + eps) / delta). Used once or twice a walk,
  // where u >= 2, so floor(m / u) + eps does not wrap.
  [[nodiscard]] uint128 top(u64 x) const noexcept { return (m / (alpha * x + beta) + eps) / delta; }
};

// p columns right and q rows down. p < 2^64: it stays within the columns of
// a walk; q is a Row, as the rows themselves are: no direction with q at or
// past the row of the walk's point is formed (see scaled). Rows are 64-bit
// values where delta times the first row of the walk fits in 64 bits (up to
// m of about 2^96), where a product of a column and a row is one
// multiplication; 128-bit ones above.
template <typename Row>
struct direction {
  u64 p;
  Row q;
};

// origin + j stride, or false where it would leave the columns (more than
// room to the right) or reach the axis (q >= limit): such points are under
// the hyperbola, or outside the walk, and are never above it.
template <typename Row>
bool scaled(direction<Row> origin, direction<Row> stride, u64 j, u64 room, Row limit,
            direction<Row>& out) noexcept {
  u64 p = 0;
  if (__builtin_mul_overflow(j, stride.p, &p) || __builtin_add_overflow(p, origin.p, &p) ||
      p > room) {
    return false;
  }
  Row q = 0;
  if (!checked_product(j, stride.q, q)) return false;
  q += origin.q;
  if (q < origin.q || q >= limit) return false;
  out = {p, q};
  return true;
}

// base + i step for i = 1 .. count: directions each a Stern-Brocot
// neighbour of the next; the last is the steepest. The count is a Row, for
// the first run, (1, 0) + i (0, 1), which
// can be as long as the first column's top falls to the next.
template <typename Row>
struct run {
  direction<Row> base;
  direction<Row> step;
  Row count;
};

// The stack's depth: a run's step is the steep bound of the search that
// pushed it, whose flat bound was the run's base, the stack's top then. That
// bound is either one dropped from above the base (which, as every direction
// above another on the stack, has at least as many columns: each is a base
// plus steps) or such a one plus multiples of the base; so the step has at
// least the base's columns, and the top of a run, base + count step, at
// least twice them. Past the first run (all of one column) the tops' columns
// double from run to run at least, and fewer than 70 runs fit below 2^64.
constexpr int max_runs = 72;

template <typename Row>
class directions {
  using direction = lattice::direction<Row>;

 public:
  // The bottom, (1, 0), always leads above the hyperbola (G falls), and is
  // never dropped.
  directions() noexcept { runs_[0] = {{1, 0}, {0, 1}, 0}; }

  [[nodiscard]] direction top() const noexcept { return top_; }

  // The count is below 2^64 where step.p is not 0 (each direction is one
  // column longer at least, within the columns).
  void push(direction base, direction step, Row count) noexcept {
    runs_[++depth_] = {base, step, count};
    top_ = {base.p + static_cast<u64>(count) * step.p, base.q + count * step.q};
  }

  // Puts top + steep on top: one more of the top run where that is its
  // step (a run grows one direction at a time), else a run of its own.
  void push_mediant(direction steep) noexcept {
    run<Row>& r = runs_[depth_];
    if (depth_ != 0 && r.step.p == steep.p && r.step.q == steep.q) {
      ++r.count;
    } else {
      runs_[++depth_] = {top_, steep, 1};
    }
    top_ = {top_.p + steep.p, top_.q + steep.q};
  }

  // Drops the top direction; the one below it is the new top.
  void pop() noexcept {
    run<Row>& r = runs_[depth_];
    top_ = {top_.p - r.step.p, top_.q - r.step.q};
    --r.count;
    depth_ -= static_cast<int>(r.count == 0);
  }

 private:
  run<Row> runs_[max_runs] = {};
  int depth_ = 0;
  direction top_ = {1, 0};
};

// One walk along the lower hull of the lattice points above a hyperbola,
// over the columns first .. last (2 <= first < last), adding G of each.
//
// Most searches end after a mediant or two, so a search tests its mediants
// one at a time and grows the stack's top run by one where it can (a
// gallop's opening tests were wasted on runs one or two long); a walk along
// an edge tests the points two, three and four steps on at once, and
// gallops only past them.
template <typename Row, typename Hyperbola>
class hull_walk {
  using direction = lattice::direction<Row>;

 public:
  hull_walk(const Hyperbola& h, u64 first, u64 last, divisor_steps& steps) noexcept
      : h_(h),
        x_(first),
        y_(static_cast<Row>(h.top(first) + 1)),
        sum_(y_ - 1),
        room_(last - first),
        steps_(steps) {}

  // The steps go to the caller's count at the end: counted through the
  // reference, each would make the compiler load the walk's position
  // again (the count might be one of its members, as far as it knows).
  hull_walk(const hull_walk&) = delete;
  hull_walk& operator=(const hull_walk&) = delete;
  hull_walk(hull_walk&&) = delete;
  hull_walk& operator=(hull_walk&&) = delete;
  ~hull_walk() {
    steps_.point_tests += tests_;
    steps_.hull_vertices += vertices_;
  }

  [[nodiscard]] uint128 sum() const noexcept { return sum_; }

  // Whether P + v is within the columns and above the axis.
  [[nodiscard]] bool within(direction v) const noexcept { return v.p <= room_ && v.q < y_; }

  // Whether P + v lies above the hyperbola; v is within (see within).
  [[nodiscard]] bool above(direction v) const noexcept {
    ++tests_;
    const u64 u = h_.alpha * (x_ + v.p) + h_.beta;
    const Row w = h_.delta * (y_ - v.q) - h_.eps;  // >= 1: y - v.q >= 1
    return product_exceeds(u, w, h_.m);
  }

  // Whether P + origin + j stride lies above the hyperbola and within the
  // columns.
  [[nodiscard]] bool above(direction origin, direction stride, u64 j) const noexcept {
    direction v{};
    return scaled(origin, stride, j, room_, y_, v) && above(v);
  }

  // Whether moving on from P + v (within, under the hyperbola) along `flat`
  // no longer raises f = (alpha x + beta)(delta y - eps): then no point
  // P + v + t flat, t >= 0, lies above it. Moving by t flat changes f by
  // t (A w - B u) - t^2 A B, with A = alpha flat.p, B = delta flat.q and
  // (u, w) the point's factors, so f no longer rises once B u >= A w, and
  // falls from there on. A w <= u w <= m, since alpha flat.p <= u (the
  // point is at least flat.p columns on, past the column 2).
  [[nodiscard]] bool stops_rising(direction v, direction flat) const noexcept {
    const u64 u = h_.alpha * (x_ + v.p) + h_.beta;
    const Row w = h_.delta * (y_ - v.q) - h_.eps;
    const u64 a = h_.alpha * flat.p;  // <= u < 2^64
    const Row b = h_.delta * flat.q;  // delta flat.q < delta y, which fits a Row
    return !product_exceeds(a, w, saturated_product(u, b));
  }

  // The last j in [low, high) for which test(j) is true, given that it is
  // true at low and flips at most once.
  template <typename Test>
  [[nodiscard]] static u64 last_true(u64 low, u64 high, Test test) noexcept {
    for (u64 length = high - low; length > 1;) {
      const u64 half = length / 2;
      if (test(low + half)) low += half;
      length -= half;
    }
    return low;
  }

  // How many steps along v (which leads above) the hull allows: the points
  // P + j v above the hyperbola are those of an interval that holds 0 and
  // 1 (f is concave along a line), so j = 2, 3, 4 are tried (at once where
  // they are within), then doubling and halving. Every j past the columns
  // fails.
  [[nodiscard]] u64 steps_along(direction v) const noexcept {
    u64 j = 1;
    if (v.p <= room_ / 4 && v.q < y_ / 4) {
      // The points 2, 3 and 4 steps on are within: tested at once, as
      // data, since which of them is the last one above is hard to foresee.
      const bool two = above({2 * v.p, 2 * v.q});
      const bool three = above({3 * v.p, 3 * v.q});
      const bool four = above({4 * v.p, 4 * v.q});
      j = 1 + u64{two} + u64{three} + u64{four};
      if (!four) return j;
    } else {
      direction next{v.p, v.q};
      for (; j < 4; ++j) {
        // A sum that wraps is past the columns or the axis.
        if (__builtin_add_overflow(next.p, v.p, &next.p) ||
            __builtin_add_overflow(next.q, v.q, &next.q) || !within(next) || !above(next)) {
          return j;
        }
      }
    }
    const auto test = [&](u64 i) { return above({0, 0}, v, i); };
    u64 low = 4;
    u64 high = 8;
    while (test(high)) {
      low = high;
      high *= 2;  // high <= 2 (last - x) + 2: a true test is within the columns
    }
    return last_true(low, high, test);
  }

  // Moves k steps along v, adding G of the columns passed. Under one step of
  // a primitive (p, q) from the bottom y, column x + i has bottom
  // ceil(y - q i / p), i = 1 .. p, which sum to p y - q - (p - 1)(q - 1) / 2
  // (the fractional parts of q i / p, i < p, are the multiples of 1 / p,
  // each once); G is one less. Each of k steps starts q rows lower than the
  // one before:
  //   k p y - p q k (k - 1) / 2 - k (p + q + (p - 1)(q - 1) / 2),
  // summed modulo 2^128 from exact halves: k (k - 1) is even, and so is
  // p - 1 or q - 1 (p and q are not both even).
  void walk(direction v, u64 k) noexcept {
    ++vertices_;
    const uint128 q = v.q;
    [[maybe_unused]] const uint128 half_kk = uint128{k} * (k - 1) / 2;
    uint128 half_pq = 0;
    if constexpr (sizeof(Row) == sizeof(u64)) {
      // (p - 1)(q - 1) fits in 128 bits, and is 0 for the only q = 0, (1, 0):
      // halved without a branch on which factor is even.
      half_pq = uint128{v.p - 1} * (v.q - 1) / 2;
    } else {
      half_pq =
          (v.p % 2 == 1) ? uint128{(v.p - 1) / 2} * (q - 1) : uint128{v.p - 1} * ((q - 1) / 2);
    }
    const u64 columns = k * v.p;  // within the columns: < 2^64
    if constexpr (sizeof(Row) == sizeof(u64)) {
      // p k (k - 1) / 2 is columns (k - 1) / 2, whose product fits in 128 bits.
      sum_ += uint128{columns} * y_ - uint128{columns} * (k - 1) / 2 * v.q -
              uint128{k} * (uint128{v.p} + v.q + half_pq);
    } else {
      sum_ += uint128{columns} * y_ - half_kk * v.p * q - uint128{k} * (v.p + q + half_pq);
    }
    x_ += columns;
    room_ -= columns;
    y_ -= static_cast<Row>(k * v.q);  // k v.q < y: the walk stays above the axis
  }

  // Searches between flat (on top of the stack, leading above) and steep
  // (leading under, or out of the walk), Stern-Brocot neighbours, for the
  // steepest direction that leads above, and leaves it on top. Their
  // mediant, if it leads above, goes on the stack as the new flat bound;
  // if it leads under and f still rises along flat from it, it is the new
  // steep bound; else flat is the edge. A mediant past the columns or the
  // axis ends it too: so is every direction between the two bounds.
  void find_edge(directions<Row>& stack, direction steep) noexcept {
    direction flat = stack.top();
    for (;;) {
      direction mediant{};
      if (__builtin_add_overflow(steep.p, flat.p, &mediant.p) ||
          __builtin_add_overflow(steep.q, flat.q, &mediant.q) || !within(mediant)) {
        return;
      }
      if (above(mediant)) {
        stack.push_mediant(steep);
        flat = mediant;
      } else {
        if (stops_rising(mediant, flat)) return;
        steep = mediant;
      }
    }
  }

  // The walk to the last column.
  void run_to_end() noexcept {
    directions<Row> stack;
    // The next column's bottom is t rows lower: (1, t) leads above and
    // (1, t + 1) under; (1, 1) .. (1, t) are one run over (1, 0).
    const Row t = y_ - static_cast<Row>(h_.top(x_ + 1) + 1);
    if (t != 0) stack.push({1, 0}, {0, 1}, t);
    direction steep{1, t + 1};
    for (;;) {
      find_edge(stack, steep);
      const direction edge = stack.top();
      walk(edge, steps_along(edge));
      if (room_ == 0) return;
      // The top leads under the hyperbola now, or past the columns; so do
      // the directions steeper than the first one below it that still
      // leads above, which the next search starts from.
      do {
        steep = stack.top();
        stack.pop();
      } while (!within(stack.top()) || !above(stack.top()));
    }
  }

 private:
  Hyperbola h_;
  u64 x_;
  Row y_;
  uint128 sum_;
  u64 room_;  // last - x
  mutable u64 tests_ = 0;
  u64 vertices_ = 0;
  divisor_steps& steps_;
};

// G summed over the columns first .. last, first <= last.
template <typename Hyperbola>
uint128 sum_under(const Hyperbola& h, u64 first, u64 last, divisor_steps& steps) noexcept {
  if (first == last) return h.top(first);
  // The rows fall from the first one, G(first) + 1, and delta times it is
  // the largest value a walk forms from a row.
  if ((h.top(first) + 1) * h.delta <= ~u64{0}) {
    hull_walk<u64, Hyperbola> walk(h, first, last, steps);
    walk.run_to_end();
    return walk.sum();
  }
  hull_walk<uint128, Hyperbola> walk(h, first, last, steps);
  walk.run_to_end();
  return walk.sum();
}

// The sum over j with k = 4 j + r in [first, last] of floor(m / k).
template <u64 r>
uint128 sum_over_residue(uint128 m, u64 first, u64 last, divisor_steps& steps) noexcept {
  if (last < r) return 0;
  const u64 j_first = first <= r ? 0 : (first - r) / 4 + u64{(first - r) % 4 != 0};
  const u64 j_last = (last - r) / 4;
  if (j_first > j_last) return 0;
  return sum_under(hyperbola<4, r, 1, 0>{m}, j_first, j_last, steps);
}

// The terms k = first .. last, 2 <= first <= last <= s, along the hulls.
uint128 terms_by_hulls(uint128 m, u64 first, u64 last, divisor_steps& steps) noexcept {
  return sum_over_residue<1>(m, first, last, steps) - sum_over_residue<3>(m, first, last, steps) +
         sum_under(hyperbola<1, 0, 4, 3>{m}, first, last, steps) -
         sum_under(hyperbola<1, 0, 4, 1>{m}, first, last, steps);
}

// C(q): 1 when q mod 4 is 1 or 2.
uint128 partial_character(uint128 q) noexcept { return ((q + 1) & 2) >> 1; }

// The terms k = first .. last - 1 one by one, a division each (by a 64-bit
// one where m fits in 64 bits).
uint128 terms_one_by_one(uint128 m, u64 first, u64 last, divisor_steps& steps) noexcept {
  uint128 total = 0;
  for (u64 k = first; k < last; ++k) {
    const uint128 q = (m >> 64) == 0 ? uint128{static_cast<u64>(m) / k} : m / k;
    if (k % 2 == 1) total += k % 4 == 1 ? q : -q;
    total += partial_character(q);
  }
  steps.direct_terms += last - first;
  return total;
}

// floor(v^(1/3)) for v < 2^128, by halving: the root is below 2^43.
u64 cube_root(uint128 v) noexcept {
  u64 low = 0;
  u64 high = u64{1} << 43;  // low^3 <= v < high^3
  while (high - low > 1) {
    const u64 mid = low + (high - low) / 2;
    (uint128{mid} * mid * mid <= v ? low : high) = mid;
  }
  return low;
}

}  // namespace

namespace detail {

uint128 divisor_hull_from(uint128 m) noexcept { return uint128{cube_root(m)} * 8; }

uint128 divisor_terms(uint128 n, uint128 k_begin, uint128 k_end, uint128 hull_from,
                      divisor_steps* steps) noexcept {
  if (n == 0) return 0;
  const uint128 m = n - 1;
  const uint128 s = floor_sqrt(m);  // < 2^64
  const uint128 begin = k_begin < 1 ? 1 : k_begin;
  const uint128 end = k_end > s + 1 ? s + 1 : k_end;
  if (begin >= end) return 0;
  uint128 split = hull_from < 2 ? 2 : hull_from;
  if (split < begin) split = begin;
  if (split > end) split = end;
  divisor_steps counted;
  uint128 total = terms_one_by_one(m, static_cast<u64>(begin), static_cast<u64>(split), counted);
  if (split < end) {
    total += terms_by_hulls(m, static_cast<u64>(split), static_cast<u64>(end - 1), counted);
  }
  if (steps != nullptr) {
    steps->direct_terms += counted.direct_terms;
    steps->hull_vertices += counted.hull_vertices;
    steps->point_tests += counted.point_tests;
  }
  return total;
}

}  // namespace detail

uint128 count_quarter_disc_divisor_terms(uint128 n, uint128 k_begin, uint128 k_end) noexcept {
  if (n == 0) return 0;
  return detail::divisor_terms(n, k_begin, k_end, detail::divisor_hull_from(n - 1), nullptr);
}

uint128 count_quarter_disc_points_by_divisors(uint128 n) noexcept {
  if (n == 0) return 0;
  const uint128 s = floor_sqrt(n - 1);
  return 1 + s - s * partial_character(s) + count_quarter_disc_divisor_terms(n, 1, s + 1);
}

}  // namespace lattice
