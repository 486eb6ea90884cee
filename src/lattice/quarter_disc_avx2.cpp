// The count with bands of rows walked side by side in AVX2 lanes.
//
// The rows below the diagonal are cut into bands, one band to each 64-bit
// lane and one more for the scalar unit, which would otherwise stand idle.
// Each band starts from its own first row, whose last column is found by
// counting up from the diagonal; then every lane takes the scalar step of
// quarter_disc_rows.hpp at once, the shortening chosen by a mask, while the
// scalar band takes its own steps in between. The rows left over at the top
// are walked on from the scalar band's last row.
//
// The file is compiled for the baseline processor; only the functions marked
// with the avx2 target use the vector unit, so nothing else in the program
// (not even a shared inline function) can pick up an AVX2 instruction.
#include <immintrin.h>

#include "quarter_disc_paths.hpp"
#include "quarter_disc_rows.hpp"

namespace lattice::detail {

namespace {

constexpr u64 lanes = 4;  // 64-bit lanes to a register
// Registers stepped in turn: the step is a chain of three dependent
// instructions, so one register alone leaves the vector unit waiting. Three
// (with the sum shared) still fit in the sixteen registers without spilling.
constexpr u64 registers = 3;
constexpr u64 vector_bands = lanes * registers;
// Rows the scalar band walks for each step of the registers: its band is
// this many times as long.
constexpr u64 scalar_rows = 2;

// The largest length L with (vector bands + scalar rows) * L <= h, counted up
// in strides (h < 2^32, so L < 2^29).
u64 band_length(u64 h) noexcept {
  u64 length = 0;
  for (u64 s = u64{1} << 29; s != 0; s >>= 1) {
    if ((vector_bands + scalar_rows) * (length + s) <= h) {
      length += s;
    }
  }
  return length;
}

struct vector_walk {
  __m256i d;
  __m256i r;
  __m256i c;
};

__attribute__((target("avx2"))) vector_walk load(const walk_state* w) noexcept {
  const auto lane = [](u64 value) { return static_cast<long long>(value); };
  return {_mm256_set_epi64x(lane(w[3].d), lane(w[2].d), lane(w[1].d), lane(w[0].d)),
          _mm256_set_epi64x(lane(w[3].r), lane(w[2].r), lane(w[1].r), lane(w[0].r)),
          _mm256_set_epi64x(lane(w[3].c), lane(w[2].c), lane(w[1].c), lane(w[0].c))};
}

// The sum of the four lanes, modulo 2^64.
__attribute__((target("avx2"))) u64 lane_total(__m256i sum) noexcept {
  return static_cast<u64>(_mm256_extract_epi64(sum, 0)) +
         static_cast<u64>(_mm256_extract_epi64(sum, 1)) +
         static_cast<u64>(_mm256_extract_epi64(sum, 2)) +
         static_cast<u64>(_mm256_extract_epi64(sum, 3));
}

// The scalar step in every lane at once, adding the new c to `sum`. The
// additions are the compilers' operators on vectors of signed 64-bit lanes:
// no lane comes near 2^63 (d and c stay within 2^34, r below 2^33, and each
// lane of the sum gathers 3 L values of c, L < 2^28, so stays below 2^63).
__attribute__((target("avx2"), always_inline)) inline void step(vector_walk& x, __m256i& sum,
                                                                __m256i zero,
                                                                __m256i two) noexcept {
  const __m256i t = x.d + x.r;  // the same column, one row up
  const __m256i inside = _mm256_cmpgt_epi64(zero, t);
  x.d = _mm256_blendv_epi8(t - x.c, t, inside);
  x.c -= _mm256_andnot_si256(inside, two);
  x.r += two;
  sum += x.c;
}

}  // namespace

__attribute__((target("avx2"))) std::uint64_t count_quarter_disc_points_avx2(
    std::uint64_t n) noexcept {
  const u64 h = diagonal_rows(n);
  if (h == 0) {
    return 0;
  }
  const u64 length = band_length(h);
  if (length == 0) {  // too few rows to fill the bands: the scalar walk alone
    return count_quarter_disc_points_portable(n);
  }

  // Band k < vector_bands holds rows k L to (k + 1) L - 1; the scalar band
  // the scalar_rows L rows above them.
  vector_walk v[registers];
  u64 start_sum = 0;
  for (u64 q = 0; q < registers; ++q) {
    walk_state starts[lanes];
    for (u64 i = 0; i < lanes; ++i) {
      starts[i] = walk_from_row(n, (lanes * q + i) * length);
      start_sum += starts[i].sum;
    }
    v[q] = load(starts);
  }
  walk_state top = walk_from_row(n, vector_bands * length);

  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi64x(2);
  __m256i sum = zero;
  for (u64 i = 1; i < length; ++i) {
#pragma GCC unroll 3
    for (vector_walk& x : v) {
      step(x, sum, zero, two);
    }
#pragma GCC unroll 2
    for (u64 k = 0; k < scalar_rows; ++k) {
      step_row(top);
    }
  }

  // The scalar band still has scalar_rows - 1 rows of its own, then the rows
  // above all bands follow.
  walk_rows(top, scalar_rows - 1 + h - (vector_bands + scalar_rows) * length);
  return count_from_sum(start_sum + lane_total(sum) + top.sum, h);
}

}  // namespace lattice::detail
