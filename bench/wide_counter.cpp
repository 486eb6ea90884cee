// The wide count as a whole process, for timing beside the program: reads a
// bound below 2^128 as decimal digits from standard input (blanks around it
// allowed) and writes the count. A tool for bench/compare.sh, not a second
// program: anything but digits ends the number.
#include <unistd.h>

#include <cstddef>
#include <lattice/quarter_disc.hpp>
#include <string>

int main() {
  std::string text;
  char buffer[256];
  for (ssize_t got = 0; (got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  lattice::uint128 n = 0;
  std::size_t i = text.find_first_not_of(" \t\n");
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<unsigned>(text[i] - '0');
  }
  lattice::uint128 count = lattice::count_quarter_disc_points_wide(n);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(count % 10)));
    count /= 10;
  } while (count != 0);
  return write(STDOUT_FILENO, digits.data(), digits.size()) < 0 ? 1 : 0;
}
