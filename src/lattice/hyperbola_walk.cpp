// The hyperbola's columns along the hull: the divisor sum's walk
// (divisor_walk.hpp) with paths that keep no weights, a direction alone.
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

}  // namespace

uint128 hull_columns(uint128 x, u64 first, u64 last, divisor_steps* steps,
                     stop_check& stop) noexcept {
  if (divisors::has_64_bit_rows(x, first)) {
    return divisors::hull_terms<plain_paths<u64>>(x, first, last, steps, stop);
  }
  return divisors::hull_terms<plain_paths<uint128>>(x, first, last, steps, stop);
}

}  // namespace lattice::detail::hyperbola
