// Fuzz target for the wide count. The first byte chooses the check:
// - even: the wide count against the 64-bit count, on a bound from the next
//   eight bytes, cut to a bit length the byte also chooses, up to 52 bits
//   (the 64-bit count walks sqrt(n) rows, so larger bounds would leave few
//   runs in a short session);
// - odd: the count of a slice of up to 1023 columns of any 128-bit bound,
//   from the next sixteen bytes, against one square root a column.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <lattice/quarter_disc.hpp>

namespace {

using lattice::uint128;
using u64 = std::uint64_t;

uint128 take(const std::uint8_t*& data, std::size_t& size, std::size_t bytes) {
  uint128 value = 0;
  for (std::size_t i = 0; i < bytes && size > 0; ++i, --size) value = value << 8 | *data++;
  return value;
}

// floor(sqrt(m)): a long double guess, corrected with exact integer tests.
u64 floor_sqrt(uint128 m) {
  const long double guess = std::sqrt(static_cast<long double>(m));
  u64 r = guess >= 18446744073709551615.0L ? ~u64{0} : static_cast<u64>(guess);
  while (uint128{r} * r > m) --r;
  while (r != ~u64{0} && uint128{r + 1} * (r + 1) <= m) ++r;
  return r;
}

uint128 columns_one_by_one(uint128 n, uint128 begin, uint128 end) {
  uint128 total = 0;
  for (uint128 a = begin; a < end && n != 0 && a <= ~u64{0} && a * a <= n - 1; ++a) {
    total += uint128{floor_sqrt(n - 1 - a * a)} + 1;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = *data++;
  --size;
  if (choice % 2 == 0) {
    const unsigned bits = (choice >> 1) % 53;
    const auto n = static_cast<u64>(take(data, size, 8) & ((uint128{1} << bits) - 1));
    if (lattice::count_quarter_disc_points_wide(n) != lattice::count_quarter_disc_points(n))
      __builtin_trap();
    return 0;
  }
  const uint128 n = take(data, size, 16);
  const uint128 begin = take(data, size, 8) % (uint128{floor_sqrt(n)} + 2);
  const uint128 end = begin + take(data, size, 2) % 1024;
  if (lattice::count_quarter_disc_columns_wide(n, begin, end) != columns_one_by_one(n, begin, end))
    __builtin_trap();
  return 0;
}
