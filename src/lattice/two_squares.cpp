#include <lattice/two_squares.hpp>

#include "factorisation.hpp"

namespace lattice {

std::optional<uint128> count_two_squares(uint128 n, const std::atomic<bool>* stop) noexcept {
  if (n == 0) return 1;
  // The odd part is 3 mod 4 exactly where a prime 3 mod 4 divides it to an
  // odd power, which settles half of all n before any factor is sought.
  uint128 odd = n;
  while ((odd & 1U) == 0) odd >>= 1U;
  if ((odd & 3U) == 3) return 0;
  detail::factorisation found;
  if (!detail::factorise(odd, found, stop)) return std::nullopt;
  uint128 ways = 4;
  for (unsigned i = 0; i < found.size; ++i) {
    const detail::prime_power& factor = found.factors[i];
    if ((factor.prime & 3U) == 1) {
      ways *= factor.exponent + 1;
    } else if ((factor.exponent & 1U) != 0) {
      return 0;
    }
  }
  return ways;
}

uint128 count_two_squares(uint128 n) noexcept { return *count_two_squares(n, nullptr); }

}  // namespace lattice
