// The count as one scalar walk up the rows below the diagonal.
#include "quarter_disc_paths.hpp"
#include "quarter_disc_rows.hpp"

namespace lattice::detail {

std::uint64_t count_quarter_disc_points_portable(std::uint64_t n) noexcept {
  const u64 h = diagonal_rows(n);
  if (h == 0) {
    return 0;
  }
  walk_state w = walk_from_row(n, 0);
  walk_rows(w, h - 1);
  return count_from_sum(w.sum, h);
}

}  // namespace lattice::detail
