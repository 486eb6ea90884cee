// The program with the transcribed count in place of the real one, so that
// both can be timed as whole processes on the same input.
#include <unistd.h>

#include <csignal>

#include "fd_io.hpp"
#include "transcribed.hpp"

int main() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  const std::uint64_t bound = lattice::read_bound_from(STDIN_FILENO).value_or(0);
  lattice::write_decimal(STDOUT_FILENO, lattice::bench::count_transcribed(bound));
  return 0;
}
