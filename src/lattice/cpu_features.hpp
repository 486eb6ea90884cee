// What the processor offers beyond the baseline the program is built for.
#pragma once

namespace lattice::detail {

// True when the processor and the operating system run AVX2 code. Asked of
// the processor once; every later call returns the same answer.
[[nodiscard]] bool cpu_has_avx2() noexcept;

}  // namespace lattice::detail
