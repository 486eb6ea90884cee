// The run scans in sixteen-byte blocks of the compilers' portable vector
// type: one SSE2 register on x86-64, NEON on ARM; a byte at a time where
// there is no vector unit. Nothing depends on the order of bytes in a word,
// so big-endian machines read the same.

// On a 32-bit x86 target without SSE, GCC notes that a vector return value is
// passed differently there. Every function that returns one (the byte tests
// of byte_runs.hpp among them) is inlined here, so no other code ever sees
// that convention.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_runs.hpp"

namespace lattice::detail {

namespace {

using block = unsigned char __attribute__((vector_size(16)));

// Where the target has no vector unit (32-bit x86 before SSE2, IBM Z before
// the z13), GCC splits each block operation into sixteen byte operations and
// more, and a block costs several times what sixteen single steps do. There
// the byte loop alone runs.
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__VX__) || defined(__ALTIVEC__)
constexpr bool blocks_pay = true;
#else
constexpr bool blocks_pay = false;
#endif

// Skips the run of bytes from `p` that satisfy `keep`. The long runs that
// matter (megabytes of blanks or of leading zeros) go a block at a time.
template <class Keep>
const unsigned char* skip_run(const unsigned char* p, const unsigned char* end,
                              Keep keep) noexcept {
  while (blocks_pay && end - p >= static_cast<std::ptrdiff_t>(sizeof(block))) {
    block bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    const auto kept = keep(bytes);  // each lane all ones or all zeros
    std::array<std::uint64_t, 2> halves{};
    static_assert(sizeof kept == sizeof halves);
    std::memcpy(halves.data(), &kept, sizeof halves);
    if ((halves[0] & halves[1]) != ~std::uint64_t{0}) {
      break;
    }
    p += sizeof(block);
  }
  while (p != end && keep(*p)) {
    ++p;
  }
  return p;
}

}  // namespace

const unsigned char* skip_blanks_portable(const unsigned char* p,
                                          const unsigned char* end) noexcept {
  return skip_run(p, end, is_blank);
}

const unsigned char* skip_zeros_portable(const unsigned char* p,
                                         const unsigned char* end) noexcept {
  return skip_run(p, end, keeps_zero);
}

}  // namespace lattice::detail
