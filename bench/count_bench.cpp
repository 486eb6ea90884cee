// The count at growing bounds, each variant this build has and this
// processor runs, and the wide count, beside the word-for-word transcription
// that serves as the walk's yardstick: the ratios are read off one run.
// bench/compare.sh draws its plot from this program's output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <lattice/quarter_disc.hpp>
#include "quarter_disc_paths.hpp"
#include "transcribed.hpp"
#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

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

template <u64 (*count)(u64) noexcept>
void add_one(const std::string& name, const std::string& label, u64 n) {
  // Nanoseconds for the small bounds, milliseconds where a call takes that long.
  const auto unit = n < 10'000'000'000 ? benchmark::kNanosecond : benchmark::kMillisecond;
  benchmark::RegisterBenchmark((name + "/" + label).c_str(), run<count>, n)->Unit(unit);
}

#if LATTICE_COUNTER_HAS_WIDE_COUNT
using lattice::uint128;

void run_wide(benchmark::State& state, uint128 n) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(lattice::count_quarter_disc_points_wide(n));
  }
}

// The wide count, in the same units as the others at the same bound.
void add_wide(const std::string& label, uint128 n) {
  const auto unit = n < 10'000'000'000 ? benchmark::kNanosecond : benchmark::kMillisecond;
  benchmark::RegisterBenchmark(("wide/" + label).c_str(), run_wide, n)->Unit(unit);
}
#endif

void add(const std::string& label, u64 n, bool with_yardstick) {
  add_one<lattice::count_quarter_disc_points>("count", label, n);
  add_one<lattice::detail::count_quarter_disc_points_portable>("portable", label, n);
#if LATTICE_COUNTER_AVX2
  if (lattice::detail::cpu_has_avx2()) {
    add_one<lattice::detail::count_quarter_disc_points_avx2>("avx2", label, n);
  }
#endif
  if (with_yardstick) {
    add_one<lattice::bench::count_transcribed>("transcribed", label, n);
  }
#if LATTICE_COUNTER_HAS_WIDE_COUNT
  add_wide(label, n);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  u64 n = 1;
  for (int k = 1; k <= 18; ++k) {
    n *= 10;
    add("1e" + std::to_string(k), n, true);
  }
  add("(2^32-1)^2", top_square, true);
  add("2^64-1", all_ones, false);  // beyond the transcription's range
#if LATTICE_COUNTER_HAS_WIDE_COUNT
  // Past 64 bits, the wide count alone; 10^27 takes some seconds a call.
  uint128 wide = n;
  for (int k = 19; k <= 27; ++k) {
    wide *= 10;
    add_wide("1e" + std::to_string(k), wide);
  }
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
