// r2(n) by its factors: the time of n whose second largest prime factor
// has 20, 30, 40 and 50 bits (the rho search's sqrt(p) steps, on 64-bit and
// on 128-bit Montgomery arithmetic), and of the worst case, two primes near
// 2^64, run once (about a minute); and a run of consecutive n near 2^100,
// most of which trial division and the test mod 4 settle.
#include <benchmark/benchmark.h>

#include <lattice/two_squares.hpp>

#include <cstdint>

namespace {

using lattice::uint128;
using u64 = std::uint64_t;

// Primes 1 mod 4 (checked by PARI/GP's isprime), so that every n below
// needs its whole factorisation.
constexpr u64 p20 = 1048589;
constexpr u64 p30 = 1073741833;
constexpr u64 p40 = 1099511640173;
constexpr u64 p50 = 1125899906842769;
constexpr u64 p63 = 9223372036854775549U;
constexpr u64 p64 = 18446744073709550593U;

void semiprime(benchmark::State& state, uint128 n) {
  for (auto _ : state) benchmark::DoNotOptimize(lattice::count_two_squares(n));
}

void consecutive(benchmark::State& state) {
  uint128 n = uint128{1} << 100U;
  for (auto _ : state) benchmark::DoNotOptimize(lattice::count_two_squares(n++));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(semiprime, p20_times_p64, uint128{p20} * p64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(semiprime, p30_times_p64, uint128{p30} * p64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(semiprime, p40_times_p64, uint128{p40} * p64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(semiprime, p50_times_p64, uint128{p50} * p64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(semiprime, p63_times_p64, uint128{p63} * p64)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(consecutive)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
