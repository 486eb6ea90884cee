/* The count from C, and from any language that calls C: the shared library
 * liblattice_counter.so (pkg-config lattice_counter_c, CMake target
 * lattice_counter::lattice_c).
 *
 * Q(n) is the number of points (a, b) with whole numbers a >= 0 and b >= 0
 * and a^2 + b^2 < n; the whole disc counts every (a, b) of Z^2, within a
 * strict bound (a^2 + b^2 < x) or a closed one (a^2 + b^2 <= x, the circle
 * problem's N(x)). D(x), the divisor problem's, counts the points (a, b)
 * with a, b >= 1 and a b <= x under the hyperbola. Every bound below 2^256
 * is counted exactly, in about n^(1/3) steps: 10^24 in seconds, 10^30 in
 * minutes, 2^128 in a day of one core. Bounds and counts of any size are
 * decimal strings; the _u64 and _u128 forms take and give fixed-width
 * integers where they fit. The _stoppable forms take a flag that ends the
 * count from another thread or a signal handler.
 *
 * Every function returns 0 or one of the codes below, and on a fault writes
 * nothing, to out or to any other output. All of them are thread-safe: they
 * keep no state between calls, allocate nothing and start no threads. None
 * throws; from C++ they are noexcept. C99 and C++. */
#ifndef LATTICE_LATTICE_COUNTER_H
#define LATTICE_LATTICE_COUNTER_H

/* C's own headers, which C++ has too: this one is C's. */
#include <stddef.h> /* NOLINT(modernize-deprecated-headers) */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers) */

/* The library is built with its symbols hidden but these. */
#if defined(__GNUC__)
#define LATTICE_COUNTER_API __attribute__((visibility("default")))
#else
#define LATTICE_COUNTER_API
#endif

