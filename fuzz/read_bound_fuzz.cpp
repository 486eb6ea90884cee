// Differential fuzz target: the reader against a model of the same grammar,
// written here from the rules alone, on the same bytes cut into chunks.
//
// The model first sees the bytes as a text-mode stream does (carriage
// returns vanish, Ctrl-Z is the end), then parses by the rules, keeping the
// value in two 32-bit halves so that its arithmetic shares nothing with the
// reader's. Any difference in success, value or stopping place traps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bound_reader.hpp"

namespace {

struct model_result {
  std::optional<std::uint64_t> bound;
  std::size_t stop = 0;
};

// value * 10 + digit, modulo 2^64, on 32-bit halves.
void times_ten_plus(std::uint32_t& high, std::uint32_t& low, std::uint32_t digit) {
  const std::uint64_t low_part = std::uint64_t{low} * 10 + digit;
  high = static_cast<std::uint32_t>(std::uint64_t{high} * 10 + (low_part >> 32));
  low = static_cast<std::uint32_t>(low_part);
}

model_result model(std::span<const std::uint8_t> in) {
  std::size_t pos = 0;
  // The next character as the grammar sees it, or -1 at the end of input.
  auto peek = [&]() -> int {
    while (pos < in.size() && in[pos] == '\r') ++pos;
    if (pos == in.size() || in[pos] == 0x1a) return -1;
    return in[pos];
  };
  auto is_space = [](int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
  };
  auto is_digit = [](int c) { return c >= '0' && c <= '9'; };

  while (is_space(peek())) ++pos;
  bool negative = false;
  if (peek() == '+' || peek() == '-') {
    negative = peek() == '-';
    ++pos;
    while (is_space(peek())) ++pos;
  }
  if (!is_digit(peek())) return {std::nullopt, pos};
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  while (is_digit(peek())) {
    times_ten_plus(high, low, static_cast<std::uint32_t>(peek() - '0'));
    ++pos;
  }
  std::uint64_t value = (std::uint64_t{high} << 32) | low;
  if (negative) value = ~value + 1;
  return {value, pos};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says where to cut the rest into two chunks.
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);

  lattice::bound_reader reader;
  std::size_t taken = reader.feed(input.first(cut));
  if (!reader.finished()) taken += reader.feed(input.subspan(cut));
  reader.end_of_input();

  const model_result want = model(input);
  if (reader.value() != want.bound || taken != want.stop) __builtin_trap();
  return 0;
}
