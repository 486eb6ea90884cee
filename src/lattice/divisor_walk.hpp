// The divisor sum's walk along the hull of the lattice points above the
// hyperbola k y = m (quarter_disc_divisors.cpp has the sum it serves), once
// for every way of keeping a direction's sums: a template over Paths, the
// type of those sums and the arithmetic that joins them.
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
//
// The same walk sums the plain columns of the divisor problem,
// D(x) = 2 (G(1) + ... + G(s)) - s^2 with m = x: Paths that keep no weights
// (hyperbola_walk.cpp) say so with a member `unweighted`, their path is its
// direction alone, and an edge's columns add up by a closed form (see walk).
//
// Each variant includes this header with LATTICE_WALK_TARGET defined: the
// target attribute of its walk's functions, empty for the baseline. Only the
// templates over Paths carry it, so that each variant's instantiations are
// its own; the plain functions here are the baseline's in every variant.
#pragma once

#include <lattice/quarter_disc.hpp>

#include <cstdint>

#include "divisor_term.hpp"
#include "quarter_disc_divisors.hpp"

#ifndef LATTICE_WALK_TARGET
#error "define LATTICE_WALK_TARGET before including divisor_walk.hpp"
#endif

namespace lattice::detail::divisors {

using u64 = std::uint64_t;
__extension__ using int128 = __int128;

// a b > c, exactly: the product of a 64-bit and a 128-bit value has up to
// 192 bits, taken in two halves.
inline bool product_exceeds(u64 a, uint128 b, uint128 c) noexcept {
  const uint128 low = uint128{a} * static_cast<u64>(b);
  const uint128 high = uint128{a} * static_cast<u64>(b >> 64);  // times 2^64
  if ((high >> 64) != 0) return true;
  const uint128 shifted = high << 64;
  const uint128 product = low + shifted;
  return product < shifted || product > c;
}

inline bool product_exceeds(u64 a, u64 b, uint128 c) noexcept { return uint128{a} * b > c; }

// a b, or 2^128 - 1 where it does not fit.
inline uint128 saturated_product(u64 a, uint128 b) noexcept {
  const uint128 low = uint128{a} * static_cast<u64>(b);
  const uint128 high = uint128{a} * static_cast<u64>(b >> 64);
  const uint128 shifted = high << 64;
  const uint128 product = low + shifted;
  if ((high >> 64) != 0 || product < shifted) return ~uint128{0};
  return product;
}

inline uint128 saturated_product(u64 a, u64 b) noexcept { return uint128{a} * b; }

// j b, or false where it does not fit in a Row.
inline bool checked_product(u64 j, u64 b, u64& out) noexcept {
  return !__builtin_mul_overflow(j, b, &out);
}

inline bool checked_product(u64 j, uint128 b, uint128& out) noexcept {
  const uint128 low = uint128{j} * static_cast<u64>(b);
  const uint128 high = uint128{j} * static_cast<u64>(b >> 64);
  const uint128 shifted = high << 64;
  out = low + shifted;
  return (high >> 64) == 0 && out >= shifted;
}

// chi(r + 1) + ... + chi(r + p) for r = 0 .. 3 and p mod 4 = 0 .. 3 (four
// columns in a row add nothing).
inline constexpr int chi_prefix[4][4] = {
    {0, 1, 1, 0}, {0, 0, -1, -1}, {0, -1, -1, 0}, {0, 0, 1, 1}};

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

// Whether a Paths keeps the divisor sum's weights (the chi and C of each
// column), or sums the columns' G alone.
template <class Paths>
constexpr bool weighs_columns = !requires {
  Paths::unweighted;
};

// The first column's term, added where the walk starts.
template <class Paths>
uint128 first_term(u64 k, uint128 g) noexcept {
  if constexpr (weighs_columns<Paths>) {
    return column_term(k, g);
  } else {
    return g;
  }
}

// The hyperbola k y = m that a walk runs under, m < 2^128, in the walk's
// own coordinates: G(k) = floor(m / k), whether a point lies above it, and
// whether moving along a direction from a point no longer raises k y (see
// hull_walk::stops_rising). The hyperbola count past 2^128 walks frames of
// columns under a curve of its own with the same three calls
// (hyperbola_walk.cpp).
struct plain_curve {
  uint128 m;

  [[nodiscard]] uint128 quotient(u64 k) const noexcept { return m / k; }

