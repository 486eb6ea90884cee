// The scan of the divisor problem's error term: nanoseconds an n on one
// thread near 10^9, 10^12 and 10^13, and the same windows on eight threads
// at once (each thread its own window, as the package spreads them), whose
// items per second against one thread's give the speed-up; and the sieve of
// d(n) alone over the same windows, with the bytes its primes hold at the
// end (state_bytes), the memory that grows with the range.
#include <benchmark/benchmark.h>

#include <lattice/divisor_scan.hpp>

#include <cstdint>
#include <string>

#include "divisor_sieve.hpp"

namespace {

using u64 = std::uint64_t;

// One window of `length` n from `first`, then the next, so that threads do
// not scan the same numbers.
void scan_window(benchmark::State& state) {
  const auto first = static_cast<u64>(state.range(0));
  const auto length = static_cast<u64>(state.range(1));
  u64 begin = first + static_cast<u64>(state.thread_index()) * length;
  for (auto _ : state) {
    lattice::scan_summary out;
    const lattice::scan_status status =
        lattice::scan_divisor_error_term(begin, begin + length, out);
    if (status != lattice::scan_status::ok) state.SkipWithError("the window failed");
    benchmark::DoNotOptimize(out.total);
    begin += static_cast<u64>(state.threads()) * length;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

void sieve_window(benchmark::State& state) {
  const auto first = static_cast<u64>(state.range(0));
  const auto length = static_cast<u64>(state.range(1));
  u64 bytes = 0;
  for (auto _ : state) {
    lattice::detail::divisor_sieve sieve(first, first + length);
    lattice::detail::divisor_sieve::segment segment{};
    std::uint64_t sum = 0;
    while (sieve.next(segment)) sum += segment.counts[0];
    benchmark::DoNotOptimize(sum);
    bytes = sieve.state_bytes();
  }
  state.counters["state_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

void add(const std::string& label, u64 first, u64 length) {
  // As in scan_bench.cpp: the static analyzer takes the registry's
  // benchmark for a leak, so the registration is left out of its view.
#ifndef __clang_analyzer__
  benchmark::RegisterBenchmark(("divisor_scan/" + label).c_str(), scan_window)
      ->Args({static_cast<std::int64_t>(first), static_cast<std::int64_t>(length)})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Threads(1)
      ->Threads(8);
  benchmark::RegisterBenchmark(("divisor_sieve/" + label).c_str(), sieve_window)
      ->Args({static_cast<std::int64_t>(first), static_cast<std::int64_t>(length)})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
#else
  (void)label;
  (void)first;
  (void)length;
  (void)scan_window;
  (void)sieve_window;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Windows long enough that the primes' set-up and the two hull counts are
  // a small part of each.
  add("1e9", 1'000'000'000, u64{1} << 26);
  add("1e12", 1'000'000'000'000, u64{1} << 28);
  add("1e13", 10'000'000'000'000, u64{1} << 28);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
