// r2(n) by its factors: the time of n whose second largest prime factor
// has 20, 30, 40 and 50 bits (the rho search up to some 2^34, the curves
// past it), and of the worst kind, two primes near 2^64; and a run of
// consecutive n near 2^100, most of which trial division and the test mod 4
// settle.
#include <benchmark/benchmark.h>

#include <lattice/two_squares.hpp>

#include <array>
#include <cstddef>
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

// The worst kind, two primes 1 mod 4 near 2^63 and 2^64, eight of them in
// turn: the curves' time varies with their luck.
void two_near_2p64(benchmark::State& state) {
  const std::array<uint128, 8> products{{
      uint128{9227875636482146377U} * 18445618173802708897U,
      uint128{9232379236109516821U} * 18444492273895866337U,
      uint128{9236882835736887421U} * 18443366373989023717U,
      uint128{9241386435364257817U} * 18442240474082181061U,
      uint128{9245890034991628309U} * 18441114574175338453U,
      uint128{9250393634618998801U} * 18439988674268495773U,
      uint128{9254897234246369281U} * 18438862774361653189U,
      uint128{9259400833873739837U} * 18437736874454810569U,
  }};
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lattice::count_two_squares(products[next]));
    next = (next + 1) % products.size();
  }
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
BENCHMARK_CAPTURE(semiprime, p63_times_p64, uint128{p63} * p64)->Unit(benchmark::kMillisecond);
BENCHMARK(two_near_2p64)->Unit(benchmark::kMillisecond)->Iterations(64);
BENCHMARK(consecutive)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
