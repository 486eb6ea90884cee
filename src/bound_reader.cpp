// The number reader as a small state machine over byte chunks.
#include "bound_reader.hpp"

namespace lattice {

namespace {

constexpr unsigned char carriage_return = 13;

constexpr bool is_blank(unsigned char c) noexcept { return (c >= 9 && c <= 13) || c == ' '; }

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// While the value is still 0, a '0' leaves it at 0 and a dropped carriage
// return leaves it alone, so a run of both can be skipped without arithmetic.
constexpr bool keeps_zero(unsigned char c) noexcept { return c == '0' || c == carriage_return; }

// Skips the run of bytes from `p` that satisfy `keep`. The long runs that
// matter (megabytes of blanks or of leading zeros) go a block at a time, a
// form the compiler turns into a few vector compares per block.
template <bool (*keep)(unsigned char) noexcept>
const unsigned char* skip_run(const unsigned char* p, const unsigned char* end) noexcept {
  constexpr std::ptrdiff_t block = 32;
  while (end - p >= block) {
    bool all = true;
    for (std::ptrdiff_t i = 0; i < block; ++i) {
      all &= keep(p[i]);
    }
    if (!all) {
      break;
    }
    p += block;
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
        p = skip_run<keeps_zero>(p, end);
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
    p = skip_run<is_blank>(p, end);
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
