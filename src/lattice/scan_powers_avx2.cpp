// The power sums of a block in AVX2 registers, four doubles each, where the
// baseline takes two registers of two (scan_powers.hpp). The file is compiled
// for the baseline processor: only the function carries the avx2 target.
#define LATTICE_POWERS_TARGET __attribute__((target("avx2")))

#include "scan_powers_lanes.hpp"

namespace lattice::detail {

LATTICE_POWERS_TARGET std::array<double, 4> block_powers_avx2(const block_values& block) noexcept {
  return powers::block_powers(block);
}

}  // namespace lattice::detail
