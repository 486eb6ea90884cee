// Fuzz target for a whole run on real descriptors: the bytes arrive on a
// file, the count goes to a pipe, and standard error is a pipe that must stay
// empty. The bound is capped so that every run stays quick.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <lattice/quarter_disc.hpp>
#include "bound_reader.hpp"
#include "fd_io.hpp"

namespace {

constexpr std::uint64_t bound_cap = std::uint64_t{1} << 32;

struct descriptors {
  int input = memfd_create("input", 0);
  std::array<int, 2> output{-1, -1};
  std::array<int, 2> error{-1, -1};
  descriptors() {
    if (input < 0 || pipe2(output.data(), O_NONBLOCK) != 0 || pipe2(error.data(), O_NONBLOCK) != 0)
      __builtin_trap();
  }
};

std::string_view drain(int fd, std::array<char, 64>& buffer) {
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  return got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got)) : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const descriptors fds;
  if (ftruncate(fds.input, 0) != 0 ||
      pwrite(fds.input, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(fds.input, 0, SEEK_SET) != 0)
    __builtin_trap();

  const int saved_error = dup(STDERR_FILENO);
  dup2(fds.error[1], STDERR_FILENO);
  const std::uint64_t bound = std::min(lattice::read_bound_from(fds.input).value_or(0), bound_cap);
  const std::uint64_t count = lattice::count_quarter_disc_points(bound);
  lattice::write_decimal(fds.output[1], count);
  dup2(saved_error, STDERR_FILENO);
  close(saved_error);

  std::array<char, 64> buffer{};
  if (!drain(fds.error[0], buffer).empty()) __builtin_trap();  // wrote to standard error
  std::array<char, 20> want{};
  const char* want_end = std::to_chars(want.data(), want.data() + want.size(), count).ptr;
  if (drain(fds.output[0], buffer) != std::string_view(want.data(), want_end)) __builtin_trap();
  // The read gives back what it read past the number: the file offset is
  // left at the byte that stopped the read.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the same bytes as text
  const auto stop = lattice::read_bound({reinterpret_cast<const char*>(data), size}).stop;
  if (lseek(fds.input, 0, SEEK_CUR) != static_cast<off_t>(stop)) __builtin_trap();
  return 0;
}
