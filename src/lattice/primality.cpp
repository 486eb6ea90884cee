// The tests in Montgomery's form (montgomery.hpp), one template for the two
// words, so that a test near 2^128 costs some microseconds.
#include "primality.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "montgomery.hpp"
#include "wide_root.hpp"

namespace lattice::detail {
namespace {

using u64 = std::uint64_t;

// The odd primes below 64: a number with one of them as a factor is
// settled by division, and every number the strong tests see is coprime to
// its bases' small factors.
constexpr std::array<unsigned, 17> small_primes{3,  5,  7,  11, 13, 17, 19, 23, 29,
                                                31, 37, 41, 43, 47, 53, 59, 61};

// Bases whose strong test no composite below 2^64 passes (Jim Sinclair's set).
constexpr std::array<u64, 7> bases_below_2p64{2, 325, 9375, 28178, 450775, 9780504, 1795265022};

template <typename M>
typename M::value power(const M& m, typename M::value base, typename M::value exponent) noexcept {
  typename M::value result = m.one();
  while (exponent != 0) {
    if ((exponent & 1U) != 0) result = m.mul(result, base);
    base = m.mul(base, base);
    exponent >>= 1U;
  }
  return result;
}

// The strong test of odd n = d 2^s + 1 to the base a (in the form of m).
template <typename M>
bool strong_probable_prime(const M& m, typename M::value a) noexcept {
  using value = typename M::value;
  const value n = m.modulus();
  value d = n - 1;
  int s = 0;
  while ((d & 1U) == 0) {
    d >>= 1U;
    ++s;
  }
  const value minus_one = m.sub(0, m.one());
  value x = power(m, a, d);
  if (x == m.one() || x == minus_one) return true;
  for (int r = 1; r < s; ++r) {
    x = m.mul(x, x);
    if (x == minus_one) return true;
    if (x == m.one()) return false;
  }
  return false;
}

// The Jacobi symbol (a / n) for odd n.
int jacobi(uint128 a, uint128 n) noexcept {
  a %= n;
  int sign = 1;
  while (a != 0) {
    while ((a & 1U) == 0) {
      a >>= 1U;
      const auto r = static_cast<unsigned>(n & 7U);
      if (r == 3 || r == 5) sign = -sign;
    }
    const uint128 t = a;
    a = n;
    n = t;
    if ((a & 3U) == 3 && (n & 3U) == 3) sign = -sign;
    a %= n;  // NOLINT(clang-analyzer-core.DivideZero): n is the odd a of the loop's test
  }
  return n == 1 ? sign : 0;
}

bool is_square(uint128 n) noexcept {
  const uint128 root = floor_sqrt(n);
  return root * root == n;
}

// The strong Lucas test of odd n, not a square, with Selfridge's
// parameters: D the first of 5, -7, 9, -11, ... with (D / n) = -1, P = 1,
// Q = (1 - D) / 4. n + 1 = d 2^s; n passes where U_d = 0 or V_{d 2^r} = 0
// for some r < s. The chain takes U and V up d's bits: doubling
// (U_2k = U_k V_k, V_2k = V_k^2 - 2 Q^k) and, for a bit that is set, one
// more (U_k+1 = (P U_k + V_k) / 2, V_k+1 = (D U_k + P V_k) / 2).
bool strong_lucas_probable_prime(const montgomery128& m) noexcept {
  const uint128 n = m.modulus();
  long long d_value = 5;  // NOLINT(google-runtime-int): a small signed step
  for (;;) {
    const auto magnitude = static_cast<uint128>(d_value < 0 ? -d_value : d_value);
    const uint128 residue = d_value < 0 ? n - magnitude % n : magnitude % n;
    const int symbol = jacobi(residue, n);
    if (symbol == -1) break;
    if (symbol == 0 && magnitude % n != 0) return false;  // a factor of n
    d_value = d_value < 0 ? -d_value + 2 : -(d_value + 2);
  }
  const auto to_residue = [&](long long v) {  // NOLINT(google-runtime-int)
    const uint128 magnitude = static_cast<uint128>(v < 0 ? -v : v) % n;
    return m.to(v < 0 ? (magnitude == 0 ? 0 : n - magnitude) : magnitude);
  };
  const uint128 d_form = to_residue(d_value);
  const uint128 q_form = to_residue((1 - d_value) / 4);
  uint128 k = n + 1;  // n < 2^128 - 1: 2^128 - 1 has the factor 3
  int s = 0;
  while ((k & 1U) == 0) {
    k >>= 1U;
    ++s;
  }
  int top = 127;
  while (((k >> static_cast<unsigned>(top)) & 1U) == 0) --top;
  uint128 u = m.one();
  uint128 v = m.one();  // P = 1
  uint128 q_power = q_form;
  for (int bit = top - 1; bit >= 0; --bit) {
    u = m.mul(u, v);
    v = m.sub(m.mul(v, v), m.add(q_power, q_power));
    q_power = m.mul(q_power, q_power);
    if (((k >> static_cast<unsigned>(bit)) & 1U) != 0) {
      const uint128 next_u = m.half(m.add(u, v));
      v = m.half(m.add(m.mul(d_form, u), v));
      u = next_u;
      q_power = m.mul(q_power, q_form);
    }
  }
  if (u == 0 || v == 0) return true;
  for (int r = 1; r < s; ++r) {
    v = m.sub(m.mul(v, v), m.add(q_power, q_power));
    if (v == 0) return true;
    q_power = m.mul(q_power, q_power);
  }
  return false;
}

}  // namespace

bool is_prime(uint128 n) noexcept {
  if (n < 2) return false;
  if ((n & 1U) == 0) return n == 2;
  for (const unsigned p : small_primes) {
    if (n % p == 0) return n == p;
  }
  if (n < uint128{64} * 64) return true;
  if ((n >> 64U) == 0) {
    const montgomery64 m(static_cast<u64>(n));
    return std::ranges::all_of(bases_below_2p64, [&m, n](u64 base) {
      const u64 a = base % static_cast<u64>(n);
      return a == 0 || strong_probable_prime(m, m.to(a));
    });
  }
  const montgomery128 m(n);
  if (!strong_probable_prime(m, m.to(2))) return false;
  if (is_square(n)) return false;
  return strong_lucas_probable_prime(m);
}

}  // namespace lattice::detail
