// The reference count of a slice of the hyperbola's columns: plain, and
// written apart from the fast walk, whose slices it recounts.
//
// The column k holds floor(x / k) points (a = k, 1 <= b <= x / k). The
// points just above the hyperbola, g(k) = floor(x / k) + 1 in each column,
// lie in R = {(u, v) : u > 0, u v > x}, which is convex and closed upwards,
// so the lower convex hull of R's lattice points in the columns of a slice
// lies in R. Between two vertices of that hull, the column k has its lowest
// point of R on or above the edge (the hull is below every point) and
// below the next row up (the point at the edge's ceiling is in the hull,
// hence in R): g(k) is the ceiling of the edge's line, and the columns
// under one edge follow from the edge alone.
//
// The hull is walked from vertex to vertex P = (X, Y), Y = g(X). An edge
// is a primitive direction (p, q), p columns right and q rows down; the
// edge from P is the steepest one with P + (p, -q) in R (and within the
// slice). With h(p, q) = (X + p)(Y - q) - x, a direction leaves R where
// h <= 0, and h(a + b) = h(a) + h(b) - h(0) - p_a q_b - p_b q_a with h(0) > 0:
// directions that leave R add up to directions that leave it. The search
// keeps F, known to leave R from P with every steeper direction, and S,
// known to stay in it, neighbours in the Stern-Brocot tree
// (q_F p_S - p_F q_S = 1), so that every direction between them is
// i F + j S with i, j >= 1. The mediant F + S is tested:
//   - in R, it is the new S;
//   - outside, it is the new F: everything between F and F + S is a sum of
//     the two, and leaves R too;
//   - and if, besides, h does not grow from P + F + S along S (h is a
//     concave quadratic along any line, so it then falls from there on),
//     no point i (F + S) + j S is in R either: S is the edge.
// (Where the same one of F and S moves many times in a row, the place
// where that stops is found by halving instead, one test a halving.)
// After an edge the next is flatter: the edge itself is the new F, and its
// flatter Stern-Brocot neighbour (by Euclid's algorithm) the new S; while
// that one leaves R too, it is F and its own flatter neighbour is S. The
// first vertex starts from F = (0, 1), straight down, and S = (1, 0).
//
// Below the column cbrt(x) the hyperbola falls by two rows or more a
// column, every column is a vertex, and the columns are summed one by one.
//
// Columns are 128-bit and heights, products and sums 256-bit, for every
// x < 2^256 alike; a product of a column and a height, which can pass 2^256
// where a test looks far along a flat direction, is compared in 384 bits.
// A caller's stop flag is looked at every few thousand vertices or columns,
// and a walk that finds it set gives up: its sum is then no count.
#include <lattice/hyperbola_reference.hpp>

#include <atomic>
#include <cstdint>
#include <optional>

namespace lattice {
namespace {

using column = uint128;
using height = uint256;

// A product of a column and a height: top * 2^128 + bottom.
struct wide_product {
  uint256 top;
  uint128 bottom;
};

wide_product multiply(column u, height w) noexcept {
  // Below 2^128 every column and height has a high half of 0: one product
  // of 64-bit halves where both fit.
  if (w.high() == 0 && ((u | w.low()) >> 64U) == 0) {
    return {uint256{},
            uint128{static_cast<std::uint64_t>(u)} * static_cast<std::uint64_t>(w.low())};
  }
  if (w.high() == 0) {
    const uint256 low = uint256::product(u, w.low());
    return {uint256{low.high()}, low.low()};
  }
  const uint256 low = uint256::product(u, w.low());
  const uint256 high = uint256::product(u, w.high());
  // high < 2^256 - 2^129, and the carried half of low < 2^128.
  return {high + uint256{low.high()}, low.low()};
}

bool operator<(const wide_product& a, const wide_product& b) noexcept {
  return a.top < b.top || (a.top == b.top && a.bottom < b.bottom);
}

void add(point_count& total, uint256 v) noexcept {
  total.low += v;
  if (total.low < v) ++total.high;
}

class hyperbola_walk {
 public:
  hyperbola_walk(uint256 x, const std::atomic<bool>* stop) noexcept
      : x_(x), x_wide_{uint256{x.high()}, x.low()}, stop_(stop) {}

  [[nodiscard]] bool stopped() const noexcept { return stopped_; }

  // floor(sqrt(v)), one bit at a time.
  [[nodiscard]] static column root(uint256 v) noexcept {
    column r = 0;
    for (column bit = column{1} << 127; bit != 0; bit >>= 1) {
      const column candidate = r + bit;
      if (uint256::product(candidate, candidate) <= v) r = candidate;
    }
    return r;
  }

  // floor(cbrt(x)), one bit at a time (below 2^86).
  [[nodiscard]] column cube_root() const noexcept {
    column r = 0;
    for (column bit = column{1} << 85; bit != 0; bit >>= 1) {
      const column candidate = r + bit;
      if (!exceeds(candidate, uint256::product(candidate, candidate))) r = candidate;
    }
    return r;
  }

