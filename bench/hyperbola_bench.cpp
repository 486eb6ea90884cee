// The hyperbola count D(x) on one thread at 10^21 .. 10^30, with its steps as
// counters (columns summed one by one, hull vertices, points tested, and the
// time of a step), the circle's wide count at the same x beside it, and at
// 10^24 a plain hull walk written here: the Stern-Brocot search started
// afresh from the column's own bounds at every vertex, with no stack of
// flat bounds, over the same columns and with the same first columns
// summed one by one; and slices of as many columns below and past 2^128.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <lattice/hyperbola.hpp>
#include <lattice/quarter_disc.hpp>
#include "hyperbola_parts.hpp"
#include "stop_check.hpp"

namespace {

using lattice::uint128;
using lattice::uint256;
using u64 = std::uint64_t;

// a b > c for a < 2^64 and b, c < 2^128, exactly.
bool product_exceeds(u64 a, uint128 b, uint128 c) {
  const uint128 low = uint128{a} * static_cast<u64>(b);
  const uint128 high = uint128{a} * static_cast<u64>(b >> 64);
  if ((high >> 64) != 0) return true;
  const uint128 shifted = high << 64;
  const uint128 product = low + shifted;
  return product < shifted || product > c;
}

// G(first) + ... + G(last) modulo 2^128 by the plain walk, for 2 <= first <
// last <= sqrt(x), x < 2^128; the vertices go to *vertices.
uint128 plain_walk(uint128 x, u64 first, u64 last, u64& vertices) {
  u64 u = first;
  uint128 w = x / first + 1;  // the lowest point above the hyperbola in column u
  uint128 sum = w - 1;
  const auto above = [&](u64 p, uint128 q) {
    return p <= last - u && q < w && product_exceeds(u + p, w - q, x);
  };
  while (u < last) {
    ++vertices;
    // (1, t) leads above and (1, t + 1) under: t rows to the next column.
    const uint128 t = w - (x / (u + 1) + 1);
    u64 fp = 1;
    uint128 fq = t;
    u64 sp = 1;
    uint128 sq = t + 1;
    for (;;) {
      const u64 mp = fp + sp;
      const uint128 mq = fq + sq;
      if (mp > last - u || mq >= w) break;
      if (above(mp, mq)) {
        // flat + j steep for the last j that leads above (an interval from
        // j = 0 on): doubling, then halving.
        const auto leads_above = [&](u64 j) {
          return j * sp <= last - u && above(fp + j * sp, fq + j * sq);
        };
        u64 j = 1;
        u64 high = 2;
        while (leads_above(high)) {
          j = high;
          high *= 2;
        }
        while (high - j > 1) {
          const u64 mid = j + (high - j) / 2;
          (leads_above(mid) ? j : high) = mid;
        }
        fp += j * sp;
        fq += j * sq;
      } else {
        // Along flat from the mediant x y no longer rises: no direction
        // between them leads above (b u >= a w; a w <= u w <= x < 2^128).
        const u64 pu = u + mp;
        const uint128 pw = w - mq;
        const uint256 rise = uint256::product(pu, fq);
        if (rise.high() != 0 || !product_exceeds(fp, pw, rise.low())) break;
        sp = mp;
        sq = mq;
      }
    }
    // The steps along flat that stay above: doubling, then halving.
    u64 k = 1;
    u64 high = 2;
    while (high * fp <= last - u && above(high * fp, high * fq)) {
      k = high;
      high *= 2;
    }
    while (high - k > 1) {
      const u64 mid = k + (high - k) / 2;
      (mid * fp <= last - u && above(mid * fp, mid * fq) ? k : high) = mid;
    }
    const uint128 steps_below = uint128{k} * (k - 1) / 2;
    const uint128 under =
        fp % 2 == 1 ? uint128{(fp - 1) / 2} * (fq - 1) : uint128{fp - 1} * ((fq - 1) / 2);
    const u64 columns = k * fp;  // within the columns: < 2^64
    sum += uint128{columns} * (w - 1) - steps_below * fp * fq - uint128{k} * (under + fq);
    u += columns;
    w -= k * fq;
  }
  return sum;
}

uint128 power_of_ten(int n) {
  uint128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

uint128 root(uint128 v) {
  uint128 low = 0;
  uint128 high = uint128{1} << 64;
  while (high - low > 1) {
    const uint128 mid = low + (high - low) / 2;
    (mid * mid <= v ? low : high) = mid;
  }
  return low;
}

void hyperbola(benchmark::State& state, uint128 x) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(lattice::count_hyperbola(x));
  }
  lattice::detail::divisor_steps steps;
  lattice::detail::stop_check never(nullptr);
  (void)lattice::detail::hyperbola::columns(
      x, 1, root(x) + 1, lattice::detail::hyperbola::hull_from(x), &steps, never);
  state.counters["terms"] = static_cast<double>(steps.direct_terms);
  state.counters["vertices"] = static_cast<double>(steps.hull_vertices);
  state.counters["tests"] = static_cast<double>(steps.point_tests);
  state.counters["per_vertex"] = benchmark::Counter(
      static_cast<double>(steps.hull_vertices),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void circle(benchmark::State& state, uint128 x) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(lattice::count_quarter_disc_points_wide(x));
  }
}

