// Reading the bound N: one unsigned decimal number from a stream of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lattice {

// Parses one number as it arrives, chunk by chunk, so that the caller can
// stop reading the moment the number has ended instead of waiting for more.
//
// The grammar:
//   - blanks (tab, line feed, vertical tab, form feed, carriage return,
//     space) are skipped;
//   - one optional sign, '+' or '-', may follow, and blanks after it are
//     skipped too;
//   - then decimal digits; each makes the value value * 10 + digit, modulo
//     2^64, so an overlong number keeps its low 64 bits; '-' negates modulo
//     2^64;
//   - the first other byte ends the number and is left unconsumed.
// Without a single digit the read fails. Input is taken as text in the old
// console text mode, the same on every host: a carriage return is dropped
// wherever it stands, even between two digits, and a Ctrl-Z (byte 26) ends
// the input.
class bound_reader {
 public:
  // Scans `bytes` and returns how many of them belong to the read. Fewer
  // than all of them means the read has finished, and the first byte not
  // taken is the one that stopped it. After that, nothing more is taken.
  std::size_t feed(std::span<const unsigned char> bytes) noexcept;

  // Tells the reader that the input has ended; a number in progress is
  // complete.
  void end_of_input() noexcept;

  // True once a byte has ended the read or the input has ended.
  [[nodiscard]] bool finished() const noexcept { return stage_ == stage::finished; }

  // The number read, or nothing if the read failed (or has not finished).
  [[nodiscard]] std::optional<std::uint64_t> value() const noexcept;

 private:
  enum class stage : unsigned char { blanks, after_sign, digits, finished };

  void finish(bool succeeded) noexcept;

  stage stage_ = stage::blanks;
  bool negative_ = false;
  bool succeeded_ = false;
  std::uint64_t value_ = 0;
};

struct read_result {
  std::optional<std::uint64_t> bound;  // nothing when no digit was found
  std::size_t stop = 0;                // offset of the first byte not taken
};

// Reads one number from `text`, whose end is the end of the input.
[[nodiscard]] read_result read_bound(std::string_view text) noexcept;

}  // namespace lattice
