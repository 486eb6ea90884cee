// The power sums of a block for every processor (scan_powers.hpp).
#define LATTICE_POWERS_TARGET

#include "scan_powers_lanes.hpp"

namespace lattice::detail {

std::array<double, 4> block_powers_portable(const block_values& block) noexcept {
  return powers::block_powers(block);
}

}  // namespace lattice::detail
