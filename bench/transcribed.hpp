// The yardstick for the count: the axis scan and the staircase walk written
// word for word, with squares multiplied out in 64-bit arithmetic. Exact only
// up to n = (2^32 - 1)^2; above that its axis scan wraps and may never end.
#pragma once

#include <cstdint>

namespace lattice::bench {

std::uint64_t count_transcribed(std::uint64_t n) noexcept;

}  // namespace lattice::bench
