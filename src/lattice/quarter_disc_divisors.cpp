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
// Both parts of a term depend on k and floor(m / k) modulo 4, and
// floor(m / k) is G(k), the largest y with k y <= m: T is a sum over the
// columns k of G, weighted by what k and G(k) are modulo 4.
//
// Below k = 8 m^(1/3) a column's top falls by many rows a column, the hull
// has a vertex every few columns, and the terms are summed one by one, a
// division each (a fraction of the time of a vertex). From there on
// the sum walks the lower convex hull of the lattice points above the
// hyperbola, as the divisor summatory function is computed: the bottom
// G(x) + 1 of each column is the first lattice point on or above the hull's
// edges, so the columns under an edge are summed at once, from sums kept
// for its direction (see path). The region above
// the hyperbola is convex; from a point P in it, the offsets v (right and
// down) that lead under the hyperbola are closed under addition, since for a
// convex G and steps a, b >= 0, G(x + a + b) - G(x + a) >= G(x + b) - G(x).
// So the next edge from a vertex P, the steepest direction v with P + v
// above the hyperbola, is found in the Stern-Brocot tree between a direction
// known to lead above (flat) and a neighbour known to lead under it (steep):
//   - their mediant leads above: it is the new flat bound;
//   - it leads under: it is the new steep bound, unless moving on from it
//     along the flat bound no longer raises x y, in which case no direction
//     between it and the flat bound can lead above, and the flat bound is
//     the edge.
// The flat bounds found on the way are kept on a stack, steepest on top, as
// runs base + i step; after a walk along the top, the steep ones that no
// longer lead above are dropped, and the search starts again between the
// new top and the last one dropped.
//
// Arithmetic: every term and partial sum is taken modulo 2^128. The terms
// with k = 1 (mod 4) alone add up to about (m / 4) ln s, which passes 2^128
// near the top, but Q(n) < 2^128, so the sum modulo 2^128 is Q(n) itself.
// A walk's column x lies in [2, s], so below 2^64; a row y of a walk is at
// most G(x0) + 1 for its first column x0 >= 2, so y <= m / 2 + 1 < 2^128.
// Products of a column and a row are formed as 192-bit values and
// compared, never wrapped; the sums of an edge's columns are the only
// products taken modulo 2^128 (see walk).
#include <lattice/quarter_disc.hpp>

#include <algorithm>

#include "quarter_disc_divisors.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;
__extension__ using int128 = __int128;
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

// C(g) = chi(1) + ... + chi(g): 1 when g mod 4 is 1 or 2. Only g's two low
// bits count, so a g taken modulo 2^64 or 2^128 gives the same.
template <typename Value>
Value partial_character(Value g) noexcept {
  return ((g + 1) & 2) >> 1;
}

// The term of k: chi(k) g + C(g), g = floor(m / k), modulo 2^128.
uint128 column_term(u64 k, uint128 g) noexcept {
  uint128 term = partial_character(g);
  if (k % 2 == 1) term += k % 4 == 1 ? g : -g;
  return term;
}

// chi(r + 1) + ... + chi(r + p) for r = 0 .. 3 and p mod 4 = 0 .. 3 (four
// columns in a row add nothing).
constexpr int chi_prefix[4][4] = {{0, 1, 1, 0}, {0, 0, -1, -1}, {0, -1, -1, 0}, {0, 0, 1, 1}};

// v, -v or 0 for a sign of 1, -1 or 0, without a branch: one multiplication
// of 64 bits, or masks where a multiplication would be three.
template <typename Value>
Value times_sign(Value v, int sign) noexcept {
  if constexpr (sizeof(Value) == sizeof(u64)) {
    return v * static_cast<u64>(static_cast<std::int64_t>(sign));
  } else {
    const Value negate = Value{0} - Value{sign < 0};
    const Value keep = Value{0} - Value{sign != 0};
    return ((v ^ negate) - negate) & keep;
  }
}

