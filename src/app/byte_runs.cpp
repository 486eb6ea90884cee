// The front of the run scans: the widest blocks this processor handles.
#include "byte_runs.hpp"

#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

namespace lattice::detail {

const unsigned char* skip_blanks(const unsigned char* p, const unsigned char* end) noexcept {
#if LATTICE_COUNTER_AVX2
  if (cpu_has_avx2()) {
    return skip_blanks_avx2(p, end);
  }
#endif
  return skip_blanks_portable(p, end);
}

const unsigned char* skip_zeros(const unsigned char* p, const unsigned char* end) noexcept {
#if LATTICE_COUNTER_AVX2
  if (cpu_has_avx2()) {
    return skip_zeros_avx2(p, end);
  }
#endif
  return skip_zeros_portable(p, end);
}

}  // namespace lattice::detail
