// The count at growing bounds, beside the word-for-word transcription that
// serves as its yardstick: the ratio is read off one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "quarter_disc.hpp"
#include "transcribed.hpp"

namespace {

using u64 = std::uint64_t;

constexpr u64 top_square = u64{0xFFFF'FFFF} * 0xFFFF'FFFF;  // (2^32 - 1)^2
constexpr u64 all_ones = ~u64{0};                           // 2^64 - 1

template <u64 (*count)(u64) noexcept>
void run(benchmark::State& state, u64 n) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(count(n));
  }
}

void add(const std::string& label, u64 n, bool with_yardstick) {
  // Nanoseconds for the small bounds, milliseconds where a call takes that long.
  const auto unit = n < 10'000'000'000 ? benchmark::kNanosecond : benchmark::kMillisecond;
  benchmark::RegisterBenchmark(("count/" + label).c_str(), run<lattice::count_quarter_disc_points>,
                               n)
      ->Unit(unit);
  if (with_yardstick) {
    benchmark::RegisterBenchmark(("transcribed/" + label).c_str(),
                                 run<lattice::bench::count_transcribed>, n)
        ->Unit(unit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  u64 n = 1;
  for (int k = 2; k <= 18; k += 2) {
    n *= 100;
    add("1e" + std::to_string(k), n, true);
  }
  add("(2^32-1)^2", top_square, true);
  add("2^64-1", all_ones, false);  // beyond the transcription's range
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