  template <typename Row>
  [[nodiscard]] bool above(u64 k, Row y) const noexcept {
    return product_exceeds(k, y, m);
  }

  // b u >= a w for (a, b) = flat, the point (u, w) under the hyperbola: a w
  // <= u w <= m, since a <= u (the point is at least a columns on, past the
  // column 2), so a product b u past 2^128 is as good as saturated.
  template <typename Row>
  [[nodiscard]] bool stops_rising(u64 u, Row w, u64 a, Row b) const noexcept {
    return !product_exceeds(a, w, saturated_product(u, b));
  }
};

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
// A path keeps all four of each, so that joining paths (below) looks them
// up by index, without a branch. How it keeps them is a Paths class's own
// (quarter_disc_divisors_portable.cpp, quarter_disc_divisors_avx2.cpp):
// its type path has the direction v and gives D(r) as depth(r) and E(t)
// as part(t) for any r, t (taken modulo 4); single_column(q) is the path of
// (1, q), joined(flat, steep) that of the mediant and without_last(whole,
// steep) undoes joined.
//
// The path of flat + steep, Stern-Brocot neighbours with flat the flatter:
// it is that of flat, then that of steep q_flat rows lower and p_flat
// columns on. (With q p_f - q_f p = 1 for the mediant (p, q), floor(q i / p)
// = floor(q_f i / p_f) for i <= p_f and q_f + floor(q_s j / p_s) for
// i = p_f + j: the two lines differ by less than 1 / p_f and 1 / p_s there,
// and no multiple of those lies between them.) So a path's sums are made
// from its parents', and undone the same way:
//   D(r) = D_flat(r) + q_flat chi_prefix(r + p_flat, p_steep) + D_steep(r + p_flat),
//   E(t) = E_flat(t) + E_steep(t - q_flat).

// A D of a path, and a row times a sign, modulo 2^128: a 64-bit D is
// signed, and a 64-bit row below 2^63, so that each is one instruction.
inline uint128 widened(u64 d) noexcept {
  return static_cast<uint128>(static_cast<int128>(static_cast<std::int64_t>(d)));
}

inline uint128 widened(uint128 d) noexcept { return d; }

inline uint128 times_row(u64 row, int sign) noexcept {
  return static_cast<uint128>(static_cast<int128>(static_cast<std::int64_t>(row)) * sign);
}

inline uint128 times_row(uint128 row, int sign) noexcept { return times_sign(row, sign); }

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
template <class Paths>
struct run {
  typename Paths::path base;  // the top below, kept so that dropping the run costs nothing
  typename Paths::path step;
  typename Paths::row count;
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
template <class Paths>
class directions {
  using path = typename Paths::path;
  using Row = typename Paths::row;

 public:
  // The bottom, (1, 0), always leads above the hyperbola (G falls), and is
  // never dropped.
  LATTICE_WALK_TARGET directions() noexcept : top_(Paths::single_column(Row{0})) {
    runs_[0] = {top_, top_, 0};
  }

  [[nodiscard]] const path& top() const noexcept { return top_; }

  // (1, 1) .. (1, t): the first run, over (1, 0), of steps (0, 1).
  LATTICE_WALK_TARGET void push_first_run(Row t) noexcept {
    path step{};
    step.v = {0, 1};
    runs_[++depth_] = {top_, step, t};
    top_ = Paths::single_column(t);
  }

  // Puts top + steep on top: one more of the top run where that is its
  // step (a run grows one direction at a time), else a run of its own.
  LATTICE_WALK_TARGET void push_mediant(const path& steep) noexcept {
    run<Paths>& r = runs_[depth_];
    if (depth_ != 0 && r.step.v.p == steep.v.p && r.step.v.q == steep.v.q) {
      ++r.count;
    } else {
      runs_[++depth_] = {top_, steep, 1};
    }
    top_ = Paths::joined(top_, steep);
  }

  // Puts top + j steep on top at once, for paths that are their direction
  // alone (j mediants pushed one by one would leave the same runs).
  LATTICE_WALK_TARGET void push_repeated(const path& steep, u64 j) noexcept {
    run<Paths>& r = runs_[depth_];
    if (depth_ != 0 && r.step.v.p == steep.v.p && r.step.v.q == steep.v.q) {
      r.count += static_cast<Row>(j);
    } else {
      runs_[++depth_] = {top_, steep, static_cast<Row>(j)};
    }
    top_ = {{top_.v.p + j * steep.v.p, static_cast<Row>(top_.v.q + j * steep.v.q)}};
  }

