#include "divisor_sieve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace lattice::detail {
namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;
__extension__ using u128 = unsigned __int128;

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

// x^-1 modulo 2^64 for odd x: each Newton step doubles the bits that are right.
u64 inverse_of(u64 x) {
  u64 y = x;  // right to 3 bits, as x x = 1 modulo 8
  for (int step = 0; step < 5; ++step) y *= 2 - x * y;
  return y;
}

// m / p, where p divides m: m p^-1 modulo 2^64 is the quotient, and it is
// below 2^64 / p exactly when p divides m, which is when the product with p
// does not pass 2^64.
bool divides(u64 m, u64 inverse, u64 p) {
  const u64 quotient = m * inverse;
  return ((u128{quotient} * p) >> 64U) == 0;
}

}  // namespace

divisor_sieve::divisor_sieve(u64 begin, u64 end)
    : end_(end), first_(begin), left_(segment_size), counts_(segment_size) {
  const std::vector<u64> primes = odd_primes(floor_sqrt(end - 1));
  std::size_t i = 0;
  for (; i < primes.size() && primes[i] < segment_size; ++i) {
    const u64 p = primes[i];
    const u64 inverse = inverse_of(p);
    u32 exponent = 1;
    for (u64 q = p; q < segment_size && q < end; q *= p, ++exponent) {
      const auto shift = static_cast<u32>(std::countr_zero(exponent));
      const auto odd_inverse = static_cast<u32>(inverse_of(exponent >> shift));
      powers_.push_back({inverse, (q - begin % q) % q, static_cast<u32>(q), exponent, shift,
                         odd_inverse, q * p >= segment_size || q * p >= end});
    }
  }
  // A large prime's next multiple is at most p <= sqrt(end) ahead, so no
  // prime waits more than that many segments ahead: the ring needs one
  // bucket more, and is a power of two, so that its index is a mask.
  std::size_t ring = 2;
  while (ring < (primes.empty() ? 0 : primes.back()) / segment_size + 2) ring *= 2;
  buckets_.resize(ring);
  for (; i < primes.size(); ++i) {
    const u64 p = primes[i];
    const u64 offset = (p - begin % p) % p;
    if (offset >= end - begin) continue;
    push(buckets_[(offset >> segment_bits) & (ring - 1)],
         {inverse_of(p), static_cast<u32>(p), static_cast<u32>(offset & (segment_size - 1))});
  }
}

u64 divisor_sieve::state_bytes() const {
  u64 bytes = powers_.capacity() * sizeof(power);
  bytes += pool_.size() * chunk_size * sizeof(large) + free_chunks_.capacity() * sizeof(void*);
  for (const bucket& b : buckets_) bytes += b.chunks.capacity() * sizeof(void*);
  return bytes;
}

void divisor_sieve::new_chunk(bucket& into) {
  if (free_chunks_.empty()) {
    pool_.push_back(std::make_unique<large[]>(chunk_size));  // NOLINT(modernize-avoid-c-arrays)
    free_chunks_.push_back(pool_.back().get());
  }
  into.chunks.push_back(free_chunks_.back());
  free_chunks_.pop_back();
  into.write = into.chunks.back();
  into.write_end = into.write + chunk_size;
}

// What is left of the n at k is a multiple of p, d's factor for p so far
// e = odd 2^shift: p's whole power out of it.
inline void divisor_sieve::strike_all(u64 inverse, u64 p, u32 exponent, u32 shift, u32 odd_inverse,
                                      u64 k) {
  u64 left = left_[k] * inverse;
  u32 factor = exponent + 1;
  while (divides(left, inverse, p)) {
    left *= inverse;
    ++factor;
  }
  left_[k] = left;
  counts_[k] = ((counts_[k] >> shift) * odd_inverse) * factor;
}

bool divisor_sieve::next(segment& out) {
  if (first_ >= end_) return false;
  const u64 size = std::min(segment_size, end_ - first_);
  std::uint64_t* const left = left_.data();
  std::uint32_t* const counts = counts_.data();
  // The twos: n = 2^z m with m odd.
  for (u64 k = 0; k < size; ++k) {
    const u64 n = first_ + k;
    const int zeros = std::countr_zero(n);
    left[k] = n >> static_cast<unsigned>(zeros);
    counts[k] = static_cast<u32>(zeros) + 1;
  }
  for (power& q : powers_) {
    u64 k = q.next;
    const u64 step = q.step;
    const u64 inverse = q.inverse;
    if (q.highest) {
      const u64 p = q.exponent == 1 ? step : inverse_of(inverse);
      for (; k < size; k += step) strike_all(inverse, p, q.exponent, q.shift, q.odd_inverse, k);
    } else if (q.exponent == 1) {
      for (; k < size; k += step) {
        left[k] *= inverse;
        counts[k] <<= 1U;
      }
    } else {
      // d's factor for p from e to e + 1: counts / e, exact, times e + 1.
      const u32 shift = q.shift;
      const u32 odd_inverse = q.odd_inverse;
      const u32 factor = q.exponent + 1;
      for (; k < size; k += step) {
        left[k] *= inverse;
        counts[k] = ((counts[k] >> shift) * odd_inverse) * factor;
      }
    }
    q.next = k - size;
  }
  // Its chunks go back to the pool once it is all read.
  const std::size_t mask = buckets_.size() - 1;
  bucket& current = buckets_[bucket_];
  for (large* const chunk : current.chunks) {
    const large* const chunk_end =
        chunk == current.chunks.back() ? current.write : chunk + chunk_size;
    for (const large* entry = chunk; entry != chunk_end; ++entry) {
      const u64 k = entry->offset;
      if (k >= size) continue;  // past the window's end
      strike_all(entry->inverse, entry->prime, 1, 0, 1, k);
      const u64 next = k + entry->prime;
      push(buckets_[(bucket_ + (next >> segment_bits)) & mask],
           {entry->inverse, entry->prime, static_cast<u32>(next & (segment_size - 1))});
    }
  }
  free_chunks_.insert(free_chunks_.end(), current.chunks.begin(), current.chunks.end());
  current.chunks.clear();
  current.write = nullptr;
  current.write_end = nullptr;
  bucket_ = (bucket_ + 1) & mask;
  // What is left is 1 or a prime above sqrt(end).
  for (u64 k = 0; k < size; ++k) counts[k] <<= left[k] != 1 ? 1U : 0U;
  out = {first_, counts, size};
  first_ += size;
  return true;
}

}  // namespace lattice::detail
