// The count's front: chooses, once, the fastest variant this processor runs.
// quarter_disc_rows.hpp describes the walk that every variant makes.
#include <lattice/quarter_disc.hpp>

#include "quarter_disc_paths.hpp"

#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

namespace lattice {

std::uint64_t count_quarter_disc_points(std::uint64_t n) noexcept {
#if LATTICE_COUNTER_AVX2
  if (detail::cpu_has_avx2()) {
    return detail::count_quarter_disc_points_avx2(n);
  }
#endif
  return detail::count_quarter_disc_points_portable(n);
}

}  // namespace lattice
