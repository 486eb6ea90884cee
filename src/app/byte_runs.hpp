// Skipping the long runs of bytes that a number may be preceded by: blanks,
// and the leading zeros of its digits. A scan of plain vector blocks serves
// every processor; where AVX2 runs, a scan of wider blocks replaces it.
#pragma once

namespace lattice::detail {

inline constexpr unsigned char carriage_return = 13;

// The byte tests take a single byte or a whole vector of them, so that one
// definition serves the byte loops and the block loops alike.
inline constexpr auto is_blank = [](auto c) noexcept {
  return ((c >= 9) & (c <= 13)) | (c == ' ');
};

// While the value is still 0, a '0' leaves it at 0 and a dropped carriage
// return leaves it alone, so a run of both can be skipped without arithmetic.
inline constexpr auto keeps_zero = [](auto c) noexcept {
  return (c == '0') | (c == carriage_return);
};

// The first byte from `p` on that is not a blank, or `end`. The front,
// byte_runs.cpp, chooses the variant.
[[nodiscard]] const unsigned char* skip_blanks(const unsigned char* p,
                                               const unsigned char* end) noexcept;

// The first byte from `p` on that is neither '0' nor a carriage return.
[[nodiscard]] const unsigned char* skip_zeros(const unsigned char* p,
                                              const unsigned char* end) noexcept;

// The variants, each in a file of its own.
[[nodiscard]] const unsigned char* skip_blanks_portable(const unsigned char* p,
                                                        const unsigned char* end) noexcept;
[[nodiscard]] const unsigned char* skip_zeros_portable(const unsigned char* p,
                                                       const unsigned char* end) noexcept;
// Only where the build has the vector path, and only where cpu_has_avx2().
[[nodiscard]] const unsigned char* skip_blanks_avx2(const unsigned char* p,
                                                    const unsigned char* end) noexcept;
[[nodiscard]] const unsigned char* skip_zeros_avx2(const unsigned char* p,
                                                   const unsigned char* end) noexcept;

}  // namespace lattice::detail