  // The sum of floor(x / k) over first <= k <= last, 1 <= first, last^2 <= x.
  [[nodiscard]] point_count sum(column first, column last) noexcept {
    point_count total;
    const column hull_from = cube_root();
    for (; first < hull_from; ++first) {
      if (stop_after_step()) return total;
      add(total, x_ / uint256{first});
      if (first == last) return total;
    }
    sum_along_hull(first, last, total);
    return total;
  }

 private:
  struct direction {
    column p;  // columns right
    height q;  // rows down
  };

  struct vertex {
    column x;
    height y;
  };

  static direction plus(direction a, direction b) noexcept { return {a.p + b.p, a.q + b.q}; }

  // start + j by, for a j that keeps it within the columns.
  static direction along(direction start, direction by, uint256 j) noexcept {
    return {start.p + (j * uint256{by.p}).low(), start.q + j * by.q};
  }

  // Whether u w > x.
  [[nodiscard]] bool exceeds(column u, height w) const noexcept { return x_wide_ < multiply(u, w); }

  // Whether P + (p, -q) is in R and within the columns up to last.
  [[nodiscard]] bool inside(vertex at, column last, direction v) const noexcept {
    return v.p <= last - at.x && v.q < at.y && exceeds(at.x + v.p, at.y - v.q);
  }

  // With P + v outside: whether h does not grow from there along s, so that
  // P + v + j s is outside for every j >= 0 (beyond the columns, or at no
  // height, it is outside at once). h grows by p_s (Z_y - q_s) - q_s Z_x
  // from Z = P + v to Z + s.
  [[nodiscard]] static bool leads_away(vertex at, column last, direction v, direction s) noexcept {
    if (v.p > last - at.x || v.q >= at.y) return true;
    const column zx = at.x + v.p;
    const height zy = at.y - v.q;
    if (zy <= s.q) return true;
    return !(multiply(zx, s.q) < multiply(s.p, zy - s.q));
  }

  // The flatter Stern-Brocot neighbour of f = (p, q), q >= 1: the s with
  // q p_s - p q_s = 1 and 1 <= p_s <= p. p_s is the inverse of q modulo p,
  // by Euclid's algorithm on p and r = q mod p, whose coefficients of r
  // alternate in sign (their sizes are kept, and the sign of the last).
  static direction flatter_parent(direction f) noexcept {
    if (f.p == 1) return {1, f.q - 1};
    // The compiler's division where q fits in 128 bits, as it does below 2^128.
    const column quotient = f.q.high() == 0 ? f.q.low() / f.p : (f.q / uint256{f.p}).low();
    const column r = f.q.high() == 0 ? f.q.low() % f.p : (f.q % uint256{f.p}).low();  // not 0
    column r0 = f.p;
    column r1 = r;
    column t0 = 0;
    column t1 = 1;
    bool positive = true;
    while (r1 != 1) {
      const column t = r0 / r1;
      const column r2 = r0 - t * r1;
      const column t2 = t0 + t * t1;
      r0 = r1;
      r1 = r2;
      t0 = t1;
      t1 = t2;
      positive = !positive;
    }
    const column ps = positive ? t1 : f.p - t1;
    // q_s = (q p_s - 1) / p, with q = quotient p + r.
    const height qs =
        uint256{quotient} * uint256{ps} + (uint256::product(r, ps) - 1) / uint256{f.p};
    return {ps, qs};
  }

  // The edge from `at`, found between `steep` (F: it leaves R, with every
  // steeper direction) and `flat` (S: it stays in R), its neighbour.
  [[nodiscard]] direction search(vertex at, column last, direction steep,
                                 direction flat) const noexcept {
    int steep_in_a_row = 0;
    int flat_in_a_row = 0;
    for (;;) {
      if (steep.p > (last - at.x) - flat.p) return flat;  // the mediant is past the columns
      const direction mediant = plus(steep, flat);
      if (inside(at, last, mediant)) {
        flat = mediant;
        steep_in_a_row = 0;
        // Each mediant is the one before it plus the steep side: after a
        // few, the last of them inside at once.
        if (++flat_in_a_row == 4) {
          flat = along(flat, steep, more_inside(at, last, steep, flat));
          flat_in_a_row = 0;
        }
      } else if (leads_away(at, last, mediant, flat)) {
        return flat;
      } else {
        flat_in_a_row = 0;
        steep = mediant;
        if (++steep_in_a_row == 4) {
          steep = last_outside(at, last, steep, flat);
          steep_in_a_row = 0;
        }
      }
    }
  }