#ifdef __cplusplus
#define LATTICE_COUNTER_NOEXCEPT noexcept
extern "C" {
#else
#define LATTICE_COUNTER_NOEXCEPT
#endif

/* What the functions return. */
enum {
  LATTICE_COUNTER_OK = 0,
  /* The bound is not a decimal number: empty, or a character other than the
   * digits 0 to 9 (a sign, a space, a letter, "0x10", "1.5"). Leading zeros
   * are digits like any other. */
  LATTICE_COUNTER_ERROR_NOT_A_NUMBER = 1,
  /* The bound is 2^256 or more. */
  LATTICE_COUNTER_ERROR_OUT_OF_RANGE = 2,
  /* out_size cannot hold the count's digits and the terminating NUL. Where
   * the bound alone shows that it cannot (every count is at least 3/4 of its
   * bound), this comes at once, before the count. */
  LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL = 3,
  /* A pointer argument is NULL. */
  LATTICE_COUNTER_ERROR_NULL_POINTER = 4,
  /* A _stoppable count found its flag set, before it began or on the way:
   * it gave up, and wrote nothing. */
  LATTICE_COUNTER_STOPPED = 5
};

/* A buffer of this many bytes holds every count with its NUL: the largest,
 * D(2^256 - 1), has 80 digits (the circle's counts have 78 at most, and a
 * buffer of 79, this size before the hyperbola came, still holds them). */
/* NOLINTNEXTLINE(cppcoreguidelines-macro-usage): C has no constexpr */
#define LATTICE_COUNTER_BUFFER_SIZE 81

/* Q(n) for n, a string of decimal digits below 2^256, written to out as
 * decimal digits and a NUL. */
LATTICE_COUNTER_API int lattice_counter_count(const char *n, char *out,
                                              size_t out_size) LATTICE_COUNTER_NOEXCEPT;

/* The whole disc within the bound x (decimal digits, below 2^256): strict
 * (a^2 + b^2 < x) where closed is 0, closed (a^2 + b^2 <= x) otherwise. */
LATTICE_COUNTER_API int lattice_counter_count_disc(const char *x, int closed, char *out,
                                                   size_t out_size) LATTICE_COUNTER_NOEXCEPT;

/* D(x) for x, a string of decimal digits below 2^256: the points (a, b)
 * with a, b >= 1 and a b <= x, the sum of floor(x / k) over 1 <= k <= x
 * (OEIS A006218). It passes 2^256 near the top: every D(x) is at least x. */
LATTICE_COUNTER_API int lattice_counter_count_hyperbola(const char *x, char *out,
                                                        size_t out_size) LATTICE_COUNTER_NOEXCEPT;

/* A flag that stops the counts given it: set from any thread, or from a
 * signal handler (a Ctrl-C that ends a count of hours). C99 has neither
 * atomics nor threads, and a volatile sig_atomic_t that one thread sets
 * while another reads it is a data race; so the flag is the library's own,
 * a lock-free atomic in the caller's storage, made and set through the
 * functions below alone. Its bytes are not the caller's to read or write,
 * and it allocates nothing, so it may live anywhere (static, automatic or
 * in a struct of the caller's). */
/* NOLINTNEXTLINE(modernize-use-using): C has no using */
typedef struct lattice_counter_stop {
  uint64_t library_private; /* never read or written but by the library */
} lattice_counter_stop;

/* Makes *stop a flag that is not set: before any count takes it, and again
 * to use it once more (while no count has it). */
LATTICE_COUNTER_API int lattice_counter_stop_init(lattice_counter_stop *stop)
    LATTICE_COUNTER_NOEXCEPT;

/* Sets *stop: each count that has it gives up within a few milliseconds and
 * returns LATTICE_COUNTER_STOPPED, and so does each count given it later,
 * until lattice_counter_stop_init clears it. Safe from any thread and from
 * a signal handler (one lock-free atomic store, and nothing else). */
LATTICE_COUNTER_API int lattice_counter_stop_set(lattice_counter_stop *stop)
    LATTICE_COUNTER_NOEXCEPT;

/* lattice_counter_count, lattice_counter_count_disc and
 * lattice_counter_count_hyperbola, with a flag (made by
 * lattice_counter_stop_init) that may stop them: the arguments are checked
 * first, then a flag already set stops the count before it begins, and one
 * set while it runs stops it within milliseconds, with
 * LATTICE_COUNTER_STOPPED and nothing written. A count that ends before the
 * flag is next looked at is written as usual. A NULL stop never stops it. */
LATTICE_COUNTER_API int lattice_counter_count_stoppable(const char *n, char *out, size_t out_size,
                                                        const lattice_counter_stop *stop)
    LATTICE_COUNTER_NOEXCEPT;
LATTICE_COUNTER_API int lattice_counter_count_disc_stoppable(
    const char *x, int closed, char *out, size_t out_size,
    const lattice_counter_stop *stop) LATTICE_COUNTER_NOEXCEPT;
LATTICE_COUNTER_API int lattice_counter_count_hyperbola_stoppable(
    const char *x, char *out, size_t out_size,
    const lattice_counter_stop *stop) LATTICE_COUNTER_NOEXCEPT;

/* Q(n) for a 64-bit n. The count of a bound below 2^64 is below 2^64 too
 * (about pi n / 4), and that of a bound below 2^128 below 2^128, so the
 * fixed-width forms fail only on a NULL pointer. */
LATTICE_COUNTER_API int lattice_counter_count_u64(uint64_t n,
                                                  uint64_t *count) LATTICE_COUNTER_NOEXCEPT;

/* Q(n) for n = n_high * 2^64 + n_low, any 128-bit value, as two 64-bit
 * halves: count_high * 2^64 + count_low. */
LATTICE_COUNTER_API int lattice_counter_count_u128(uint64_t n_high, uint64_t n_low,
                                                   uint64_t *count_high,
                                                   uint64_t *count_low) LATTICE_COUNTER_NOEXCEPT;

/* The whole disc within a 64-bit bound x, strict or closed as for
 * lattice_counter_count_disc, as two 64-bit halves (it passes 2^64 from
 * about x = 2^62 on). */
LATTICE_COUNTER_API int lattice_counter_count_disc_u64(
    uint64_t x, int closed, uint64_t *count_high, uint64_t *count_low) LATTICE_COUNTER_NOEXCEPT;

/* A sentence, without a line feed, for each code above; "unknown error
 * code" for any other. The strings are constant and live as long as the
 * library. */
LATTICE_COUNTER_API const char *lattice_counter_strerror(int code) LATTICE_COUNTER_NOEXCEPT;

/* The library's version, as "major.minor.patch". */
LATTICE_COUNTER_API const char *lattice_counter_version(void) LATTICE_COUNTER_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* LATTICE_LATTICE_COUNTER_H */