// p columns right and q rows down. p < 2^64: it stays within the columns of
// the walk; q is a Row, as the rows themselves are: no direction with q at
// or past the row of the walk's point is formed (see scaled). Rows are
// 64-bit values where the first row of the walk is below 2^63 (from k of
// about m / 2^63 on), where a product of a column and a row is one
// multiplication; 128-bit ones below that k.
template <typename Row>
struct direction {
  u64 p;
  Row q;
};

// One step of a primitive direction (p, q) from the bottom y of a column x
// passes the columns x + i, i = 1 .. p, whose bottoms are y - d_i with
// d_i = floor(q i / p), so that G(x + i) = y - 1 - d_i. What those columns
// add to the sum depends on x and y - 1 modulo 4 alone:
//   sum of chi(x + i) G(x + i) = (y - 1) chi_prefix(x, p) - D(x),
//   sum of C(G(x + i))         = E(y - 1),
// with D(r) = sum of chi(r + i) d_i and E(t) = sum of C(t - d_i). Since
// chi(k + 2) = -chi(k), D(r + 2) = -D(r); since one of C(g) and C(g + 2) is
// 1, E(t + 2) = p - E(t).
//
// D is a sum of d_i with signs +1 and -1 in turn, the d_i rising: it lies
// in [-q, q], which holds in a signed Row for 64-bit rows (q < 2^63) and is
// kept modulo 2^128 for 128-bit ones, as every sum is. E <= p.
//
// A path keeps all four of each, the last two made from the first two, so
// that joining paths (below) looks them up by index, without a branch.
template <typename Row>
struct path {
  direction<Row> v;
  Row chi_depth[4];  // D(0 .. 3), modulo 2^64 or 2^128
  u64 partial[4];    // E(0 .. 3)

  // Fills in D(2), D(3), E(2) and E(3) from the others.
  void complete() noexcept {
    chi_depth[2] = Row{0} - chi_depth[0];
    chi_depth[3] = Row{0} - chi_depth[1];
    partial[2] = v.p - partial[0];
    partial[3] = v.p - partial[1];
  }
};

// The path of (1, q): its one column q rows down.
template <typename Row>
path<Row> single_column(Row q) noexcept {
  const auto t = static_cast<u64>(q);
  path<Row> out{{1, q}, {q, 0}, {partial_character(u64{0} - t), partial_character(u64{1} - t)}};
  out.complete();
  return out;
}

// chi_prefix[(a + r) % 4][p] for r = 0, 1, by a % 4 and p = 0 .. 3.
constexpr std::int64_t chi_prefix_pair[4][4][2] = {
    {{0, 0}, {1, 0}, {1, -1}, {0, -1}},    // a = 0
    {{0, 0}, {0, -1}, {-1, -1}, {-1, 0}},  // a = 1
    {{0, 0}, {-1, 0}, {-1, 1}, {0, 1}},    // a = 2
    {{0, 0}, {0, 1}, {1, 1}, {1, 0}},      // a = 3
};

// The path of flat + steep, Stern-Brocot neighbours with flat the flatter:
// it is that of flat, then that of steep q_flat rows lower and p_flat
// columns on. (With q p_f - q_f p = 1 for the mediant (p, q), floor(q i / p)
// = floor(q_f i / p_f) for i <= p_f and q_f + floor(q_s j / p_s) for
// i = p_f + j: the two lines differ by less than 1 / p_f and 1 / p_s there,
// and no multiple of those lies between them.) So a path's sums are made
// from its parents', and undone the same way:
//   D(r) = D_flat(r) + q_flat chi_prefix(r + p_flat, p_steep) + D_steep(r + p_flat),
//   E(t) = E_flat(t) + E_steep(t - q_flat).
template <typename Row>
[[gnu::always_inline]] inline path<Row> joined(const path<Row>& flat,
                                               const path<Row>& steep) noexcept {
  const u64 a = flat.v.p;
  const Row b = flat.v.q;
  const auto bt = static_cast<u64>(b);
  const std::int64_t* chi = chi_prefix_pair[a % 4][steep.v.p % 4];
  path<Row> out{{a + steep.v.p, b + steep.v.q}, {}, {}};
  out.chi_depth[0] =
      flat.chi_depth[0] + times_sign(b, static_cast<int>(chi[0])) + steep.chi_depth[a % 4];
  out.chi_depth[1] =
      flat.chi_depth[1] + times_sign(b, static_cast<int>(chi[1])) + steep.chi_depth[(a + 1) % 4];
  out.partial[0] = flat.partial[0] + steep.partial[(u64{0} - bt) % 4];
  out.partial[1] = flat.partial[1] + steep.partial[(u64{1} - bt) % 4];
  out.complete();
  return out;
}

