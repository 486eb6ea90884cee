// d(n), the number of divisors, for every n of a window, a segment at a time.
//
// d is multiplicative: d(n) = prod (e + 1) over the prime powers p^e that
// exactly divide n. Every prime factor of an n below the window's end but
// one is at most sqrt(end), so a segmented sieve of the primes up to
// sqrt(end) finds all of them: each prime, where it meets a multiple n of
// itself, divides it out of what is left of n as many times as it goes
// (an exact division, a multiply by its inverse modulo 2^64) and multiplies
// d by the exponent plus one. What is left at the end is 1 or one prime
// above sqrt(end), which doubles d. Twos are a count of trailing zeros, no
// sieve at all.
//
// The primes below a segment's length step through each segment from their
// next multiple; the larger ones meet a segment at most once, so each waits
// in the bucket of the segment that its next multiple falls in, as a
// segmented sieve keeps its large primes. That state, the prime, its inverse,
// its bound and its next multiple (32 bytes) for each prime up to sqrt(end),
// is the one memory that grows with the range; a segment's own arrays
// (twelve bytes an n, 384 KB) stay in the processor's second-level cache. The work is sum 1/p over
// the odd primes p <= sqrt(end) a number, about 2.4 steps near 10^12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lattice::detail {

class divisor_sieve {
 public:
  // A segment: counts[k] = d(first + k) for k < size.
  struct segment {
    std::uint64_t first;
    const std::uint32_t* counts;
    std::uint64_t size;
  };

  static constexpr unsigned segment_bits = 15;
  static constexpr std::uint64_t segment_size = std::uint64_t{1} << segment_bits;

  // The window [begin, end), 0 < begin < end <= 2^62.
  divisor_sieve(std::uint64_t begin, std::uint64_t end);

  // The next segment of the window, in order; false once it is all given.
  bool next(segment& out);

  // The bytes that the primes' state holds, for the docs and benchmarks.
  [[nodiscard]] std::uint64_t state_bytes() const;

 private:
  // A power q = p^e of a small prime: its multiples' next offset past the
  // segment, and e / 2^shift = odd, odd_inverse its inverse modulo 2^32.
  struct power {
    std::uint64_t inverse;  // p^-1 modulo 2^64
    std::uint64_t next;
    std::uint32_t step;  // q
    std::uint32_t exponent;
    std::uint32_t shift;
    std::uint32_t odd_inverse;
    bool highest;  // the highest power of p below segment_size
  };
  // A large prime in its bucket.
  struct large {
    std::uint64_t inverse;
    std::uint32_t prime;
    std::uint32_t offset;  // of its next multiple in the bucket's segment
  };
  void strike_all(std::uint64_t inverse, std::uint64_t p, std::uint32_t exponent,
                  std::uint32_t shift, std::uint32_t odd_inverse, std::uint64_t k);

  std::uint64_t end_;
  std::uint64_t first_;  // of the next segment
  // The powers of the odd primes below segment_size, each prime's in order.
  std::vector<power> powers_;
  // Ring of buckets of the larger primes up to sqrt(end - 1), one for each
  // segment from the current one on. Each bucket in turn is the next
  // segment's and holds a tenth or more of all the primes, so a bucket of
  // its own room would hold that much for each segment ahead: the buckets
  // are lists of chunks from one pool instead, given back once read.
  // Each chunk is an allocation of its own, so that none moves as others
  // are made.
  static constexpr std::size_t chunk_size = 1024;
  struct bucket {
    std::vector<large*> chunks;
    large* write = nullptr;  // the next entry's place in the last chunk
    large* write_end = nullptr;
  };
  void push(bucket& into, const large& entry) {
    if (into.write == into.write_end) new_chunk(into);
    *into.write++ = entry;
  }
  void new_chunk(bucket& into);
  std::vector<std::unique_ptr<large[]>> pool_;  // NOLINT(modernize-avoid-c-arrays): chunks
  std::vector<large*> free_chunks_;
  std::vector<bucket> buckets_;
  std::uint64_t bucket_ = 0;         // the current segment's bucket
  std::vector<std::uint64_t> left_;  // what is left of each n of the segment
  std::vector<std::uint32_t> counts_;
};

}  // namespace lattice::detail
