// The power sums of a block of the scan's values, the moments' one cost for
// each n: in the compiler's vectors for every processor, and with AVX2 where
// the processor has it (chosen once a window by the scan). Both add the same
// numbers in the same order with no fused multiply-add, so they give the
// same sums to the last bit, and a window's moments do not depend on the
// machine that scanned it.
#pragma once

#include <array>
#include <cstdint>

namespace lattice::detail {

// A block's values v_k, k < count, in the fixed point's units, and what
// makes each a t_k = P(n)/n^(1/4) for n = first + k:
// t_k = (v_k + start_fraction - (k + 1) shortfall) (base + slope k + curve k^2).
struct block_values {
  const std::int64_t* values;
  std::uint64_t count;
  double start_fraction;
  double shortfall;
  double base;
  double slope;
  double curve;
};

// The sums of t_k, t_k^2, t_k^3 and t_k^4 over the first count - count % 8
// values, which must be below 2^51 in size.
[[nodiscard]] std::array<double, 4> block_powers_portable(const block_values& block) noexcept;
#if LATTICE_COUNTER_AVX2
[[nodiscard]] std::array<double, 4> block_powers_avx2(const block_values& block) noexcept;
#endif

}  // namespace lattice::detail