  // Drops the top direction; the one below it is the new top.
  LATTICE_WALK_TARGET void pop() noexcept {
    run<Paths>& r = runs_[depth_];
    if (--r.count == 0) {
      top_ = r.base;
      --depth_;
    } else if (r.step.v.p == 0) {
      // The first run's steps, (0, 1), pass no column: its directions are
      // single columns.
      top_ = Paths::single_column(static_cast<Row>(top_.v.q - 1));
    } else {
      top_ = Paths::without_last(top_, r.step);
    }
  }

 private:
  run<Paths> runs_[max_runs] = {};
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
template <class Paths, bool Counted, class Curve = plain_curve>
class hull_walk {
  using path = typename Paths::path;
  using Row = typename Paths::row;
  using direction = divisors::direction<Row>;

 public:
  LATTICE_WALK_TARGET hull_walk(const Curve& curve, u64 first, u64 last, divisor_steps& steps,
                                stop_check& stop) noexcept
      : curve_(curve),
        x_(first),
        y_(static_cast<Row>(curve.quotient(first) + 1)),
        sum_(first_term<Paths>(first, curve.quotient(first))),
        room_(last - first),
        steps_(steps),
        stop_(stop) {}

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

  [[nodiscard]] LATTICE_WALK_TARGET uint128 sum() const noexcept { return sum_; }

  // Whether P + v is within the columns and above the axis.
  [[nodiscard]] LATTICE_WALK_TARGET bool within(direction v) const noexcept {
    return v.p <= room_ && v.q < y_;
  }

  // Whether P + v lies above the hyperbola; v is within (see within). The
  // column is at most last <= s < 2^64, the row at least 1.
  [[nodiscard]] LATTICE_WALK_TARGET bool above(direction v) const noexcept {
    if constexpr (Counted) ++tests_;
    return curve_.above(x_ + v.p, static_cast<Row>(y_ - v.q));
  }

  // Whether P + origin + j stride lies above the hyperbola and within the
  // columns.
  [[nodiscard]] LATTICE_WALK_TARGET bool above(direction origin, direction stride,
                                               u64 j) const noexcept {
    direction v{};
    return scaled(origin, stride, j, room_, y_, v) && above(v);
  }

  // Whether moving on from P + v = (u, w) (within, under the hyperbola)
  // along `flat` no longer raises f = x y: then no point P + v + t flat,
  // t >= 0, lies above it. Moving by t flat changes f by
  // t (a w - b u) - t^2 a b, with (a, b) = flat, so f no longer rises once
  // b u >= a w, and falls from there on (the curve compares the two).
  [[nodiscard]] LATTICE_WALK_TARGET bool stops_rising(direction v, direction flat) const noexcept {
    return curve_.stops_rising(x_ + v.p, static_cast<Row>(y_ - v.q), flat.p, flat.q);
  }

  // How many steps along v (which leads above) the hull allows: the points
  // P + j v above the hyperbola are those of an interval that holds 0 and
  // 1 (f is concave along a line), so j = 2, 3, 4 are tried (at once where
  // they are within), then doubling and halving. Every j past the columns
  // fails.
  [[nodiscard]] LATTICE_WALK_TARGET u64 steps_along(direction v) const noexcept {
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
    u64 low = 4;
    u64 high = 8;
    while (above({0, 0}, v, high)) {
      low = high;
      high *= 2;  // high <= 2 (last - x) + 2: a true test is within the columns
    }
    // The last j in [low, high) with P + j v above: true at low, and it
    // flips once.
    for (u64 length = high - low; length > 1;) {
      const u64 half = length / 2;
      if (above({0, 0}, v, low + half)) low += half;
      length -= half;
    }
    return low;
  }

