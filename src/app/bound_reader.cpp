// The number reader as a small state machine over byte chunks.
#include "bound_reader.hpp"

#include "byte_runs.hpp"

namespace lattice {

namespace {

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t bound_reader::feed(std::span<const unsigned char> bytes) noexcept {
  const unsigned char* const begin = bytes.data();
  const unsigned char* const end = begin + bytes.size();
  const unsigned char* p = begin;
  while (p != end && stage_ != stage::finished) {
    if (stage_ == stage::digits) {
      if (value_ == 0) {
        p = detail::skip_zeros(p, end);
      }
      for (; p != end; ++p) {
        const unsigned char c = *p;
        if (is_digit(c)) {
          value_ = value_ * 10 + static_cast<unsigned char>(c - '0');
        } else if (c != detail::carriage_return) {
          finish(true);
          break;
        }
      }
      continue;
    }
    p = detail::skip_blanks(p, end);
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