// The path of whole - steep, where whole = (whole - steep) + steep as in
// joined.
template <typename Row>
[[gnu::always_inline]] inline path<Row> without_last(const path<Row>& whole,
                                                     const path<Row>& steep) noexcept {
  const u64 a = whole.v.p - steep.v.p;
  const Row b = whole.v.q - steep.v.q;
  const auto bt = static_cast<u64>(b);
  const std::int64_t* chi = chi_prefix_pair[a % 4][steep.v.p % 4];
  path<Row> out{{a, b}, {}, {}};
  out.chi_depth[0] =
      whole.chi_depth[0] - times_sign(b, static_cast<int>(chi[0])) - steep.chi_depth[a % 4];
  out.chi_depth[1] =
      whole.chi_depth[1] - times_sign(b, static_cast<int>(chi[1])) - steep.chi_depth[(a + 1) % 4];
  out.partial[0] = whole.partial[0] - steep.partial[(u64{0} - bt) % 4];
  out.partial[1] = whole.partial[1] - steep.partial[(u64{1} - bt) % 4];
  out.complete();
  return out;
}

// A D of a path, and a row times a sign, modulo 2^128: a 64-bit D is
// signed, and a 64-bit row below 2^63, so that each is one instruction.
uint128 widened(u64 d) noexcept {
  return static_cast<uint128>(static_cast<int128>(static_cast<std::int64_t>(d)));
}

uint128 widened(uint128 d) noexcept { return d; }

uint128 times_row(u64 row, int sign) noexcept {
  return static_cast<uint128>(static_cast<int128>(static_cast<std::int64_t>(row)) * sign);
}

uint128 times_row(uint128 row, int sign) noexcept { return times_sign(row, sign); }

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

// base + i step for i = 1 .. count, base being the top of the run below:
// directions each a Stern-Brocot neighbour of the next; the last is the
// steepest. The count is a Row, for the first run, (1, 0) + i (0, 1), which
// can be as long as the first column's top falls to the next.
template <typename Row>
struct run {
  path<Row> base;  // the top below, kept so that dropping the run costs nothing
  path<Row> step;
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

// The stack keeps the path of its top, made from the one below it and the
// top run's step as the top grows, and undone as it shrinks (most runs are
// one or two long, so that most drops find the new top's path kept).
template <typename Row>
class directions {
  using path = lattice::path<Row>;

 public:
  // The bottom, (1, 0), always leads above the hyperbola (G falls), and is
  // never dropped.
  directions() noexcept : top_(single_column(Row{0})) { runs_[0] = {top_, top_, 0}; }

  [[nodiscard]] const path& top() const noexcept { return top_; }

  // (1, 1) .. (1, t): the first run, over (1, 0), of steps (0, 1).
  void push_first_run(Row t) noexcept {
    runs_[++depth_] = {top_, {{0, 1}, {}, {}}, t};
    top_ = single_column(t);
  }