  // Moves k steps along e, adding the terms of the columns passed. Step j
  // (j = 0 .. k - 1) starts at column x + j p and bottom y - j q, so it adds
  //   (y - 1 - j q) chi_prefix(x + j p, p) - D(x + j p) + E(y - 1 - j q).
  // Most edges are a few steps long, taken one by one; on a longer one, j
  // counts through j mod 4 alone but for the factor j q, so that the steps
  // of each class of j mod 4 are summed at once.
  LATTICE_WALK_TARGET void walk(const path& e, u64 k) noexcept {
    if constexpr (Counted) ++vertices_;
    const u64 p = e.v.p;
    const Row q = e.v.q;
    const auto p_class = static_cast<std::size_t>(p % 4);
    uint128 added = 0;
    if constexpr (!weighs_columns<Paths>) {
      // Without weights, step j adds p (y - 1 - j q) - (d_1 + ... + d_p),
      // and for a primitive (p, q) the d_i add up to (p - 1)(q - 1) / 2 + q
      // (the points under the line, by its symmetry about the middle). So
      // the k steps add k p (y - 1) - p q k (k - 1) / 2 - k d. Each is taken
      // modulo 2^128, exactly so: k (k - 1) < 2^128 is halved before it
      // wraps, and of p - 1 and q - 1 the one that is even (p and q are not
      // both even) is halved before the product.
      const auto row = static_cast<uint128>(y_ - 1);
      const auto wide_q = static_cast<uint128>(q);
      const uint128 steps_below = uint128{k} * (k - 1) / 2;
      const uint128 under =
          p % 2 == 1 ? uint128{(p - 1) / 2} * (wide_q - 1) : uint128{p - 1} * ((wide_q - 1) / 2);
      const u64 columns = k * p;  // within the columns: < 2^64
      added = uint128{columns} * row - steps_below * p * wide_q - uint128{k} * (under + wide_q);
    } else if (k <= 8) {
      u64 x = x_;
      Row row = y_ - 1;
      for (u64 j = 0; j < k; ++j, x += p, row -= q) {
        added += times_row(row, chi_prefix[x % 4][p_class]) - widened(e.depth(x)) +
                 e.part(static_cast<u64>(row));
      }
    } else {
      const auto row = static_cast<uint128>(y_ - 1);
      for (u64 c = 0; c < 4; ++c) {
        const u64 n = (k - 1 - c) / 4 + 1;  // the j = c, c + 4, ... below k
        // Their sum, n c + 4 n (n - 1) / 2.
        const uint128 j_sum = uint128{n} * c + uint128{n} * (n - 1) * 2;
        const u64 r = (x_ + c * p) % 4;
        const u64 t = (static_cast<u64>(y_) - 1 - c * static_cast<u64>(q)) % 4;
        added += times_sign(n * row - j_sum * q, chi_prefix[r][p_class]) - widened(e.depth(r)) * n +
                 uint128{n} * e.part(t);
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
  LATTICE_WALK_TARGET void find_edge(directions<Paths>& stack, path steep) noexcept {
    direction bound = steep.v;
    u64 pending = 0;
    int same_side = 0;  // mediants in a row on the side of the last one
    bool last_above = false;
    for (;;) {
      const path& flat = stack.top();
      direction mediant{};
      // The rows of both are at most y <= m / 2 + 1, half of a Row, so
      // their sum does not wrap; their columns may, past 2^63.
      if (__builtin_add_overflow(bound.p, flat.v.p, &mediant.p)) return;
      mediant.q = bound.q + flat.v.q;
      if (!within(mediant)) return;
      const bool is_above = above(mediant);
      same_side = is_above == last_above ? same_side + 1 : 1;
      last_above = is_above;
      if (is_above) {
        if constexpr (!weighs_columns<Paths>) {
          steep = {bound};
          pending = 0;
          stack.push_mediant(steep);
          if (same_side >= gallop_after) gallop_above(stack, bound);
        } else {
          for (; pending != 0; --pending) steep = Paths::joined(flat, steep);
          stack.push_mediant(steep);
        }
      } else {
        if (stops_rising(mediant, flat.v)) return;
        bound = mediant;
        ++pending;
        if constexpr (!weighs_columns<Paths>) {
          if (same_side >= gallop_after) bound = gallop_under(bound, flat.v);
        }
      }
    }
  }

  // Where a search meets the same side many times in a row, as a walk's
  // first search does far from its start's own column bounds (near sqrt(m)
  // an edge there can be m^(1/6) columns long, one Stern-Brocot step a
  // column), a walk whose paths are directions alone gallops: doubling,
  // then halving.
  static constexpr int gallop_after = 8;

  // The top plus j steps of `steep` lead above for j up to some last one
  // (f is concave along the line, and j = 0 leads above): they go on the
  // stack at once.
  LATTICE_WALK_TARGET void gallop_above(directions<Paths>& stack, direction steep) noexcept {
    const direction top = stack.top().v;
    u64 low = 0;  // top + low steep leads above
    u64 high = 1;
    while (above(top, steep, high)) {
      low = high;
      if (high > (~u64{0}) / 4) break;
      high *= 2;
    }
    if (low == high) return;
    for (u64 length = high - low; length > 1;) {
      const u64 half = length / 2;
      if (above(top, steep, low + half)) low += half;
      length -= half;
    }
    if (low != 0) stack.push_repeated(path{steep}, low);
  }

  // bound + j flat for the last j whose point is still under the hyperbola
  // with x y still rising along flat: true up to some j and false from
  // there on (along flat f rises, then falls; while it rises, a point
  // above stays above), and within the columns.
  [[nodiscard]] LATTICE_WALK_TARGET direction gallop_under(direction bound,
                                                           direction flat) const noexcept {
    const auto still_under = [&](u64 j) {
      direction v{};
      return scaled(bound, flat, j, room_, y_, v) && !above(v) && !stops_rising(v, flat);
    };
    u64 low = 0;
    u64 high = 1;
    while (still_under(high)) {
      low = high;
      if (high > (~u64{0}) / 4) break;
      high *= 2;
    }
    if (low == high) return bound;
    for (u64 length = high - low; length > 1;) {
      const u64 half = length / 2;
      if (still_under(low + half)) low += half;
      length -= half;
    }
    direction out{};
    (void)scaled(bound, flat, low, room_, y_, out);
    return out;
  }

  // The walk to the last column.
  LATTICE_WALK_TARGET void run_to_end() noexcept {
    directions<Paths> stack;
    // The next column's bottom is t rows lower: (1, t) leads above and
    // (1, t + 1) under; (1, 1) .. (1, t) are one run over (1, 0).
    const Row t = y_ - static_cast<Row>(curve_.quotient(x_ + 1) + 1);
    if (t != 0) stack.push_first_run(t);
    path steep = Paths::single_column(static_cast<Row>(t + 1));
    for (;;) {
      find_edge(stack, steep);
      walk(stack.top(), steps_along(stack.top().v));
      if (room_ == 0 || stop_.after_step()) return;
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
  Curve curve_;
  u64 x_;
  Row y_;
  uint128 sum_;
  u64 room_;  // last - x
  mutable u64 tests_ = 0;
  u64 vertices_ = 0;
  divisor_steps& steps_;
  stop_check& stop_;
};

// Whether a walk from column first on has 64-bit rows: its first row,
// G(first) + 1, is below 2^63, so that a path's D fits a signed 64-bit
// value. Past m of about 2^99 the walk's first stretch has 128-bit ones.
inline bool has_64_bit_rows(uint128 m, u64 first) noexcept {
  return m / first + 1 < (uint128{1} << 63);
}

// The terms k = first .. last along the hull, 2 <= first < last <= s, for
// m < 2^128, in rows of the Paths' width (64-bit ones only where
// has_64_bit_rows); the walk's steps go to *steps where it is not null. It
// gives up once stop finds its flag set, and its sum is then no count.
template <class Paths>
LATTICE_WALK_TARGET uint128 hull_terms(uint128 m, u64 first, u64 last, divisor_steps* steps,
                                       stop_check& stop) noexcept {
  if (steps == nullptr) {
    divisor_steps unused;
    hull_walk<Paths, false> walk(plain_curve{m}, first, last, unused, stop);
    walk.run_to_end();
    return walk.sum();
  }
  uint128 sum = 0;
  {
    hull_walk<Paths, true> walk(plain_curve{m}, first, last, *steps, stop);  // counts at its end
    walk.run_to_end();
    sum = walk.sum();
  }
  return sum;
}

// The same walk under another curve, over its columns first .. last, with
// rows below 2^126 (so that the sum of two does not wrap), and the steps
// counted where steps is not null.
template <class Paths, class Curve>
LATTICE_WALK_TARGET uint128 hull_terms_under(const Curve& curve, u64 first, u64 last,
                                             divisor_steps* steps, stop_check& stop) noexcept {
  if (steps == nullptr) {
    divisor_steps unused;
    hull_walk<Paths, false, Curve> walk(curve, first, last, unused, stop);
    walk.run_to_end();
    return walk.sum();
  }
  uint128 sum = 0;
  {
    hull_walk<Paths, true, Curve> walk(curve, first, last, *steps, stop);
    walk.run_to_end();
    sum = walk.sum();
  }
  return sum;
}

}  // namespace lattice::detail::divisors
