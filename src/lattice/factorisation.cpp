// The rho search runs x -> x^2 + c in Montgomery's form (its iteration is
// another quadratic map of the residues, as good a random walk), and takes
// the gcd with n of the product of 128 differences at a time, so that a step
// costs two multiplications and no gcd; a batch whose product is 0 mod n
// is walked again one difference at a time.
#include "factorisation.hpp"

#include <cstdint>

#include "binary_gcd.hpp"
#include "elliptic_curve_factor.hpp"
#include "montgomery.hpp"
#include "primality.hpp"
#include "stop_check.hpp"
#include "wide_root.hpp"

namespace lattice::detail {
namespace {

using u64 = std::uint64_t;

// Trial division goes to here: below its square a number without such a
// factor is prime.
constexpr unsigned trial_limit = 1U << 12U;

// The differences whose product goes to one gcd.
constexpr unsigned batch = 512;

// Brent's cycle search with the map y -> y^2 + c: a factor of n, n itself
// where this c fails or the cycle's length passes `longest` (where it is
// not 0), or 0 if stopped.
template <typename M>
typename M::value rho(const M& m, typename M::value c, stop_check& stop, u64 longest = 0) noexcept {
  using value = typename M::value;
  const value n = m.modulus();
  const auto step = [&m, c](value y) { return m.add(m.mul(y, y), c); };
  value y = m.to(2);
  value x = y;
  value saved = y;
  value product = m.one();
  value g = 1;
  for (u64 r = 1; g == 1; r *= 2) {
    if (longest != 0 && r > longest) return n;
    x = y;
    for (u64 i = 0; i < r; ++i) y = step(y);
    for (u64 k = 0; k < r && g == 1; k += batch) {
      saved = y;
      const u64 steps = r - k < batch ? r - k : batch;
      for (u64 i = 0; i < steps; ++i) {
        y = step(y);
        product = m.mul(product, m.sub(x, y));
      }
      g = binary_gcd(n, product);  // the form's R is prime to n
      if (stop.after_step()) return 0;
    }
  }
  if (g == n) {  // the batch met the cycle or a product of both factors
    do {
      saved = step(saved);
      g = binary_gcd(n, m.sub(x, saved));
    } while (g == 1);
  }
  return g;
}

template <typename M>
typename M::value split(const M& m, stop_check& stop) noexcept {
  for (typename M::value c = m.one();; c = m.add(c, m.one())) {
    const typename M::value g = rho(m, c, stop);
    if (g == 0 || g != m.modulus()) return g;
  }
}

// Past 2^64 the rho search goes first for factors up to about 2^34, some
// milliseconds, then the curves, which find a factor near 2^64 in well
// under a second where rho would take minutes; the rho search without end
// is there for the curves' bad luck.
constexpr u64 rho_first_cycles = u64{1} << 18U;
constexpr unsigned curves_before_rho = 2000;

uint128 split_wide(uint128 n, stop_check& stop) noexcept {
  const montgomery128 m(n);
  uint128 g = rho(m, m.one(), stop, rho_first_cycles);
  if (g != n) return g;
  g = elliptic_curve_factor(n, curves_before_rho, stop);
  if (g != 1) return g;
  return split(m, stop);
}

void add_factor(factorisation& out, uint128 prime, unsigned exponent) noexcept {
  for (unsigned i = 0; i < out.size; ++i) {
    if (out.factors[i].prime == prime) {
      out.factors[i].exponent += exponent;
      return;
    }
  }
  unsigned at = out.size++;
  for (; at > 0 && out.factors[at - 1].prime > prime; --at) out.factors[at] = out.factors[at - 1];
  out.factors[at] = {prime, exponent};
}

}  // namespace

uint128 find_factor(uint128 n, const std::atomic<bool>* stop) noexcept {
  stop_check check(stop);
  if ((n >> 64U) == 0) return split(montgomery64(static_cast<u64>(n)), check);
  return split_wide(n, check);
}

bool factorise(uint128 n, factorisation& out, const std::atomic<bool>* stop) noexcept {
  out.size = 0;
  for (unsigned d = 2; d < trial_limit && uint128{d} * d <= n; d += d == 2 ? 1 : 2) {
    unsigned exponent = 0;
    while (n % d == 0) {
      n /= d;
      ++exponent;
    }
    if (exponent != 0) add_factor(out, d, exponent);
  }
  if (n == 1) return true;
  // What is left has no factor below trial_limit: parts to split, each
  // with the power it has in n. Each split at least halves a part's bits'
  // share, so 128 parts are room enough.
  struct part {
    uint128 value;
    unsigned exponent;
  };
  std::array<part, 128> parts{};
  unsigned left = 0;
  parts[left++] = {n, 1};
  while (left != 0) {
    const part next = parts[--left];
    if (next.value < uint128{trial_limit} * trial_limit || is_prime(next.value)) {
      add_factor(out, next.value, next.exponent);
      continue;
    }
    const uint128 root = floor_sqrt(next.value);
    if (root * root == next.value) {  // rho would take sqrt(root) steps for it
      parts[left++] = {root, 2 * next.exponent};
      continue;
    }
    const uint128 factor = find_factor(next.value, stop);
    if (factor == 0) return false;
    parts[left++] = {factor, next.exponent};
    parts[left++] = {next.value / factor, next.exponent};
  }
  return true;
}

}  // namespace lattice::detail
