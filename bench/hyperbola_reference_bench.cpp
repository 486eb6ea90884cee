// The hyperbola's reference walk beside the fast one on the same slices:
// the first columns that the fast walk takes along the hull (from
// 4 x^(1/3), where every few columns are a vertex) and the last ones (up to
// sqrt(x), where a vertex spans x^(1/6) of them), at 10^21 .. 10^30 and at
// 2^128 - 1, one thread. reference_vs_fast is the reference's time over the
// fast walk's on its slice, measured right after it: what recounting a
// certificate's slices costs against counting them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <lattice/hyperbola.hpp>
#include <lattice/hyperbola_reference.hpp>

namespace {

using lattice::uint128;

uint128 root(uint128 v) {
  uint128 low = 0;
  uint128 high = uint128{1} << 64;
  while (high - low > 1) {
    const uint128 mid = low + (high - low) / 2;
    (mid * mid <= v ? low : high) = mid;
  }
  return low;
}

uint128 cube_root(uint128 v) {
  uint128 low = 0;
  uint128 high = uint128{1} << 43;
  while (high - low > 1) {
    const uint128 mid = low + (high - low) / 2;
    (mid * mid * mid <= v ? low : high) = mid;
  }
  return low;
}

void reference(benchmark::State& state, uint128 x, uint128 begin, uint128 end) {
  using clock = std::chrono::steady_clock;
  lattice::point_count walked;
  const auto started = clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    walked = lattice::count_hyperbola_columns_reference(x, begin, end);
    benchmark::DoNotOptimize(walked);
  }
  const std::chrono::duration<double> reference_time = clock::now() - started;
  const auto fast_started = clock::now();
  const lattice::point_count counted = lattice::count_hyperbola_columns(x, begin, end);
  const std::chrono::duration<double> fast_time = clock::now() - fast_started;
  if (counted != walked) state.SkipWithError("the two walks differ");
  state.counters["reference_vs_fast"] =
      reference_time.count() / static_cast<double>(state.iterations()) / fast_time.count();
}

}  // namespace

int main(int argc, char** argv) {
  struct bound {
    std::string label;
    uint128 x;
  };
  uint128 power = 1;
  for (int i = 0; i < 21; ++i) power *= 10;
  const bound bounds[] = {{"1e21", power},
                          {"1e24", power * 1000},
                          {"1e27", power * 1000'000},
                          {"1e30", power * 1000'000'000},
                          {"2p128-1", ~uint128{0}}};
  for (const bound& b : bounds) {
    const uint128 s = root(b.x);
    const uint128 first = 4 * cube_root(b.x);
    // Slices of some 10^5 .. 10^6 vertices at every x: 2^20 columns from
    // 4 x^(1/3), and near sqrt(x), where a column holds some x^(-1/6)
    // vertices, 2^20 x^(1/6).
    const uint128 near_start = uint128{1} << 20U;
    const uint128 near_end = cube_root(s) << 20U;
    benchmark::RegisterBenchmark(("reference/" + b.label + "/from_4cbrt").c_str(), reference, b.x,
                                 first, first + near_start)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("reference/" + b.label + "/to_sqrt").c_str(), reference, b.x,
                                 s + 1 - near_end, s + 1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