// The plain walk over the same columns as the count's, and vs_count, its
// time over that of the library's count of the same slice made right after.
void plain(benchmark::State& state, uint128 x) {
  using clock = std::chrono::steady_clock;
  const uint128 s = root(x);
  const auto first = static_cast<u64>(lattice::detail::hyperbola::hull_from(x));
  u64 vertices = 0;
  uint128 walked = 0;
  const auto started = clock::now();
  for (auto _ : state) {
    vertices = 0;
    lattice::detail::stop_check never(nullptr);
    walked =
        static_cast<uint128>(
            lattice::detail::hyperbola::columns(x, 1, first, ~uint128{0}, nullptr, never).low) +
        plain_walk(x, first, static_cast<u64>(s), vertices);
    benchmark::DoNotOptimize(walked);
  }
  const std::chrono::duration<double> plain_time = clock::now() - started;
  const auto count_started = clock::now();
  const lattice::point_count counted = lattice::count_hyperbola_columns(x, 1, s + 1);
  const std::chrono::duration<double> count_time = clock::now() - count_started;
  if (static_cast<uint128>(counted.low) != walked) state.SkipWithError("the plain walk differs");
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["count_vs_plain"] =
      count_time.count() / (plain_time.count() / static_cast<double>(state.iterations()));
}

// A slice of 2^20 columns from where the walk takes over, 4 x^(1/3), a
// vertex every column or two there: the time of one of its hull vertices,
// below 2^128 the walk under the hyperbola itself, past it the walk in
// frames.
void slice(benchmark::State& state, uint256 x) {
  const uint256 begin = lattice::detail::hyperbola::hull_from(x);
  const uint256 end = begin + (uint256{1} << 20U);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(lattice::count_hyperbola_columns(x, begin, end));
  }
  lattice::detail::divisor_steps steps;
  lattice::detail::stop_check never(nullptr);
  (void)lattice::detail::hyperbola::columns(x, begin, end, 0, &steps, never);
  state.counters["vertices"] = static_cast<double>(steps.hull_vertices);
  state.counters["per_vertex"] = benchmark::Counter(
      static_cast<double>(steps.hull_vertices),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  for (int n = 21; n <= 30; n += 3) {
    const uint128 x = power_of_ten(n);
    const std::string label = "1e" + std::to_string(n);
    auto* row = benchmark::RegisterBenchmark(("hyperbola/" + label).c_str(), hyperbola, x);
    row->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark(("circle/" + label).c_str(), circle, x)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    if (n <= 24) {
      benchmark::RegisterBenchmark(("plain_walk/" + label).c_str(), plain, x)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  const uint256 e30 = power_of_ten(30);
  benchmark::RegisterBenchmark("hyperbola_slice/1e30", slice, e30)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("hyperbola_slice/2^128+1", slice, (uint256{1} << 128U) + 1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("hyperbola_slice/2^256-1", slice, ~uint256{0})
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
