// The run scans, each variant this build has and this processor runs, against
// a byte-at-a-time scan written here.
#include "byte_runs.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

namespace {

using scan = const unsigned char* (*)(const unsigned char*, const unsigned char*) noexcept;

struct variant {
  const char* name;
  scan blanks;
  scan zeros;
};

std::vector<variant> variants() {
  std::vector<variant> all{
      {"portable", lattice::detail::skip_blanks_portable, lattice::detail::skip_zeros_portable}};
#if LATTICE_COUNTER_AVX2
  if (lattice::detail::cpu_has_avx2()) {
    all.push_back({"avx2", lattice::detail::skip_blanks_avx2, lattice::detail::skip_zeros_avx2});
  }
#endif
  return all;
}

// How many bytes at the start of `text` are among `kept`.
std::size_t plain_run(std::string_view text, std::string_view kept) {
  std::size_t n = 0;
  while (n < text.size() && kept.find(text[n]) != std::string_view::npos) ++n;
  return n;
}

std::size_t run_length(scan skip, const std::string& text) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes of the same text
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  return static_cast<std::size_t>(skip(begin, begin + text.size()) - begin);
}

// Runs of every length across the block sizes, made of every kept byte in a
// random order, then ended by a byte just outside the set (neighbours in
// value, the same bytes with the top bit set) or by the end of the input.
TEST(ByteRuns, MatchPlainScan) {
  const std::string_view blanks("\t\n\v\f\r ", 6);
  const std::string_view zeros("0\r", 2);
  const std::string blank_stops{'\x08', '\x0e', '\x1f', '!', '0', '\x80', '\x89', '\xa0', '\xff'};
  const std::string zero_stops{'/', '1', '\x0c', '\x0e', ' ', '\xb0', '\x8d', '\xff'};
  std::mt19937 rng(2026);
  for (const variant& v : variants()) {
    for (std::size_t length = 0; length <= 200; ++length) {
      for (const auto& [skip, kept, stops] :
           {std::tuple{v.blanks, blanks, blank_stops}, std::tuple{v.zeros, zeros, zero_stops}}) {
        std::string run;
        for (std::size_t i = 0; i < length; ++i) run += kept[rng() % kept.size()];
        for (const std::string& text :
             {run, run + stops[rng() % stops.size()] + std::string(40, ' ')}) {
          ASSERT_EQ(run_length(skip, text), plain_run(text, kept))
              << v.name << ", length " << length;
        }
      }
    }
  }
}

}  // namespace
