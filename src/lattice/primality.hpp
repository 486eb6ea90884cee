// Whether a number below 2^128 is prime, as the factor search needs it to
// know when a factor is done. Below 2^64 the answer is proven: the strong
// test to seven bases that no composite below 2^64 passes. Above, it is the
// Baillie-PSW test (the strong test to base 2 and the strong Lucas test with
// Selfridge's parameters), which no composite is known to pass and none
// below 2^64 does.
#pragma once

#include <lattice/uint256.hpp>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice::detail {

[[nodiscard]] bool is_prime(uint128 n) noexcept;

}  // namespace lattice::detail
#endif