  // Puts top + steep on top: one more of the top run where that is its
  // step (a run grows one direction at a time), else a run of its own.
  void push_mediant(const path& steep) noexcept {
    run<Row>& r = runs_[depth_];
    if (depth_ != 0 && r.step.v.p == steep.v.p && r.step.v.q == steep.v.q) {
      ++r.count;
    } else {
      runs_[++depth_] = {top_, steep, 1};
    }
    top_ = joined(top_, steep);
  }

  // Drops the top direction; the one below it is the new top.
  void pop() noexcept {
    run<Row>& r = runs_[depth_];
    if (--r.count == 0) {
      top_ = r.base;
      --depth_;
    } else if (r.step.v.p == 0) {
      // The first run's steps, (0, 1), pass no column: its directions are
      // single columns.
      top_ = single_column(static_cast<Row>(top_.v.q - 1));
    } else {
      top_ = without_last(top_, r.step);
    }
  }

 private:
  run<Row> runs_[max_runs] = {};
  int depth_ = 0;
  path top_;
};

// One walk along the lower hull of the lattice points above the hyperbola
// k y = m, over the columns first .. last (2 <= first < last), adding the
// term chi(k) G(k) + C(G(k)) of each, G(k) = floor(m / k).
//
// Most searches end after a mediant or two, so a search tests its mediants
// one at a time and grows the stack's top run by one where it can (a
// gallop's opening tests were wasted on runs one or two long); a walk along
// an edge tests the points two, three and four steps on at once, and
// gallops only past them.
//
// The steps are counted where the caller asks for them (Counted), for the
// tests and benchmarks, and not otherwise: a count's increments are some
// per cent of its instructions.
template <typename Row, bool Counted>
class hull_walk {
  using direction = lattice::direction<Row>;
  using path = lattice::path<Row>;

 public:
  hull_walk(uint128 m, u64 first, u64 last, divisor_steps& steps) noexcept
      : m_(m),
        x_(first),
        y_(static_cast<Row>(m / first + 1)),
        sum_(column_term(first, m / first)),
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
    if constexpr (Counted) {
      steps_.point_tests += tests_;
      steps_.hull_vertices += vertices_;
    }
  }

  [[nodiscard]] uint128 sum() const noexcept { return sum_; }

  // Whether P + v is within the columns and above the axis.
  [[nodiscard]] bool within(direction v) const noexcept { return v.p <= room_ && v.q < y_; }

  // Whether P + v lies above the hyperbola; v is within (see within). The
  // column is at most last <= s < 2^64, the row at least 1.
  [[nodiscard]] bool above(direction v) const noexcept {
    if constexpr (Counted) ++tests_;
    return product_exceeds(x_ + v.p, y_ - v.q, m_);
  }

  // Whether P + origin + j stride lies above the hyperbola and within the
  // columns.
  [[nodiscard]] bool above(direction origin, direction stride, u64 j) const noexcept {
    direction v{};
    return scaled(origin, stride, j, room_, y_, v) && above(v);
  }

