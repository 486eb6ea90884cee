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
// division each (a fraction of the time of a vertex). From there on the sum
// walks the lower convex hull of the lattice points above the hyperbola
// (divisor_walk.hpp), in the fastest of its variants that this processor
// runs. Every term and partial sum is taken modulo 2^128: the terms with
// k = 1 (mod 4) alone add up to about (m / 4) ln s, which passes 2^128 near
// the top, but Q(n) < 2^128, so the sum modulo 2^128 is Q(n) itself.
#include <lattice/quarter_disc.hpp>

#include <algorithm>
#include <cstdint>

#include "divisor_term.hpp"
#include "quarter_disc_divisors.hpp"
#include "quotient_chain.hpp"
#include "wide_root.hpp"

#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

namespace lattice {
namespace {

using u64 = std::uint64_t;
using detail::divisor_steps;
using detail::floor_sqrt;
using detail::quotient_chain;
using detail::stop_check;
using detail::divisors::column_term;
using detail::divisors::partial_character;

// The terms k = first .. last - 1 one by one, a division each (by a 64-bit
// one where m fits in 64 bits).
uint128 terms_divided(uint128 m, u64 first, u64 last) noexcept {
  uint128 total = 0;
  for (u64 k = first; k < last; ++k) {
    total += column_term(k, (m >> 64) == 0 ? uint128{static_cast<u64>(m) / k} : m / k);
  }
  return total;
}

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

// The terms one by one in stretches this long, the stop flag read after
// each: a stretch is about a millisecond, and the chains' four divisions
// that start it are nothing beside its million.
constexpr u64 stretch = u64{1} << 20;

uint128 terms_in_stretches(uint128 m, u64 first, u64 last, divisor_steps& steps,
                           stop_check& stop) noexcept {
  uint128 total = 0;
  for (u64 k = first; k < last && !stop.now();) {
    const u64 to = last - k > stretch ? k + stretch : last;
    total += terms_one_by_one(m, k, to, steps);
    k = to;
  }
  return total;
}

}  // namespace

namespace detail {

uint128 divisor_hull_from(uint128 m) noexcept { return uint128{cube_root(m)} * 8; }

divisor_walk fastest_divisor_walk() noexcept {
#if LATTICE_COUNTER_AVX2
  if (cpu_has_avx2()) return divisor_walk::avx2;
#endif
  return divisor_walk::portable;
}

uint128 divisor_terms(uint128 n, uint128 k_begin, uint128 k_end, uint128 hull_from,
                      divisor_steps* steps, divisor_walk walk, stop_check* stop) noexcept {
#if !LATTICE_COUNTER_AVX2
  static_cast<void>(walk);  // the arrays are the only walk of this build
#endif
  if (n == 0) return 0;
  const uint128 m = n - 1;
  const uint128 s = floor_sqrt(m);  // < 2^64
  const uint128 begin = k_begin < 1 ? 1 : k_begin;
  const uint128 end = k_end > s + 1 ? s + 1 : k_end;
  if (begin >= end) return 0;
  uint128 split = hull_from < 2 ? 2 : hull_from;
  if (split < begin) split = begin;
  if (split > end) split = end;
  stop_check never(nullptr);
  stop_check& check = stop != nullptr ? *stop : never;
  divisor_steps counted;
  uint128 total =
      terms_in_stretches(m, static_cast<u64>(begin), static_cast<u64>(split), counted, check);
  if (steps != nullptr) steps->direct_terms += counted.direct_terms;
  if (split < end && !check.stopped()) {
    const auto first = static_cast<u64>(split);
    const auto last = static_cast<u64>(end - 1);
    if (first == last) {
      total += column_term(first, m / first);
#if LATTICE_COUNTER_AVX2
    } else if (walk == divisor_walk::avx2) {
      total += divisor_hull_terms_avx2(m, first, last, steps, check);
#endif
    } else {
      total += divisor_hull_terms_portable(m, first, last, steps, check);
    }
  }
  return total;
}

}  // namespace detail

uint128 count_quarter_disc_divisor_terms(uint128 n, uint128 k_begin, uint128 k_end) noexcept {
  if (n == 0) return 0;
  return detail::divisor_terms(n, k_begin, k_end, detail::divisor_hull_from(n - 1), nullptr,
                               detail::fastest_divisor_walk());
}

std::optional<uint128> count_quarter_disc_divisor_terms(uint128 n, uint128 k_begin, uint128 k_end,
                                                        const std::atomic<bool>* stop) noexcept {
  if (n == 0) return 0;
  stop_check check(stop);
  const uint128 total = detail::divisor_terms(n, k_begin, k_end, detail::divisor_hull_from(n - 1),
                                              nullptr, detail::fastest_divisor_walk(), &check);
  if (check.stopped()) return std::nullopt;
  return total;
}

uint128 count_quarter_disc_points_by_divisors(uint128 n) noexcept {
  if (n == 0) return 0;
  const uint128 s = floor_sqrt(n - 1);
  return 1 + s - s * partial_character(s) + count_quarter_disc_divisor_terms(n, 1, s + 1);
}

}  // namespace lattice
