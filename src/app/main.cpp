// lattice_counter: reads a bound N from standard input and writes how many
// points (a, b) with whole a, b >= 0 satisfy a*a + b*b < N.
#include <lattice/quarter_disc.hpp>
#include "fd_io.hpp"

int main() {
  lattice::settle_standard_streams();
  // Input without a number counts as the bound 0.
  const std::uint64_t bound = lattice::read_bound_from(lattice::standard_input).value_or(0);
  lattice::write_decimal(lattice::standard_output, lattice::count_quarter_disc_points(bound));
  return 0;
}
