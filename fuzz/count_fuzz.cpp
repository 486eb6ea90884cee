// Fuzz target for the count: the count as the program runs it, and the
// portable variant beside it, against a plain walk written here, one row at a
// time and one column at a time. The input's first bytes give the bound, up
// to 2^40, so that the plain walk stays quick.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <lattice/quarter_disc.hpp>
#include "quarter_disc_paths.hpp"

namespace {

using u64 = std::uint64_t;

constexpr u64 bound_cap = u64{1} << 40;

// Row b holds the a >= 0 with a*a + b*b < n; rows only shorten as b grows.
// Below 2^40 no square or sum here comes near 2^64.
u64 count_row_by_row(u64 n) {
  u64 length = 0;
  while (length * length < n) {
    ++length;
  }
  u64 total = 0;
  for (u64 b = 0; length != 0; ++b) {
    while (length != 0 && (length - 1) * (length - 1) + b * b >= n) {
      --length;
    }
    total += length;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  u64 raw = 0;
  std::memcpy(&raw, data, std::min(size, sizeof raw));
  const u64 n = std::min(raw & (2 * bound_cap - 1), bound_cap);
  const u64 want = count_row_by_row(n);
  if (lattice::count_quarter_disc_points(n) != want ||
      lattice::detail::count_quarter_disc_points_portable(n) != want)
    __builtin_trap();
  return 0;
}
