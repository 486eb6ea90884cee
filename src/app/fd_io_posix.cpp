// The streams on a POSIX system: read(2) and write(2), without stdio.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>

#include "bound_reader.hpp"
#include "fd_io.hpp"

namespace lattice {

namespace {

// The read buffer lives in static storage, not on the stack, so the program
// runs under a stack limit as small as any filter's. It is aligned to a page
// so that a descriptor opened for direct I/O, which refuses buffers off the
// device's block alignment, reads the same wherever the loader put the data.
alignas(4096) std::array<unsigned char, std::size_t{64} * 1024> buffer;

// Waits until `fd` is ready for `events`; false if it never will be. Only a
// descriptor left in non-blocking mode by whoever started the program needs it.
bool wait_for(int fd, short events) noexcept {
  pollfd watch{fd, events, 0};
  for (;;) {
    if (poll(&watch, 1, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

bool worth_retrying(int fd, short events) noexcept {
  if (errno == EINTR) {
    return true;
  }
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, events);
}

}  // namespace

void settle_standard_streams() noexcept {
  // A reader that has gone away, or an output file at its size limit, must
  // not kill the program: the write just fails, unreported, as on a full
  // disk, and the exit status stays 0.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::uint64_t> read_bound_from(int fd) noexcept {
  bound_reader reader;
  std::size_t request = buffer.size();
  while (!reader.finished()) {
    const ssize_t got = read(fd, buffer.data(), request);
    if (got > 0) {
      const auto length = static_cast<std::size_t>(got);
      const std::size_t taken = reader.feed({buffer.data(), length});
      if (taken < length) {
        // Give back what lies past the number; on a pipe or a terminal this
        // fails harmlessly and those bytes are simply gone with the process.
        (void)lseek(fd, -static_cast<off_t>(length - taken), SEEK_CUR);
      }
    } else if (got < 0 && errno == EINVAL && request > 1) {
      // The kernel refuses some reads for their size alone: near the largest
      // file offset, a read may not reach past it. A smaller one may pass.
      request /= 2;
    } else if (got == 0 || !worth_retrying(fd, POLLIN)) {
      reader.end_of_input();
    }
  }
  return reader.value();
}

void write_decimal(int fd, std::uint64_t value) noexcept {
  std::array<char, 20> digits{};  // 2^64 - 1 has 20 digits
  const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  const char* p = digits.data();
  while (p != end) {
    const ssize_t put = write(fd, p, static_cast<std::size_t>(end - p));
    if (put > 0) {
      p += put;
    } else if (put == 0 || !worth_retrying(fd, POLLOUT)) {
      return;
    }
  }
}

}  // namespace lattice
