// The reader over long runs of blanks and of leading zeros, beside a plain
// count of line feeds over the same buffer as a floor for touching each byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "bound_reader.hpp"

namespace {

constexpr std::size_t buffer_size = std::size_t{64} << 20;

const std::string& filled(char filler) {
  static const std::string blanks = std::string(buffer_size, ' ') + "10\n";
  static const std::string zeros = std::string(buffer_size, '0') + "10\n";
  return filler == ' ' ? blanks : zeros;
}

void read(benchmark::State& state, char filler) {
  const std::string& text = filled(filler);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lattice::read_bound(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void count_line_feeds(benchmark::State& state, char filler) {
  const std::string& text = filled(filler);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(read, blanks, ' ')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_line_feeds, blanks, ' ')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read, zeros, '0')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(count_line_feeds, zeros, '0')->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
