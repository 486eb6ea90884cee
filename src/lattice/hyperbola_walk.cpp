// The hyperbola's columns along the hull: the divisor sum's walk
// (divisor_walk.hpp) with paths that keep no weights, a direction alone,
// under the hyperbola itself below 2^128 and, past it, in frames of
// columns whose coordinates and rows fit the walk's 64-bit and 128-bit ones.
// The walk's work is then its searches and its tests of points; an edge's
// columns add up by a closed form, with no sums kept for its direction, so
// there is nothing for vector registers to do (the divisor sum's AVX2 paths
// join four lanes of sums at once) and every processor takes this walk.
#define LATTICE_WALK_TARGET

#include "divisor_walk.hpp"
#include "hyperbola_parts.hpp"

namespace lattice::detail::hyperbola {
namespace {

using divisors::direction;
using divisors::u64;

// A path is its direction: joining two adds them, and undoing a join
// subtracts.
template <typename Row>
struct plain_paths {
  using row = Row;
  static constexpr bool unweighted = true;

  struct path {
    direction<Row> v;
  };

  static path single_column(Row q) noexcept { return {{1, q}}; }

  [[gnu::always_inline]] static path joined(const path& flat, const path& steep) noexcept {
    return {{flat.v.p + steep.v.p, flat.v.q + steep.v.q}};
  }

  [[gnu::always_inline]] static path without_last(const path& whole, const path& steep) noexcept {
    return {{whole.v.p - steep.v.p, whole.v.q - steep.v.q}};
  }
};

// The hyperbola k y = x past 2^128, seen from a frame of columns
// K .. K + W - 1: the walk's column u is K + u and its row r is B + r, B =
// G(K + W - 1) the last column's G, so that every point of the frame above
// the hyperbola has r >= 1 and every row it walks is below the frame's
// fall, G(K) - B + 1. The frames are chosen (hull_columns_wide) so that
// that fall D is below 2^126, W D below 2^127 and W (G(K) + 1) below 2^254;
// then, with u < W, r <= D and K + u <= s < 2^128:
//   - above: (K + u)(B + r) > x is K r + u B + u r > x - K B, where K r <
//     2^254, u B <= W G(K) < 2^254 and u r < 2^189, so no sum wraps;
//   - stops_rising: b (K + u) >= a (B + r) for a flat direction (a, b),
//     b < 2^126 a row of the walk and a <= W its columns: b (K + u) < 2^254
//     and a (B + r) <= W (G(K) + 1) < 2^254;
//   - the walk's sum, of G(K + u) - B over its columns, is at most W D <
//     2^127, so that its value modulo 2^128 is the sum itself.
struct frame_curve {
  uint256 x;
  uint128 origin;  // K
  uint256 base;    // B
  uint256 slack;   // x - K B >= 0, since K B <= K G(K) <= x

  [[nodiscard]] uint128 quotient(u64 u) const noexcept {
    return (x / uint256{origin + u} - base).low();
  }

  [[nodiscard]] bool above(u64 u, uint128 r) const noexcept {
    return uint256::product(origin, r) + uint256{u} * base + uint256::product(u, r) > slack;
  }

  [[nodiscard]] bool stops_rising(u64 u, uint128 r, u64 a, uint128 b) const noexcept {
    return uint256::product(b, origin + u) >= uint256{a} * (base + r);
  }
};

}  // namespace

point_count hull_columns_wide(uint256 x, uint128 first, uint128 last, divisor_steps* steps,
                              stop_check& stop, uint128 widest_frame) noexcept {
  const uint128 two_126 = uint128{1} << 126U;
  point_count total;
  for (uint128 a = first;;) {
    const uint256 top = x / uint256{a};  // G(a)
    // The widest frame from a within the bounds above, halved down to it
    // (a single column meets them all).
    uint128 width = last - a < widest_frame ? last - a + 1 : widest_frame;
    const uint256 widest = ((uint256{1} << 254U) - 1) / (top + 1);
    if (widest < width) width = widest.low();
    uint256 base = x / uint256{a + width - 1};
    for (;;) {
      const uint256 fall = top - base + 1;
      if (fall < two_126 && fall * uint256{width} < (uint256{1} << 127U)) break;
      width /= 2;
      base = x / uint256{a + width - 1};
    }
    if (width == 1) {
      if (steps != nullptr) ++steps->direct_terms;
      total = total + top;
    } else {
      const frame_curve curve{x, a, base, x - uint256{a} * base};
      const uint128 local = divisors::hull_terms_under<plain_paths<uint128>>(
          curve, 0, static_cast<u64>(width - 1), steps, stop);
      total = total + uint256{local} + base * uint256{width};
    }
    if (stop.stopped() || last - a + 1 == width) return total;
    a += width;
  }
}

uint128 hull_columns(uint128 x, u64 first, u64 last, divisor_steps* steps,
                     stop_check& stop) noexcept {
  if (divisors::has_64_bit_rows(x, first)) {
    return divisors::hull_terms<plain_paths<u64>>(x, first, last, steps, stop);
  }
  return divisors::hull_terms<plain_paths<uint128>>(x, first, last, steps, stop);
}

}  // namespace lattice::detail::hyperbola
