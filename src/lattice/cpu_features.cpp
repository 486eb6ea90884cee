// The processor check, for x86 builds that carry vector variants.
#include "cpu_features.hpp"

namespace lattice::detail {

bool cpu_has_avx2() noexcept {
  // The compiler's own check looks at the processor's feature bits and at
  // whether the operating system saves the wide registers. The support
  // library asks the processor once and keeps the answer; initialising it
  // here makes the answer right even before static constructors have run.
  // No guarded static of our own: its lock would bring in the C++ runtime.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace lattice::detail
