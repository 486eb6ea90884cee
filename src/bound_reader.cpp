// The number reader as a small state machine over byte chunks.
#include "bound_reader.hpp"

#include <array>
#include <cstring>

namespace lattice {

// On a 32-bit x86 target without SSE, GCC notes that a vector return value is
// passed differently there. Every function here that returns one is local to
// this file and inlined, so no other code ever sees that convention.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

constexpr unsigned char carriage_return = 13;

// The byte tests below take a single byte or a vector of sixteen, so that
// one definition serves the byte loop and the block loop alike.
constexpr auto is_blank = [](auto c) noexcept { return ((c >= 9) & (c <= 13)) | (c == ' '); };

// While the value is still 0, a '0' leaves it at 0 and a dropped carriage
// return leaves it alone, so a run of both can be skipped without arithmetic.
constexpr auto keeps_zero = [](auto c) noexcept { return (c == '0') | (c == carriage_return); };

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Sixteen bytes in the compilers' portable vector type: one SSE2 register on
// x86-64, plain integer code where there is no vector unit.
using block = unsigned char __attribute__((vector_size(16)));

// Skips the run of bytes from `p` that satisfy `keep`. The long runs that
// matter (megabytes of blanks or of leading zeros) go a block at a time.
template <class Keep>
const unsigned char* skip_run(const unsigned char* p, const unsigned char* end,
                              Keep keep) noexcept {
  while (end - p >= static_cast<std::ptrdiff_t>(sizeof(block))) {
    block bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    const auto kept = keep(bytes);  // each lane all ones or all zeros
    std::array<std::uint64_t, 2> halves{};
    static_assert(sizeof kept == sizeof halves);
    std::memcpy(halves.data(), &kept, sizeof halves);
    if ((halves[0] & halves[1]) != ~std::uint64_t{0}) {
      break;
    }
    p += sizeof(block);
  }
  while (p != end && keep(*p)) {
    ++p;
  }
  return p;
}

}  // namespace

std::size_t bound_reader::feed(std::span<const unsigned char> bytes) noexcept {
  const unsigned char* const begin = bytes.data();
  const unsigned char* const end = begin + bytes.size();
  const unsigned char* p = begin;
  while (p != end && stage_ != stage::finished) {
    if (stage_ == stage::digits) {
      if (value_ == 0) {
        p = skip_run(p, end, keeps_zero);
      }
      for (; p != end; ++p) {
        const unsigned char c = *p;
        if (is_digit(c)) {
          value_ = value_ * 10 + static_cast<unsigned char>(c - '0');
        } else if (c != carriage_return) {
          finish(true);
          break;
        }
      }
      continue;
    }
    p = skip_run(p, end, is_blank);
    if (p == end) {
      break;
    }
    const unsigned char c = *p;
    if (is_digit(c)) {
      stage_ = stage::digits;
    } else if (stage_ == stage::blanks && (c == '+' || c == '-')) {
      negative_ = c == '-';
      stage_ = stage::after_sign;
      ++p;
    } else {
      finish(false);  // not a number; a Ctrl-Z here ends the input just as well
    }
  }
  return static_cast<std::size_t>(p - begin);
}

void bound_reader::end_of_input() noexcept {
  if (stage_ != stage::finished) {
    finish(stage_ == stage::digits);
  }
}

void bound_reader::finish(bool succeeded) noexcept {
  stage_ = stage::finished;
  succeeded_ = succeeded;
  if (negative_) {
    value_ = 0 - value_;
  }
}

std::optional<std::uint64_t> bound_reader::value() const noexcept {
  if (!succeeded_) {
    return std::nullopt;
  }
  return value_;
}

read_result read_bound(std::string_view text) noexcept {
  bound_reader reader;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes of the same text
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t taken = reader.feed({bytes, text.size()});
  reader.end_of_input();
  return {reader.value(), taken};
}

}  // namespace lattice
