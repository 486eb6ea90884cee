// Kept in its own file, compiled with the same flags as the real count.
#include "transcribed.hpp"

namespace lattice::bench {

std::uint64_t count_transcribed(std::uint64_t n) noexcept {
  std::uint64_t x = 0;
  while (x * x < n) {
    x = x + 1;
  }
  std::uint64_t total = 0;
  std::uint64_t y = 0;
  while (x != 0) {
    total = total + x;
    y = y + 1;
    while (x != 0 && y * y + (x - 1) * (x - 1) >= n) {
      x = x - 1;
    }
  }
  return total;
}

}  // namespace lattice::bench
