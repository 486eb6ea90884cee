// The count's variants, each in a file of its own; quarter_disc.cpp chooses
// one at run time. Declared here so that the tests can check every variant
// the build has on this processor, not only the one that was chosen.
#pragma once

#include <cstdint>

namespace lattice::detail {

// The scalar walk, for every processor.
[[nodiscard]] std::uint64_t count_quarter_disc_points_portable(std::uint64_t n) noexcept;

// Bands of rows in AVX2 lanes. Present only where the build has the vector
// path (the macro LATTICE_COUNTER_AVX2), and only to be called where
// cpu_has_avx2() is true.
[[nodiscard]] std::uint64_t count_quarter_disc_points_avx2(std::uint64_t n) noexcept;

}  // namespace lattice::detail
