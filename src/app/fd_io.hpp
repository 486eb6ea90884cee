// The program's two streams, as raw file descriptors. One implementation per
// platform; the build picks the file.
#pragma once

#include <cstdint>
#include <optional>

namespace lattice {

// Descriptor numbers of the two streams, the same in every C runtime.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;

// Readies the process for its one read and one write: nothing the streams
// can do (a reader gone away, an output over the file size limit) may end
// the program, and the bytes pass through untranslated.
void settle_standard_streams() noexcept;

// Reads one number from `fd` by the rules of bound_reader. Each read takes
// what is there and no more, so a number typed on a terminal or sent down a
// pipe that stays open is answered as soon as it has ended. The end of the
// input and any read error end the number alike. Where `fd` can seek, the
// bytes read past the number are given back, so that whoever shares the
// descriptor reads on from the byte that ended it.
[[nodiscard]] std::optional<std::uint64_t> read_bound_from(int fd) noexcept;

// Writes `value` to `fd` as decimal digits, nothing else. A failed write is
// dropped silently: the program has nobody to tell.
void write_decimal(int fd, std::uint64_t value) noexcept;

}  // namespace lattice
