// The count at growing bounds, each variant this build has and this
// processor runs, and the wide count, beside the word-for-word transcription
// that serves as the walk's yardstick: the ratios are read off one run.
// bench/compare.sh draws its plot from this program's output. The count by
// divisors runs beside the wide count at 10^21, 10^24 and 10^27, with the
// steps it takes and the time of one; the reference walk's slices beside
// the fast walk's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <lattice/quarter_disc.hpp>
#include <lattice/quarter_disc_reference.hpp>
#include "quarter_disc_divisors.hpp"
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

// floor(r) with r^k <= v < (r + 1)^k, for k = 2 or 3 and the values used
// here (a root below 2^64 for squares, below 2^43 for cubes of a 128-bit v;
// below 2^128 and 2^86 for a 256-bit one): halving, exact.
template <class T>
T floor_root(T v, int k, T high) {
  T low = 0;  // low^k <= v < high^k
  while (high - low > 1) {
    const T mid = low + (high - low) / 2;
    T power = mid;
    for (int i = 1; i < k; ++i) power *= mid;
    (power <= v ? low : high) = mid;
  }
  return low;
}

// A slice of the columns in the middle of the arc, centred on half the last
// column of the hull walk, d / 2 with d = floor(sqrt(n / 2)), and 10^6
// n^(1/6) columns wide. The hull has about n^(1/3) vertices over some
// n^(1/2) columns, so each slice holds about the same number of them
// (some 6 x 10^5), and the times should be the same at every bound: the
// cost of a vertex, and 1/n^(1/3) of a whole count's time, whatever n.
template <uint128 (*count)(uint128, uint128, uint128) noexcept>
void run_slice(benchmark::State& state, uint128 n) {
  const uint128 centre = floor_root<uint128>((n - 1) / 2, 2, uint128{1} << 64) / 2;
  const uint128 width =
      1'000'000 * floor_root<uint128>(floor_root<uint128>(n, 2, uint128{1} << 64), 3, 1 << 22);
  const uint128 begin = centre - width / 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(count(n, begin, begin + width));
  }
}

void run_wide_slice(benchmark::State& state, uint128 n) {
  run_slice<lattice::count_quarter_disc_columns_wide>(state, n);
}

// The same slice by the reference walk, which recounts a certificate's
// slices: its cost beside the fast walk's, row for row.
void run_reference_slice(benchmark::State& state, uint128 n) {
  run_slice<lattice::count_quarter_disc_columns_reference>(state, n);
}

// The same slice past 2^128, where the walk's columns and rows are 128-bit
// and its squares 256-bit; beside the 128-bit rows, the ratio of the two is
// what the wider arithmetic costs a vertex.
template <lattice::uint256 (*count)(lattice::uint256, lattice::uint256, lattice::uint256) noexcept>
void run_slice_256(benchmark::State& state, lattice::uint256 n) {
  using lattice::uint256;
  const uint256 two_128 = uint256{1, 0};
  const uint256 centre = floor_root<uint256>((n - 1) / 2, 2, two_128) / 2;
  const uint256 width =
      floor_root<uint256>(floor_root<uint256>(n, 2, two_128), 3, uint256{1} << 86U) * 1'000'000;
  const uint256 begin = centre - width / 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(count(n, begin, begin + width));
  }
}

void run_wide_slice_256(benchmark::State& state, lattice::uint256 n) {
  run_slice_256<lattice::count_quarter_disc_columns_wide>(state, n);
}

void run_reference_slice_256(benchmark::State& state, lattice::uint256 n) {
  run_slice_256<lattice::count_quarter_disc_columns_reference>(state, n);
}

// The count by divisors, once a run from 10^24 on (10^27 takes minutes),
// with its steps as counters: the terms summed one by one, the hull
// vertices, the points tested against a hyperbola, and the time per step
// (a term or a vertex); and vs_hull, its time over that of one call of the
// hull walk on the same bound made right after it (the wide row of the same
// bound runs minutes apart, when the machine may be busier or not).
void run_divisors(benchmark::State& state, uint128 n) {
  lattice::detail::divisor_steps steps;
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(lattice::count_quarter_disc_points_by_divisors(n));
  }
  const std::chrono::duration<double> divisors = clock::now() - started;
  const auto hull_started = clock::now();
  benchmark::DoNotOptimize(lattice::count_quarter_disc_points_wide(n));
  const std::chrono::duration<double> hull = clock::now() - hull_started;
  state.counters["vs_hull"] =
      divisors.count() / static_cast<double>(state.iterations()) / hull.count();
  // The same sum again, counted this time (the count itself counts nothing).
  const uint128 m = n - 1;
  const uint128 s = floor_root(m, 2, uint128{1} << 64);
  (void)lattice::detail::divisor_terms(n, 1, s + 1, lattice::detail::divisor_hull_from(m), &steps,
                                       lattice::detail::fastest_divisor_walk());
  const auto count_steps = static_cast<double>(steps.direct_terms + steps.hull_vertices);
  state.counters["terms"] = static_cast<double>(steps.direct_terms);
  state.counters["vertices"] = static_cast<double>(steps.hull_vertices);
  state.counters["tests"] = static_cast<double>(steps.point_tests);
  state.counters["per_step"] = benchmark::Counter(
      count_steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
    if (k % 3 == 0) {
      auto* row = benchmark::RegisterBenchmark(("divisors/1e" + std::to_string(k)).c_str(),
                                               run_divisors, wide);
      row->Unit(benchmark::kMillisecond);
      if (k >= 24) row->Iterations(1);
    }
  }
  // Slices of as many hull vertices each, up to the top of the range.
  std::vector<std::pair<std::string, uint128>> bounds;
  for (int k = 28; k <= 36; ++k) {
    wide *= 10;
    if (k % 3 == 0) bounds.emplace_back("1e" + std::to_string(k), wide);
  }
  bounds.emplace_back("2^128-1", ~uint128{0});
  for (const auto& [label, bound] : bounds) {
    benchmark::RegisterBenchmark(("wide_slice/" + label).c_str(), run_wide_slice, bound)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reference_slice/" + label).c_str(), run_reference_slice, bound)
        ->Unit(benchmark::kMillisecond);
  }
  // Past 2^128: 10^39, the next power of ten, then on to the top of the
  // 256-bit range, where the cost of a vertex should no longer change.
  std::vector<std::pair<std::string, lattice::uint256>> wider;
  lattice::uint256 power = 1;
  for (int k = 1; k <= 60; ++k) {
    power *= 10;
    if (k == 39 || k == 50 || k == 60) wider.emplace_back("1e" + std::to_string(k), power);
  }
  wider.emplace_back("2^256-1", ~lattice::uint256{});
  for (const auto& [label, bound] : wider) {
    benchmark::RegisterBenchmark(("wide_slice/" + label).c_str(), run_wide_slice_256, bound)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reference_slice/" + label).c_str(), run_reference_slice_256,
                                 bound)
        ->Unit(benchmark::kMillisecond);
  }
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
