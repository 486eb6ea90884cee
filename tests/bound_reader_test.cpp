// The number reader: one table of {input bytes, result} rows per behaviour.
#include "bound_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using lattice::bound_reader;
using lattice::read_bound;
using u64 = std::uint64_t;
using namespace std::string_literals;

struct row {
  std::string input;
  std::optional<u64> want;  // nothing: the read fails
  std::size_t stop;         // offset of the first byte the read did not take
};

void check(const row& r) {
  const auto got = read_bound(r.input);
  EXPECT_EQ(got.bound, r.want) << "input \"" << r.input << "\"";
  EXPECT_EQ(got.stop, r.stop) << "input \"" << r.input << "\"";
}

TEST(BoundReader, Digits) {
  const row rows[] = {
      {"10", 10, 2},
      {"0", 0, 1},
      {"010", 10, 3},  // a leading 0 means nothing
      {"007", 7, 3},
      {"18446744073709551615", 18446744073709551615U, 20},
      {"00000000000000000000000000000042", 42, 32},
  };
  for (const row& r : rows) check(r);
}

TEST(BoundReader, WrapsModulo2To64) {
  const row rows[] = {
      {"18446744073709551616", 0, 20},   // 2^64
      {"18446744073709551626", 10, 20},  // 2^64 + 10
      {"36893488147419103232", 0, 20},   // 2^65
      {"99999999999999999999999", 0x02C7'E14A'F67F'FFFF, 23},
  };
  for (const row& r : rows) check(r);
}

TEST(BoundReader, Signs) {
  const row rows[] = {
      {"+7", 7, 2},
      {"+ 7", 7, 3},  // blanks may stand between the sign and the digits
      {"-\t\n 7", 0 - u64{7}, 5},
      {"-0", 0, 2},
      {"-1", 18446744073709551615U, 2},
      {"-8589934590", 0 - u64{8589934590}, 11},  // -(2^33 - 2)
      {"-18446744073709551615", 1, 21},
      {"+", std::nullopt, 1},
      {"- ", std::nullopt, 2},
      {"+-5", std::nullopt, 1},  // one sign only; the second one stops the read
      {"--5", std::nullopt, 1},
      {"+x", std::nullopt, 1},
  };
  for (const row& r : rows) check(r);
}

TEST(BoundReader, LeadingBlanks) {
  const row rows[] = {
      {" \t\n\v\f\r12", 12, 8},
      {"\n\n10\n", 10, 4},
      {"", std::nullopt, 0},
      {" \t\n", std::nullopt, 3},
      {"\x1c"
       "5",
       std::nullopt, 0},  // only the six blanks are skipped
      {"\xa0"
       "5",
       std::nullopt, 0},  // nor is any byte above 127
      {"\0"
       "5"s,
       std::nullopt, 0},
  };
  for (const row& r : rows) check(r);
}

TEST(BoundReader, StopsAtTheFirstOtherByte) {
  const row rows[] = {
      {"12abc", 12, 2},
      {"12.9", 12, 2},
      {"1e3", 1, 1},
      {"0x1F", 0, 1},
      {"10 20", 10, 2},
      {"5\xff", 5, 1},
      {"5\0"
       "7"s,
       5, 1},
      {"7-", 7, 1},
      {"abc", std::nullopt, 0},
  };
  for (const row& r : rows) check(r);
}

TEST(BoundReader, TextModeCarriageReturnAndCtrlZ) {
  const row rows[] = {
      {"1\r0", 10, 3},  // a carriage return is dropped, even inside the number
      {"\r\n1\r\r2\r\n", 12, 7},
      {"-\r3", 0 - u64{3}, 3},
      {"0\r\r\r0\r1", 1, 7},
      {"1\x1a"
       "0",
       1, 1},  // Ctrl-Z ends the input
      {"\x1a"
       "10",
       std::nullopt, 0},
      {" \x1a", std::nullopt, 1},
      {"+\x1a"
       "1",
       std::nullopt, 1},
  };
  for (const row& r : rows) check(r);
}

TEST(BoundReader, LongRunsAcrossBlockSizes) {
  // The skips go by blocks: runs of every length around a block edge.
  for (std::size_t n = 0; n < 100; ++n) {
    check({std::string(n, ' ') + "9 ", 9, n + 1});
    check({std::string(n, '0') + "9 ", 9, n + 1});
    check({std::string(n + 1, '0') + "\r" + std::string(n, '0') + "x", 0, 2 * n + 2});
    check({std::string(n, ' ') + "x", std::nullopt, n});
  }
}

// Feeds `input` in chunks of at most `chunk` bytes from offset `cut` on, the
// first chunk being [0, cut); returns the bytes taken.
std::size_t feed_in_chunks(bound_reader& reader, std::string_view input, std::size_t cut,
                           std::size_t chunk) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text's own bytes
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t taken = reader.feed({bytes, cut});
  for (std::size_t at = cut; taken == at && at < input.size(); at += chunk) {
    taken += reader.feed({bytes + at, std::min(chunk, input.size() - at)});
  }
  return taken;
}

TEST(BoundReader, ChunksAnywhereGiveTheSameResult) {
  // Platforms cut the input where they like (a console line, a pipe's
  // buffer), so a chunk may start anywhere: between two digits, after a
  // nonzero digit and before a zero, inside a run of carriage returns.
  const std::string inputs[] = {" \r\n-\t0012\r34\r\n5",
                                "+ 99999999999999999999x",
                                "   ",
                                "0000\r1\0322",  // \032: Ctrl-Z
                                "100",
                                "2000000000000000000000",
                                "1\r0\r\r00 ",
                                "-00100200\n"};
  for (const std::string& input : inputs) {
    const auto whole = read_bound(input);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      for (std::size_t chunk : {input.size() + 1, std::size_t{1}}) {
        bound_reader reader;
        const std::size_t taken = feed_in_chunks(reader, input, cut, chunk);
        reader.end_of_input();
        EXPECT_EQ(reader.value(), whole.bound)
            << "cut at " << cut << ", then chunks of " << chunk << ", of \"" << input << "\"";
        EXPECT_EQ(taken, whole.stop)
            << "cut at " << cut << ", then chunks of " << chunk << ", of \"" << input << "\"";
      }
    }
  }
}

TEST(BoundReader, TakesNothingOnceFinished) {
  bound_reader reader;
  const unsigned char first[] = {'4', '2', ' '};
  const unsigned char more[] = {'7'};
  EXPECT_EQ(reader.feed(first), 2U);
  EXPECT_TRUE(reader.finished());
  EXPECT_EQ(reader.feed(more), 0U);
  reader.end_of_input();
  EXPECT_EQ(reader.value(), 42U);
}

}  // namespace
