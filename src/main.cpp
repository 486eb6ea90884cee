// lattice_counter: reads a bound N from standard input and writes how many
// points (a, b) with whole a, b >= 0 satisfy a*a + b*b < N.
#include <unistd.h>

#include <csignal>

#include "fd_io.hpp"
#include "quarter_disc.hpp"

int main() {
  // A reader that has gone away must not kill the program: the write just
  // fails, unreported, and the exit status stays 0.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // Input without a number counts as the bound 0.
  const std::uint64_t bound = lattice::read_bound_from(STDIN_FILENO).value_or(0);
  lattice::write_decimal(STDOUT_FILENO, lattice::count_quarter_disc_points(bound));
  return 0;
}
