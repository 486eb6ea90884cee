// The run scans in AVX2 registers: 64 bytes to a turn of the loop, tested as
// two 32-byte blocks, and the place where a run ends read off the mask of
// the block that holds it. Compiled for the baseline processor; only the
// functions marked with the avx2 target use the vector unit.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_runs.hpp"

namespace lattice::detail {

namespace {

// All ones in each byte that is a blank: 9 to 13 or a space. The compares
// are of signed bytes, where every byte above 127 is negative and so below 9.
__attribute__((target("avx2"), always_inline)) inline __m256i blanks(__m256i c) noexcept {
  const __m256i in_range = _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(8)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8(14), c));
  return _mm256_or_si256(in_range, _mm256_cmpeq_epi8(c, _mm256_set1_epi8(' ')));
}

// All ones in each byte that is '0' or a carriage return.
__attribute__((target("avx2"), always_inline)) inline __m256i zeros(__m256i c) noexcept {
  return _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('0')),
                         _mm256_cmpeq_epi8(c, _mm256_set1_epi8(carriage_return)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i load(
    const unsigned char* p) noexcept {
  __m256i bytes;
  std::memcpy(&bytes, p, sizeof bytes);  // an unaligned load
  return bytes;
}

// One bit to a byte, set where the byte is kept.
template <__m256i (*keep)(__m256i)>
__attribute__((target("avx2"), always_inline)) inline std::uint32_t kept_bits(
    const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(keep(load(p))));
}

template <__m256i (*keep)(__m256i), class Keep>
__attribute__((target("avx2"), always_inline)) inline const unsigned char* skip_run(
    const unsigned char* p, const unsigned char* end, Keep keep_byte) noexcept {
  constexpr std::ptrdiff_t width = 32;
  while (end - p >= 2 * width) {
    const __m256i both = _mm256_and_si256(keep(load(p)), keep(load(p + width)));
    if (_mm256_movemask_epi8(both) != -1) {
      break;
    }
    p += 2 * width;
  }
  while (end - p >= width) {
    const std::uint32_t bits = kept_bits<keep>(p);
    if (bits != ~std::uint32_t{0}) {
      return p + __builtin_ctz(~bits);  // the first byte not kept
    }
    p += width;
  }
  while (p != end && keep_byte(*p)) {
    ++p;
  }
  return p;
}

}  // namespace

__attribute__((target("avx2"))) const unsigned char* skip_blanks_avx2(
    const unsigned char* p, const unsigned char* end) noexcept {
  return skip_run<blanks>(p, end, is_blank);
}

__attribute__((target("avx2"))) const unsigned char* skip_zeros_avx2(
    const unsigned char* p, const unsigned char* end) noexcept {
  return skip_run<zeros>(p, end, keeps_zero);
}

}  // namespace lattice::detail
