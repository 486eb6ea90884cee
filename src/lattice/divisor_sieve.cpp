#include "divisor_sieve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace lattice::detail {
namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

// The largest r with r^2 <= m, for m < 2^62: a double guess, corrected.
u64 floor_sqrt(u64 m) {
  auto r = static_cast<u64>(std::sqrt(static_cast<double>(m)));
  while (r * r > m) --r;
  while ((r + 1) * (r + 1) <= m) ++r;
  return r;
}

// The odd primes up to `last`, by a sieve of the odd numbers alone.
std::vector<u64> odd_primes(u64 last) {
  std::vector<u64> primes;
  if (last < 3) return primes;
  std::vector<unsigned char> composite((last - 1) / 2, 0);  // composite[i]: 2 i + 3
  for (u64 i = 0; i < composite.size(); ++i) {
    if (composite[i] != 0) continue;
    const u64 p = 2 * i + 3;
    primes.push_back(p);
    for (u64 m = p * p; m <= last; m += 2 * p) composite[(m - 3) / 2] = 1;
  }
  return primes;
}

// p^-1 modulo 2^64 for odd p: each Newton step doubles the bits that are right.
u64 inverse_of(u64 p) {
  u64 x = p;  // right to 3 bits, as p p = 1 modulo 8
  for (int step = 0; step < 5; ++step) x *= 2 - p * x;
  return x;
}

}  // namespace

divisor_sieve::divisor_sieve(u64 begin, u64 end)
    : end_(end), first_(begin), left_(segment_size), counts_(segment_size) {
  const std::vector<u64> primes = odd_primes(floor_sqrt(end - 1));
  primes_.reserve(primes.size());
  for (const u64 p : primes) primes_.push_back({inverse_of(p), ~u64{0} / p, p});
  small_ = static_cast<u32>(
      std::lower_bound(primes.begin(), primes.end(), segment_size) - primes.begin());
  small_next_.reserve(small_);
  for (u32 i = 0; i < small_; ++i) {
    const u64 p = primes_[i].value;
    small_next_.push_back((p - begin % p) % p);
  }
  // A large prime's next multiple is at most p <= sqrt(end) ahead, so no
  // prime waits more than that many segments ahead: the ring needs one
  // bucket more, and is a power of two, so that its index is a mask.
  std::size_t ring = 2;
  while (ring < (primes.empty() ? 0 : primes.back()) / segment_size + 2) ring *= 2;
  buckets_.resize(ring);
  for (u64 i = small_; i < primes_.size(); ++i) {
    const u64 p = primes_[i].value;
    const u64 offset = (p - begin % p) % p;
    if (offset >= end - begin) continue;
    buckets_[(offset >> segment_bits) & (ring - 1)].push_back(
        (i << 32U) | (offset & (segment_size - 1)));
  }
}

u64 divisor_sieve::state_bytes() const {
  u64 bytes = primes_.capacity() * sizeof(prime) + small_next_.capacity() * sizeof(u64);
  for (const std::vector<u64>& bucket : buckets_) bytes += bucket.capacity() * sizeof(u64);
  return bytes;
}

// What is left of the n at k is a multiple of p: p's whole power out of it.
inline void divisor_sieve::strike(const prime& p, u64 k) {
  u64 left = left_[k] * p.inverse;
  u32 factor = 2;
  while (left * p.inverse <= p.bound) {
    left *= p.inverse;
    ++factor;
  }
  left_[k] = left;
  counts_[k] *= factor;
}

bool divisor_sieve::next(segment& out) {
  if (first_ >= end_) return false;
  const u64 size = std::min(segment_size, end_ - first_);
  // The twos: n = 2^z m with m odd.
  for (u64 k = 0; k < size; ++k) {
    const u64 n = first_ + k;
    const int zeros = std::countr_zero(n);
    left_[k] = n >> static_cast<unsigned>(zeros);
    counts_[k] = static_cast<u32>(zeros) + 1;
  }
  for (u32 i = 0; i < small_; ++i) {
    const prime& p = primes_[i];
    u64 k = small_next_[i];
    for (; k < size; k += p.value) strike(p, k);
    small_next_[i] = k - size;
  }
  const std::size_t mask = buckets_.size() - 1;
  std::vector<u64>& bucket = buckets_[bucket_];
  for (const u64 entry : bucket) {
    const u64 k = entry & (segment_size - 1);
    if (k >= size) continue;  // past the window's end
    const u64 index = entry >> 32U;
    const prime& p = primes_[index];
    strike(p, k);
    const u64 next = k + p.value;
    buckets_[(bucket_ + (next >> segment_bits)) & mask].push_back(
        (index << 32U) | (next & (segment_size - 1)));
  }
  bucket.clear();
  bucket_ = (bucket_ + 1) & mask;
  // What is left is 1 or a prime above sqrt(end).
  for (u64 k = 0; k < size; ++k) counts_[k] <<= left_[k] != 1 ? 1U : 0U;
  out = {first_, counts_.data(), size};
  first_ += size;
  return true;
}

}  // namespace lattice::detail
