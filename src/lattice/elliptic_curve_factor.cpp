// Montgomery's curves B y^2 = x^3 + A x^2 + x in the coordinates (X : Z)
// alone, whose sums and doublings need no inverse: a point is multiplied by
// every prime power up to B1 (stage 1), and where that leaves a point of
// order q modulo a prime factor p, q a prime up to B2, the baby steps and
// giant steps of stage 2 find it. Each curve ends in one gcd with n.
#include "elliptic_curve_factor.hpp"

#include <array>
#include <cstdint>

#include "binary_gcd.hpp"
#include "montgomery.hpp"

namespace lattice::detail {
namespace {

using u64 = std::uint64_t;

constexpr unsigned stage1_bound = 11'000;
// Stage 2's giant step, 2 3 5 7 11, and its baby steps, the odd b < D / 2
// prime to D, of which there are 240.
constexpr unsigned giant_step = 2310;
constexpr unsigned giants = 240;  // stage 2 to about giants * giant_step
constexpr unsigned babies = 240;

struct point {
  uint128 x;
  uint128 z;
};

// The curve with (A + 2) / 4 = a24 / d24, kept as a fraction so that no
// inverse is taken.
class curve {
 public:
  curve(const montgomery128& m, uint128 a24, uint128 d24) noexcept : m_(m), a24_(a24), d24_(d24) {}

  [[nodiscard]] point twice(point p) const noexcept {
    const uint128 sum = m_.add(p.x, p.z);
    const uint128 difference = m_.sub(p.x, p.z);
    const uint128 sum2 = m_.mul(sum, sum);
    const uint128 difference2 = m_.mul(difference, difference);
    const uint128 cross = m_.sub(sum2, difference2);  // 4 X Z
    return {m_.mul(m_.mul(d24_, sum2), difference2),
            m_.mul(cross, m_.add(m_.mul(d24_, difference2), m_.mul(a24_, cross)))};
  }

  // p + q, given p - q.
  [[nodiscard]] point sum(point p, point q, point difference) const noexcept {
    const uint128 u = m_.mul(m_.sub(p.x, p.z), m_.add(q.x, q.z));
    const uint128 v = m_.mul(m_.add(p.x, p.z), m_.sub(q.x, q.z));
    const uint128 plus = m_.add(u, v);
    const uint128 minus = m_.sub(u, v);
    return {m_.mul(difference.z, m_.mul(plus, plus)), m_.mul(difference.x, m_.mul(minus, minus))};
  }

  // k p for k >= 1, by Montgomery's ladder.
  [[nodiscard]] point times(point p, u64 k) const noexcept {
    point low = p;
    point high = twice(p);
    for (int bit = 62 - __builtin_clzll(k); bit >= 0; --bit) {
      if (((k >> static_cast<unsigned>(bit)) & 1U) != 0) {
        low = sum(high, low, p);
        high = twice(high);
      } else {
        high = sum(high, low, p);
        low = twice(low);
      }
    }
    return low;
  }

 private:
  const montgomery128& m_;
  uint128 a24_;
  uint128 d24_;
};

// The primes up to stage 1's bound, by a sieve, once.
struct small_primes {
  std::array<unsigned, 1400> values{};
  unsigned size = 0;

  small_primes() noexcept {
    std::array<bool, stage1_bound + 1> composite{};
    for (unsigned p = 2; p <= stage1_bound; ++p) {
      if (composite[p]) continue;
      values[size++] = p;
      for (unsigned q = p * p; q <= stage1_bound; q += p) composite[q] = true;
    }
  }
};

constexpr unsigned gcd_small(unsigned a, unsigned b) noexcept {
  while (b != 0) {
    const unsigned r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// One curve, sigma its parameter: a factor, n where the curve found all of
// n at once, or 1.
uint128 one_curve(const montgomery128& m, u64 sigma, const small_primes& primes) noexcept {
  const uint128 n = m.modulus();
  // Suyama: u = sigma^2 - 5, v = 4 sigma, the point (u^3 : v^3), and
  // (A + 2) / 4 = (v - u)^3 (3 u + v) / (16 u^3 v).
  const uint128 s = m.to(sigma);
  const uint128 u = m.sub(m.mul(s, s), m.to(5));
  const uint128 v = m.add(m.add(s, s), m.add(s, s));
  const uint128 u3 = m.mul(m.mul(u, u), u);
  const uint128 v3 = m.mul(m.mul(v, v), v);
  const uint128 w = m.sub(v, u);
  const uint128 a24 = m.mul(m.mul(m.mul(w, w), w), m.add(m.add(u, m.add(u, u)), v));
  const uint128 d24 = m.mul(m.mul(m.to(16), u3), v);
  const curve e(m, a24, d24);
  point q{u3, v3};
  for (unsigned i = 0; i < primes.size; ++i) {
    const unsigned p = primes.values[i];
    u64 power = p;
    while (power * p <= stage1_bound) power *= p;
    q = e.times(q, power);
  }
  uint128 g = binary_gcd(n, q.z);
  if (g != 1) return g;
  // Stage 2: the products x(G) z(b) - x(b) z(G), G = j D q, over every
  // giant and baby, vanish modulo p where (j D -+ b) q is the point at
  // infinity there.
  std::array<point, babies> baby{};
  const point q2 = e.twice(q);
  point previous = q;  // (b - 2) q, b = 1: -q, the same in (X : Z)
  point current = q;   // b q
  unsigned kept = 0;
  for (unsigned b = 1; b < giant_step / 2; b += 2) {
    if (gcd_small(b, giant_step) == 1) baby[kept++] = current;
    const point next = e.sum(current, q2, previous);
    previous = current;
    current = next;
  }
  const point step = e.times(q, giant_step);
  const u64 first = stage1_bound / giant_step;
  point giant_before = e.times(q, (first - 1) * giant_step);
  point giant = e.times(q, first * giant_step);
  uint128 product = m.one();
  for (unsigned j = 0; j < giants; ++j) {
    for (const point& b : baby) {
      product = m.mul(product, m.sub(m.mul(giant.x, b.z), m.mul(b.x, giant.z)));
    }
    const point next = e.sum(giant, step, giant_before);
    giant_before = giant;
    giant = next;
  }
  g = binary_gcd(n, product);
  return g;
}

}  // namespace

uint128 elliptic_curve_factor(uint128 n, unsigned curves, stop_check& stop) noexcept {
  static const small_primes primes;
  const montgomery128 m(n);
  for (unsigned k = 0; k < curves; ++k) {
    if (stop.now()) return 0;
    const uint128 g = one_curve(m, 6 + k, primes);
    if (g != 1 && g != n) return g;
  }
  return 1;
}

}  // namespace lattice::detail
