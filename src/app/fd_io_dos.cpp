// The streams under DOS: handles 0 and 1 through the DOS functions of
// int 21h, in a real-mode .COM program (src/dos/ has its start-up code). Every
// address is an offset in the program's one segment, which DS holds.
#include <array>
#include <cstddef>
#include <cstdint>

#include "bound_reader.hpp"
#include "fd_io.hpp"

namespace lattice {

namespace {

// Static, as on the other hosts, but smaller: code, data, this buffer and the
// stack all share one 64 KiB segment. A read takes at most this much.
constexpr std::uint16_t buffer_size = 16 * 1024;
std::array<unsigned char, buffer_size> buffer;

constexpr std::uint8_t read_handle = 0x3f;
constexpr std::uint8_t write_handle = 0x40;

struct dos_result {
  std::uint16_t count;  // AX: the bytes moved
  bool refused;         // the carry flag: DOS refused the call
};

// Reads or writes (function 3Fh or 40h) `count` bytes at `data` on handle `fd`.
dos_result transfer(std::uint8_t function, int fd, const void* data, std::uint16_t count) noexcept {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): DOS takes the offset, DS:DX
  const auto offset = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data));
  auto ax = static_cast<std::uint16_t>(function << 8U);
  bool refused = false;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(refused)
               : "b"(static_cast<std::uint16_t>(fd)), "c"(count), "d"(offset)
               : "memory");
  return {ax, refused};
}

// Moves the position of handle `fd` back by `bytes` (function 42h, from the
// current position, by the signed 32-bit offset CX:DX). On a device it does
// nothing, harmlessly.
void step_back(int fd, std::uint16_t bytes) noexcept {
  const std::uint32_t offset = 0U - std::uint32_t{bytes};
  std::uint16_t ax = 0x4201;
  auto dx = static_cast<std::uint16_t>(offset);
  asm volatile("int $0x21"
               : "+a"(ax), "+d"(dx)
               : "b"(static_cast<std::uint16_t>(fd)), "c"(static_cast<std::uint16_t>(offset >> 16U))
               : "cc");
}

// 10^19 down to 10^0. 64-bit division would call the compiler's support
// library, which real-mode code cannot link, so each digit is counted out by
// subtracting its power of ten: at most nine times for each of 20 places.
constexpr std::array<std::uint64_t, 20> powers_of_ten = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::size_t i = powers.size(); i-- > 0;) {
    powers[i] = power;
    power *= 10;  // wraps after 10^19, which is never stored
  }
  return powers;
}();

}  // namespace

void settle_standard_streams() noexcept {
  // The critical-error handler (int 24h) answers every disk error with "fail"
  // (AL = 3), so that DOS refuses the call instead of asking the user to
  // abort, retry or fail: a read that fails is the end of the input, a write
  // that fails loses the answer. DOS puts the old handler back at exit. The
  // handler runs in 16-bit mode, so it is assembled as such.
  asm volatile(
      "jmp 1f\n"
      ".code16\n"
      "0: movb $3, %%al\n"
      "iret\n"
      ".code16gcc\n"
      "1: movw $0x2524, %%ax\n"  // function 25h: set the vector of int 24h to DS:DX
      "movw $0b, %%dx\n"
      "int $0x21"
      :
      :
      : "ax", "dx", "cc");
}

std::optional<std::uint64_t> read_bound_from(int fd) noexcept {
  bound_reader reader;
  while (!reader.finished()) {
    const dos_result got = transfer(read_handle, fd, buffer.data(), buffer_size);
    if (got.refused || got.count == 0) {
      reader.end_of_input();  // the end of a file, or a read DOS refused
    } else {
      const std::size_t taken = reader.feed({buffer.data(), got.count});
      if (taken < got.count) {
        // Give back what lies past the number, for whoever reads the file on.
        step_back(fd, static_cast<std::uint16_t>(got.count - taken));
      }
    }
  }
  return reader.value();
}

void write_decimal(int fd, std::uint64_t value) noexcept {
  std::array<char, 20> digits{};  // 2^64 - 1 has 20 digits
  std::uint16_t length = 0;
  for (const std::uint64_t power : powers_of_ten) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    if (digit != '0' || length != 0 || power == 1) {
      digits[length++] = digit;
    }
  }
  // One write: DOS writes less only where the disk is full, and then the
  // answer is lost, silently, as a refused write loses it.
  (void)transfer(write_handle, fd, digits.data(), length);
}

}  // namespace lattice
