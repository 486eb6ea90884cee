// 128-bit values in decimal, for the messages of the wide counts' tests.
#pragma once

#include <lattice/quarter_disc.hpp>

#include <string>

namespace lattice_test {

inline std::string decimal(lattice::uint128 v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

}  // namespace lattice_test