  // Whether moving on from P + v = (u, w) (within, under the hyperbola)
  // along `flat` no longer raises f = x y: then no point P + v + t flat,
  // t >= 0, lies above it. Moving by t flat changes f by
  // t (a w - b u) - t^2 a b, with (a, b) = flat, so f no longer rises once
  // b u >= a w, and falls from there on. a w <= u w <= m, since a <= u (the
  // point is at least a columns on, past the column 2).
  [[nodiscard]] bool stops_rising(direction v, direction flat) const noexcept {
    const u64 u = x_ + v.p;
    const Row w = y_ - v.q;
    return !product_exceeds(flat.p, w, saturated_product(u, flat.q));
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

  // Moves k steps along e, adding the terms of the columns passed. Step j
  // (j = 0 .. k - 1) starts at column x + j p and bottom y - j q, so it adds
  //   (y - 1 - j q) chi_prefix(x + j p, p) - D(x + j p) + E(y - 1 - j q).
  // Most edges are a few steps long, taken one by one; on a longer one, j
  // counts through j mod 4 alone but for the factor j q, so that the steps
  // of each class of j mod 4 are summed at once.
  void walk(const path& e, u64 k) noexcept {
    if constexpr (Counted) ++vertices_;
    const u64 p = e.v.p;
    const Row q = e.v.q;
    const auto p_class = static_cast<std::size_t>(p % 4);
    uint128 added = 0;
    if (k <= 8) {
      u64 x = x_;
      Row row = y_ - 1;
      for (u64 j = 0; j < k; ++j, x += p, row -= q) {
        added += times_row(row, chi_prefix[x % 4][p_class]) - widened(e.chi_depth[x % 4]) +
                 e.partial[static_cast<u64>(row) % 4];
      }
    } else {
      const auto row = static_cast<uint128>(y_ - 1);
      for (u64 c = 0; c < 4; ++c) {
        const u64 n = (k - 1 - c) / 4 + 1;  // the j = c, c + 4, ... below k
        // Their sum, n c + 4 n (n - 1) / 2.
        const uint128 j_sum = uint128{n} * c + uint128{n} * (n - 1) * 2;
        const u64 r = (x_ + c * p) % 4;
        const u64 t = (static_cast<u64>(y_) - 1 - c * static_cast<u64>(q)) % 4;
        added += times_sign(n * row - j_sum * q, chi_prefix[r][p_class]) -
                 widened(e.chi_depth[r]) * n + uint128{n} * e.partial[t];
      }
    }
    sum_ += added;
    const u64 columns = k * p;  // within the columns: < 2^64
    x_ += columns;
    room_ -= columns;
    y_ -= static_cast<Row>(k * q);  // k q < y: the walk stays above the axis
  }

  // Searches between flat (on top of the stack, leading above) and steep
  // (leading under, or out of the walk), Stern-Brocot neighbours, for the
  // steepest direction that leads above, and leaves it on top. Their
  // mediant, if it leads above, goes on the stack as the new flat bound;
  // if it leads under and f still rises along flat from it, it is the new
  // steep bound; else flat is the edge. A mediant past the columns or the
  // axis ends it too: so is every direction between the two bounds.
  //
  // The steep bound's path is made only when it goes on the stack: until
  // then the bound is flat + ... + flat + steep, `pending` times flat (the
  // flat bound does not change in between), and most searches end with it
  // unused.
  void find_edge(directions<Row>& stack, path steep) noexcept {
    direction bound = steep.v;
    u64 pending = 0;
    for (;;) {
      const path& flat = stack.top();
      direction mediant{};
      // The rows of both are at most y <= m / 2 + 1, half of a Row, so
      // their sum does not wrap; their columns may, past 2^63.
      if (__builtin_add_overflow(bound.p, flat.v.p, &mediant.p)) return;
      mediant.q = bound.q + flat.v.q;
      if (!within(mediant)) return;
      if (above(mediant)) {
        for (; pending != 0; --pending) steep = joined(flat, steep);
        stack.push_mediant(steep);
      } else {
        if (stops_rising(mediant, flat.v)) return;
        bound = mediant;
        ++pending;
      }
    }
  }

  // The walk to the last column.
  void run_to_end() noexcept {
    directions<Row> stack;
    // The next column's bottom is t rows lower: (1, t) leads above and
    // (1, t + 1) under; (1, 1) .. (1, t) are one run over (1, 0).
    const Row t = y_ - static_cast<Row>(m_ / (x_ + 1) + 1);
    if (t != 0) stack.push_first_run(t);
    path steep = single_column(static_cast<Row>(t + 1));
    for (;;) {
      find_edge(stack, steep);
      walk(stack.top(), steps_along(stack.top().v));
      if (room_ == 0) return;
      // The top leads under the hyperbola now, or past the columns; so do
      // the directions steeper than the first one below it that still
      // leads above, which the next search starts from.
      do {
        steep = stack.top();
        stack.pop();
      } while (!within(stack.top().v) || !above(stack.top().v));
    }
  }

 private:
  uint128 m_;
  u64 x_;
  Row y_;
  uint128 sum_;
  u64 room_;  // last - x
  mutable u64 tests_ = 0;
  u64 vertices_ = 0;
  divisor_steps& steps_;
};

// The terms k = first .. last, 2 <= first <= last <= s, along the hull.
template <bool Counted>
uint128 terms_by_hull(uint128 m, u64 first, u64 last, divisor_steps& steps) noexcept {
  if (first == last) return column_term(first, m / first);
  // The rows fall from the first one, G(first) + 1: 64-bit rows where it is
  // below 2^63, so that a path's D fits a signed 64-bit value.
  if (m / first + 1 < (uint128{1} << 63)) {
    hull_walk<u64, Counted> walk(m, first, last, steps);
    walk.run_to_end();
    return walk.sum();
  }
  hull_walk<uint128, Counted> walk(m, first, last, steps);
  walk.run_to_end();
  return walk.sum();
}

// The terms k = first .. last - 1 one by one, a division each (by a 64-bit
// one where m fits in 64 bits).
uint128 terms_divided(uint128 m, u64 first, u64 last) noexcept {
  uint128 total = 0;
  for (u64 k = first; k < last; ++k) {
    total += column_term(k, (m >> 64) == 0 ? uint128{static_cast<u64>(m) / k} : m / k);
  }
  return total;
}

// The quotient and remainder of m / k along a stretch of k, each from the
// last: with m = q k + r, floor(m / (k + 1)) = q - d with
// d = ceil((q - r) / (k + 1)), a division of 64 bits where m / k is one of
// 128 bits (some twice as slow), and the new remainder r + d (k + 1) - q.
// It holds where q < 2^63 and k^2 <= m: then r < k <= q, and the numerator
// q - r + k and r + d (k + 1) <= q + k stay below 2^64.
struct quotient_chain {
  u64 k;
  u64 q;
  u64 r;