  // With P + flat inside: the largest j with P + flat + j steep inside too.
  // The points of that line in R and within the columns form one run from
  // j = 0 (both are convex), so a gallop and a halving find its end.
  [[nodiscard]] uint256 more_inside(vertex at, column last, direction steep,
                                    direction flat) const noexcept {
    // Beyond `within` the line leaves the columns or reaches height 0.
    uint256 within = (at.y - 1 - flat.q) / steep.q;
    if (steep.p != 0) {
      const uint256 columns = uint256{(last - at.x - flat.p) / steep.p};
      if (columns < within) within = columns;
    }
    uint256 low = 0;
    uint256 high = 1;
    while (high <= within && inside(at, last, along(flat, steep, high))) {
      low = high;
      high = high > within / 2 ? within + 1 : high + high;
    }
    if (high > within) high = within + 1;
    while (high - low > 1) {
      const uint256 middle = low + (high - low) / 2;
      if (inside(at, last, along(flat, steep, middle))) {
        low = middle;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // With P + steep outside and not leading away: steep + j flat for the
  // largest j that is still both. Along that line h grows up to its turn
  // and falls after it, so "inside or leading away" holds from some j on,
  // which a halving finds.
  [[nodiscard]] direction last_outside(vertex at, column last, direction steep,
                                       direction flat) const noexcept {
    column low = 0;
    column high = (last - at.x - steep.p) / flat.p;  // the last j within the columns
    while (low < high) {
      const column middle = low + (high - low + 1) / 2;
      const direction v = along(steep, flat, uint256{middle});
      if (inside(at, last, v) || leads_away(at, last, v, flat)) {
        high = middle - 1;
      } else {
        low = middle;
      }
    }
    return along(steep, flat, uint256{low});
  }

  // The largest k with P + k v inside, given that k = 1 is: one run from
  // k = 0, found by a gallop and a halving within the columns.
  [[nodiscard]] column steps(vertex at, column last, direction v) const noexcept {
    const column within = (last - at.x) / v.p;
    const auto at_k = [&](column k) { return inside(at, last, along({0, 0}, v, uint256{k})); };
    column low = 1;
    column high = 2;
    while (high <= within && at_k(high)) {
      low = high;
      high = high > within / 2 ? within + 1 : high + high;
    }
    if (high > within) high = within + 1;
    while (high - low > 1) {
      const column middle = low + (high - low) / 2;
      if (at_k(middle)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // floor(x / k) over the columns X + 1 .. X + k p under k steps of v from
  // P = (X, Y): column X + i has g = Y - floor(q i / p), so they sum to
  // k p (Y - 1) less the floors of q i / p, i = 1 .. k p. Over one step
  // those are q at i = p and, for i < p, (p - 1)(q - 1) / 2 (p and q are
  // coprime); the j-th step adds j q p to its p columns.
  [[nodiscard]] static uint256 under_edge(vertex at, direction v, column k) noexcept {
    const uint256 p = v.p;
    const uint256 one_step = v.p == 1 ? v.q : (((p - 1) * (v.q - 1)) >> 1U) + v.q;
    const uint256 later = (p * v.q * uint256{k} * uint256{k - 1}) >> 1U;
    return uint256{k} * p * (at.y - 1) - (later + uint256{k} * one_step);
  }

  void sum_along_hull(column first, column last, point_count& total) noexcept {
    vertex at{first, x_ / uint256{first} + 1};
    add(total, at.y - 1);
    direction edge{0, 1};
    bool first_edge = true;
    while (at.x < last) {
      if (stop_after_step()) return;
      direction steep{0, 1};
      direction flat{1, 0};  // (X + 1, Y) is in R from every vertex
      if (!first_edge) {
        steep = edge;
        flat = flatter_parent(edge);
        while (!inside(at, last, flat)) {
          steep = flat;
          flat = flatter_parent(steep);
        }
      }
      first_edge = false;
      edge = search(at, last, steep, flat);
      const column k = steps(at, last, edge);
      add(total, under_edge(at, edge, k));
      at.x += k * edge.p;
      at.y -= uint256{k} * edge.q;
    }
  }

  // One more vertex or column walked: whether the walk is to give up now.
  // The flag is read once every few thousand of them.
  bool stop_after_step() noexcept {
    if (stop_ == nullptr || --steps_left_ != 0) return stopped_;
    steps_left_ = stop_every;
    stopped_ = stop_->load(std::memory_order_relaxed);
    return stopped_;
  }

  static constexpr unsigned stop_every = 4096;

  uint256 x_;
  wide_product x_wide_;
  const std::atomic<bool>* stop_;
  unsigned steps_left_ = stop_every;
  bool stopped_ = false;
};

}  // namespace

std::optional<point_count> count_hyperbola_columns_reference(
    uint256 x, uint256 k_begin, uint256 k_end, const std::atomic<bool>* stop) noexcept {
  const column s = hyperbola_walk::root(x);
  const uint256 first = k_begin == 0 ? uint256{1} : k_begin;
  uint256 last = k_end == 0 ? uint256{0} : k_end - 1;
  if (last > uint256{s}) last = s;
  if (first > last) return point_count{};
  hyperbola_walk walk(x, stop);
  const point_count total = walk.sum(first.low(), last.low());
  if (walk.stopped()) return std::nullopt;
  return total;
}

point_count count_hyperbola_columns_reference(uint256 x, uint256 k_begin, uint256 k_end) noexcept {
  // Without a flag the walk never stops, and there is always a count.
  return count_hyperbola_columns_reference(x, k_begin, k_end, nullptr).value_or(point_count{});
}

}  // namespace lattice
