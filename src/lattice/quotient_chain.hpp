// Quotients floor(m / k) for k = first, first + 1, ... each from the last,
// with a 64-bit division where m / k is a 128-bit one: the divisor sum's
// terms and the hyperbola's columns, summed one by one, share it.
#pragma once

#include <lattice/quarter_disc.hpp>

#include <cstdint>

#if defined(__SIZEOF_INT128__)
namespace lattice::detail {

// The quotient and remainder of m / k along a stretch of k, each from the
// last: with m = q k + r, floor(m / (k + 1)) = q - d with
// d = ceil((q - r) / (k + 1)), a division of 64 bits where m / k is one of
// 128 bits (some twice as slow), and the new remainder r + d (k + 1) - q.
// It holds where q < 2^63 and k^2 <= m: then r < k <= q, and the numerator
// q - r + k and r + d (k + 1) <= q + k stay below 2^64.
struct quotient_chain {
  std::uint64_t k;
  std::uint64_t q;
  std::uint64_t r;

  quotient_chain(uint128 m, std::uint64_t first) noexcept
      : k(first),
        q(static_cast<std::uint64_t>(m / first)),
        r(static_cast<std::uint64_t>(m % first)) {}

  void next() noexcept {
    const std::uint64_t after = k + 1;
    const std::uint64_t fall = (q - r + k) / after;
    r = r + fall * after - q;
    q -= fall;
    k = after;
  }
};

}  // namespace lattice::detail
#endif