  quotient_chain(uint128 m, u64 first) noexcept
      : k(first), q(static_cast<u64>(m / first)), r(static_cast<u64>(m % first)) {}

  void next() noexcept {
    const u64 after = k + 1;
    const u64 fall = (q - r + k) / after;
    r = r + fall * after - q;
    q -= fall;
    k = after;
  }
};

// Stretches at least this long are walked by chains.
constexpr u64 chained_from = 64;

// The terms k = first .. last - 1 (last - 1 <= s), a division each. Where
// m / k < 2^63 the quotients come from chains, four stretches side by side
// so that their divisions overlap (one chain waits on each of its own).
uint128 terms_one_by_one(uint128 m, u64 first, u64 last, divisor_steps& steps) noexcept {
  steps.direct_terms += last - first;
  // m / k < 2^63 from k = m / 2^63 + 1 on (m < 2^128, so that k < 2^65: a
  // k past s is no term).
  const uint128 small_from = (m >> 63) + 1;
  const u64 split = small_from >= last ? last : std::max(first, static_cast<u64>(small_from));
  uint128 total = terms_divided(m, first, split);
  constexpr int chains = 4;
  const u64 width = (last - split) / chains;
  if (width < chained_from) return total + terms_divided(m, split, last);
  quotient_chain walks[chains] = {
      {m, split}, {m, split + width}, {m, split + 2 * width}, {m, split + 3 * width}};
  for (u64 i = 0;; ++i) {
    for (quotient_chain& walk : walks) total += column_term(walk.k, walk.q);
    if (i + 1 == width) break;
    for (quotient_chain& walk : walks) walk.next();
  }
  return total + terms_divided(m, split + chains * width, last);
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
    const auto first = static_cast<u64>(split);
    const auto last = static_cast<u64>(end - 1);
    total += steps != nullptr ? terms_by_hull<true>(m, first, last, counted)
                              : terms_by_hull<false>(m, first, last, counted);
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
