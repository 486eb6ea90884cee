/* The C interface as a C99 program sees it, through the shared library:
 * counts against known ones and a naive count, every fault's code with
 * nothing written, buffers of exactly the size and one byte short, the
 * fixed-width forms, four threads counting at once, and counts stopped by
 * a thread and by a signal handler. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <lattice/lattice_counter.h>

static int failures = 0;

static void fail(const char *what, const char *input, const char *detail) {
  fprintf(stderr, "FAIL %s(%s): %s\n", what, input, detail);
  ++failures;
}

/* 2^256 - 1, the largest bound, and 2^256, the first too large. */
static const char top[] =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";
static const char past_top[] =
    "115792089237316195423570985008687907853269984665640564039457584007913129639936";

/* Q(n) from the published table and from the 128-bit count's tests; the
 * last needs a hull walk of some thousands of vertices. */
struct known {
  const char *n;
  const char *q;
};
static const struct known known_counts[] = {
    {"0", "0"},
    {"1", "1"},
    {"2", "3"},
    {"10", "11"},
    {"0000010", "11"}, /* leading zeros are digits */
    {"1000000000000", "785399162393"},
    {"18446744073709551617", "14488038920449089332"}, /* 2^64 + 1 */
    {"1000000000000000000000", "785398163429070934313"},
};

/* D(x) from OEIS A057494, past 2^64 from 10^18 on. */
static const struct known known_hyperbola[] = {
    {"0", "0"},
    {"1", "1"},
    {"10", "27"},
    {"10000000000000", "300880375389757"},
    {"1000000000000000000", "41600963003695964400"},
    {"10000000000000000000", "439035480966899467508"},
};

/* D(x) by its columns, for small bounds. */
static uint64_t naive_hyperbola(uint64_t x) {
  uint64_t count = 0, k;
  for (k = 1; k <= x; ++k) count += x / k;
  return count;
}

/* The same by rows, for small bounds: Q(n), or the whole disc strict or
 * closed. */
static uint64_t naive(uint64_t x, int disc, int closed) {
  uint64_t count = 0;
  int64_t a, b, r = 0;
  while ((uint64_t)(r * r) <= x) ++r;
  for (a = -r; a <= r; ++a) {
    for (b = -r; b <= r; ++b) {
      const uint64_t square = (uint64_t)(a * a + b * b);
      if (!disc && (a < 0 || b < 0)) continue;
      if (square < x || (closed && square == x)) ++count;
    }
  }
  return count;
}

static void check_known_counts(void) {
  size_t i;
  for (i = 0; i < sizeof known_hyperbola / sizeof known_hyperbola[0]; ++i) {
    char out[LATTICE_COUNTER_BUFFER_SIZE];
    const int status = lattice_counter_count_hyperbola(known_hyperbola[i].n, out, sizeof out);
    if (status != LATTICE_COUNTER_OK || strcmp(out, known_hyperbola[i].q) != 0) {
      fail("lattice_counter_count_hyperbola", known_hyperbola[i].n,
           status != LATTICE_COUNTER_OK ? lattice_counter_strerror(status) : out);
    }
  }
  for (i = 0; i < sizeof known_counts / sizeof known_counts[0]; ++i) {
    char out[LATTICE_COUNTER_BUFFER_SIZE];
    const int status = lattice_counter_count(known_counts[i].n, out, sizeof out);
    if (status != LATTICE_COUNTER_OK) {
      fail("lattice_counter_count", known_counts[i].n, lattice_counter_strerror(status));
    } else if (strcmp(out, known_counts[i].q) != 0) {
      fail("lattice_counter_count", known_counts[i].n, out);
    }
  }
}

/* Every bound to 2000, each form against the naive count: the decimal and
 * the fixed-width ones, the quadrant and the disc, strict and closed (the
 * closed bound at x is the strict one at x + 1, and the disc 4 quadrants),
 * and the hyperbola. */
static void check_small_bounds(void) {
  uint64_t x;
  for (x = 0; x <= 2000; ++x) {
    char text[32], out[LATTICE_COUNTER_BUFFER_SIZE], want[32];
    uint64_t q = 0, high = 1, low = 0;
    int closed;
    snprintf(text, sizeof text, "%llu", (unsigned long long)x);
    snprintf(want, sizeof want, "%llu", (unsigned long long)naive_hyperbola(x));
    if (lattice_counter_count_hyperbola(text, out, sizeof out) != 0 || strcmp(out, want) != 0) {
      fail("lattice_counter_count_hyperbola", text, out);
    }
    snprintf(want, sizeof want, "%llu", (unsigned long long)naive(x, 0, 0));
    if (lattice_counter_count(text, out, sizeof out) != 0 || strcmp(out, want) != 0) {
      fail("lattice_counter_count", text, out);
    }
    if (lattice_counter_count_u64(x, &q) != 0 || q != naive(x, 0, 0)) {
      fail("lattice_counter_count_u64", text, "a wrong count");
    }
    if (lattice_counter_count_u128(0, x, &high, &low) != 0 || high != 0 || low != naive(x, 0, 0)) {
      fail("lattice_counter_count_u128", text, "a wrong count");
    }
    for (closed = 0; closed <= 1; ++closed) {
      const uint64_t disc = naive(x, 1, closed);
      snprintf(want, sizeof want, "%llu", (unsigned long long)disc);
      if (lattice_counter_count_disc(text, closed, out, sizeof out) != 0 ||
          strcmp(out, want) != 0) {
        fail(closed ? "lattice_counter_count_disc, closed" : "lattice_counter_count_disc", text,
             out);
      }
      high = 1;
      if (lattice_counter_count_disc_u64(x, closed, &high, &low) != 0 || high != 0 || low != disc) {
        fail("lattice_counter_count_disc_u64", text, "a wrong count");
      }
    }
  }
  /* Any nonzero int is a closed bound, as C's truth is. */
  {
    char out[LATTICE_COUNTER_BUFFER_SIZE];
    if (lattice_counter_count_disc("25", -7, out, sizeof out) != 0 || strcmp(out, "81") != 0) {
      fail("lattice_counter_count_disc, closed = -7", "25", out);
    }
  }
}

/* high * 2^64 + low in decimal: long division by 10 on 32-bit pieces. */
static void decimal_128(uint64_t high, uint64_t low, char *out) {
  uint64_t pieces[4];
  char digits[40];
  size_t length = 0, i;
  int more;
  pieces[0] = high >> 32;
  pieces[1] = high & 0xFFFFFFFFU;
  pieces[2] = low >> 32;
  pieces[3] = low & 0xFFFFFFFFU;
  do {
    uint64_t rest = 0;
    more = 0;
    for (i = 0; i < 4; ++i) {
      const uint64_t dividend = (rest << 32) | pieces[i];
      pieces[i] = dividend / 10;
      rest = dividend % 10;
      more = more || pieces[i] != 0;
    }
    digits[length++] = (char)('0' + rest);
  } while (more);
  for (i = 0; i < length; ++i) out[i] = digits[length - 1 - i];
  out[length] = '\0';
}

/* The fixed-width forms past what the naive count reaches, against the
 * decimal form and known counts: 2^64 + 1, 2^65 (2^64 + 10529333764672859648),
 * the largest 64-bit bound, and the disc there, past 2^64 (its high half 3). */
static void check_fixed_width(void) {
  static const struct {
    uint64_t n_high, n_low;
    const char *n;
  } wide[] = {{1, 1, "18446744073709551617"},
              {2, 0, "36893488147419103232"},
              {0, UINT64_MAX, "18446744073709551615"}};
  uint64_t q = 0, high = 0, low = 0;
  char got[LATTICE_COUNTER_BUFFER_SIZE], want[LATTICE_COUNTER_BUFFER_SIZE];
  size_t i;
  int closed;
  for (i = 0; i < sizeof wide / sizeof wide[0]; ++i) {
    if (lattice_counter_count_u128(wide[i].n_high, wide[i].n_low, &high, &low) != 0 ||
        lattice_counter_count(wide[i].n, want, sizeof want) != 0) {
      fail("lattice_counter_count_u128", wide[i].n, "an error");
      continue;
    }
    decimal_128(high, low, got);
    if (strcmp(got, want) != 0) fail("lattice_counter_count_u128", wide[i].n, got);
  }
  if (lattice_counter_count_u128(2, 0, &high, &low) != 0 || high != 1 ||
      low != UINT64_C(10529333764672859648)) {
    fail("lattice_counter_count_u128", "2^65", "a wrong count");
  }
  if (lattice_counter_count_u64(UINT64_MAX, &q) != 0 ||
      lattice_counter_count("18446744073709551615", want, sizeof want) != 0) {
    fail("lattice_counter_count_u64", "2^64 - 1", "an error");
  } else {
    decimal_128(0, q, got);
    if (strcmp(got, want) != 0) fail("lattice_counter_count_u64", "2^64 - 1", got);
  }
  for (closed = 0; closed <= 1; ++closed) {
    if (lattice_counter_count_disc_u64(UINT64_MAX, closed, &high, &low) != 0 ||
        lattice_counter_count_disc("18446744073709551615", closed, want, sizeof want) != 0) {
      fail("lattice_counter_count_disc_u64", "2^64 - 1", "an error");
      continue;
    }
    decimal_128(high, low, got);
    if (high != 3 || strcmp(got, want) != 0) {
      fail("lattice_counter_count_disc_u64", "2^64 - 1", got);
    }
  }
}

/* One call that must fail with the code want and leave out as it was. */
static void check_fault(const char *what, int status, int want, const char *input, const char *out,
                        size_t out_size) {
  size_t i;
  if (status != want) {
    char detail[160];
    snprintf(detail, sizeof detail, "returned %d (%s), want %d (%s)", status,
             lattice_counter_strerror(status), want, lattice_counter_strerror(want));
    fail(what, input, detail);
  }
  for (i = 0; i < out_size; ++i) {
    if (out[i] != '#') {
      fail(what, input, "wrote to out on a fault");
      return;
    }
  }
}

/* Every fault's code, each with a buffer full of '#' that must stay so.
 * The bounds at the top of the range are refused for want of room, which
 * the bound alone shows (every count is at least 3/4 of it), before any
 * count: that they get that far shows them in range, and no test walks a
 * bound near 2^256. */
static void check_faults(void) {
  static const struct {
    const char *text;
    int want;
  } bounds[] = {
      {"", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"-1", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"+1", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {" 1", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"1 ", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"1\n", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"ten", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"0x10", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"1.5", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {"1e3", LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      /* Too large and not a number: not a number. */
      {"1157920892373161954235709850086879078532699846656405640394575840079131296399360x",
       LATTICE_COUNTER_ERROR_NOT_A_NUMBER},
      {past_top, LATTICE_COUNTER_ERROR_OUT_OF_RANGE},
      {"231584178474632390847141970017375815706539969331281128078915168015826259279872",
       LATTICE_COUNTER_ERROR_OUT_OF_RANGE}, /* 2^257 */
      {"1000000000000000000000000000000000000000000000000000000000000000000000000000000",
       LATTICE_COUNTER_ERROR_OUT_OF_RANGE}, /* 10^78 */
      {top, LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL},
      {"00000000000000000000115792089237316195423570985008687907853269984665640564039457584007913"
       "129639935",
       LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL}, /* 2^256 - 1 after zeros */
  };
  size_t i;
  char out[16];
  for (i = 0; i < sizeof bounds / sizeof bounds[0]; ++i) {
    memset(out, '#', sizeof out);
    check_fault("lattice_counter_count", lattice_counter_count(bounds[i].text, out, sizeof out),
                bounds[i].want, bounds[i].text, out, sizeof out);
    memset(out, '#', sizeof out);
    check_fault("lattice_counter_count_disc",
                lattice_counter_count_disc(bounds[i].text, 0, out, sizeof out), bounds[i].want,
                bounds[i].text, out, sizeof out);
    memset(out, '#', sizeof out);
    check_fault("lattice_counter_count_disc, closed",
                lattice_counter_count_disc(bounds[i].text, 1, out, sizeof out), bounds[i].want,
                bounds[i].text, out, sizeof out);
    memset(out, '#', sizeof out);
    check_fault("lattice_counter_count_hyperbola",
                lattice_counter_count_hyperbola(bounds[i].text, out, sizeof out), bounds[i].want,
                bounds[i].text, out, sizeof out);
  }
  {
    /* The largest buffer a count near 2^256 can be refused on at once: 77
     * bytes, against the 77 digits of 3/4 of 2^256 - 1 and the NUL. */
    char wide[LATTICE_COUNTER_BUFFER_SIZE];
    memset(wide, '#', sizeof wide);
    check_fault("lattice_counter_count", lattice_counter_count(top, wide, 77),
                LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL, "2^256 - 1, 77 bytes", wide, sizeof wide);
    /* D(x) is at least x: 78 bytes are too few for the 78 digits of 2^256 - 1. */
    check_fault("lattice_counter_count_hyperbola", lattice_counter_count_hyperbola(top, wide, 78),
                LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL, "2^256 - 1, 78 bytes", wide, sizeof wide);
  }
  memset(out, '#', sizeof out);
  check_fault("lattice_counter_count", lattice_counter_count(NULL, out, sizeof out),
              LATTICE_COUNTER_ERROR_NULL_POINTER, "NULL", out, sizeof out);
  check_fault("lattice_counter_count", lattice_counter_count("10", NULL, 16),
              LATTICE_COUNTER_ERROR_NULL_POINTER, "10, out NULL", out, 0);
  check_fault("lattice_counter_count_disc", lattice_counter_count_disc(NULL, 1, out, sizeof out),
              LATTICE_COUNTER_ERROR_NULL_POINTER, "NULL", out, sizeof out);
  check_fault("lattice_counter_count_disc", lattice_counter_count_disc("10", 1, NULL, 16),
              LATTICE_COUNTER_ERROR_NULL_POINTER, "10, out NULL", out, 0);
  check_fault("lattice_counter_count_hyperbola",
              lattice_counter_count_hyperbola(NULL, out, sizeof out),
              LATTICE_COUNTER_ERROR_NULL_POINTER, "NULL", out, sizeof out);
  check_fault("lattice_counter_count_hyperbola", lattice_counter_count_hyperbola("10", NULL, 16),
              LATTICE_COUNTER_ERROR_NULL_POINTER, "10, out NULL", out, 0);
  if (lattice_counter_stop_init(NULL) != LATTICE_COUNTER_ERROR_NULL_POINTER ||
      lattice_counter_stop_set(NULL) != LATTICE_COUNTER_ERROR_NULL_POINTER) {
    fail("lattice_counter_stop_init, lattice_counter_stop_set", "NULL",
         "not LATTICE_COUNTER_ERROR_NULL_POINTER");
  }
  {
    uint64_t half = 0;
    if (lattice_counter_count_u64(10, NULL) != LATTICE_COUNTER_ERROR_NULL_POINTER ||
        lattice_counter_count_u128(0, 10, NULL, &half) != LATTICE_COUNTER_ERROR_NULL_POINTER ||
        lattice_counter_count_u128(0, 10, &half, NULL) != LATTICE_COUNTER_ERROR_NULL_POINTER ||
        lattice_counter_count_disc_u64(10, 0, NULL, &half) != LATTICE_COUNTER_ERROR_NULL_POINTER ||
        lattice_counter_count_disc_u64(10, 0, &half, NULL) != LATTICE_COUNTER_ERROR_NULL_POINTER ||
        half != 0) {
      fail("the fixed-width forms", "NULL", "not LATTICE_COUNTER_ERROR_NULL_POINTER");
    }
  }
}

/* Buffers of exactly the count's size, and one byte short: Q(10) = 11 is
 * refused only after the count (3/4 of 10 has one digit), Q(10^12) =
 * 785399162393 at once (3/4 of 10^12 has twelve), and no buffer at all. */
static void check_buffer_sizes(void) {
  static const struct known rows[] = {{"10", "11"}, {"1000000000000", "785399162393"}};
  size_t i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const size_t exact = strlen(rows[i].q) + 1;
    char out[LATTICE_COUNTER_BUFFER_SIZE + 1];
    memset(out, '#', sizeof out);
    if (lattice_counter_count(rows[i].n, out, exact) != LATTICE_COUNTER_OK ||
        strcmp(out, rows[i].q) != 0 || out[exact] != '#') {
      fail("lattice_counter_count, a buffer of the exact size", rows[i].n, out);
    }
    memset(out, '#', sizeof out);
    check_fault("lattice_counter_count, one byte short",
                lattice_counter_count(rows[i].n, out, exact - 1),
                LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL, rows[i].n, out, sizeof out);
    check_fault("lattice_counter_count, no room at all", lattice_counter_count(rows[i].n, out, 0),
                LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL, rows[i].n, out, sizeof out);
  }
  {
    /* The disc of 10, closed: 37 points, two digits. */
    char out[4];
    memset(out, '#', sizeof out);
    check_fault("lattice_counter_count_disc, one byte short",
                lattice_counter_count_disc("10", 1, out, 2), LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL,
                "10", out, sizeof out);
    if (lattice_counter_count_disc("10", 1, out, 3) != 0 || strcmp(out, "37") != 0) {
      fail("lattice_counter_count_disc, a buffer of the exact size", "10", out);
    }
  }
}

/* Each code has a sentence of its own; any other number one for all. */
static void check_strerror_and_version(void) {
  static const int codes[] = {LATTICE_COUNTER_OK,
                              LATTICE_COUNTER_ERROR_NOT_A_NUMBER,
                              LATTICE_COUNTER_ERROR_OUT_OF_RANGE,
                              LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL,
                              LATTICE_COUNTER_ERROR_NULL_POINTER,
                              LATTICE_COUNTER_STOPPED};
  const size_t count = sizeof codes / sizeof codes[0];
  const char *unknown = lattice_counter_strerror(-1);
  size_t i, j;
  if (unknown == NULL || strcmp(unknown, lattice_counter_strerror(99)) != 0) {
    fail("lattice_counter_strerror", "-1, 99", "not the same sentence");
  }
  for (i = 0; i < count; ++i) {
    const char *text = lattice_counter_strerror(codes[i]);
    if (text == NULL || text[0] == '\0' || strcmp(text, unknown) == 0) {
      fail("lattice_counter_strerror", "a known code", "no sentence of its own");
    }
    for (j = 0; j < i; ++j) {
      if (codes[i] == codes[j] || strcmp(text, lattice_counter_strerror(codes[j])) == 0) {
        fail("lattice_counter_strerror", text, "two codes alike");
      }
    }
  }
  if (strcmp(lattice_counter_version(), LATTICE_COUNTER_EXPECTED_VERSION) != 0) {
    fail("lattice_counter_version", "", lattice_counter_version());
  }
}

/* Four threads, each counting the known table five times over, and the
 * naive bounds of its own, at once: no state is shared between calls. */
struct thread_result {
  int index;
  int wrong;
};

static void *count_in_thread(void *argument) {
  struct thread_result *result = (struct thread_result *)argument;
  int round;
  for (round = 0; round < 5; ++round) {
    size_t i;
    for (i = 0; i < sizeof known_counts / sizeof known_counts[0]; ++i) {
      char out[LATTICE_COUNTER_BUFFER_SIZE];
      if (lattice_counter_count(known_counts[i].n, out, sizeof out) != 0 ||
          strcmp(out, known_counts[i].q) != 0) {
        ++result->wrong;
      }
    }
    {
      const uint64_t x = (uint64_t)(result->index * 100 + round);
      char text[24], out[LATTICE_COUNTER_BUFFER_SIZE], want[24];
      snprintf(text, sizeof text, "%llu", (unsigned long long)x);
      snprintf(want, sizeof want, "%llu", (unsigned long long)naive(x, 1, 1));
      if (lattice_counter_count_disc(text, 1, out, sizeof out) != 0 || strcmp(out, want) != 0) {
        ++result->wrong;
      }
    }
  }
  return NULL;
}

static void check_threads(void) {
  pthread_t threads[4];
  struct thread_result results[4];
  int i;
  for (i = 0; i < 4; ++i) {
    results[i].index = i;
    results[i].wrong = 0;
    if (pthread_create(&threads[i], NULL, count_in_thread, &results[i]) != 0) {
      fail("pthread_create", "", "no thread");
      return;
    }
  }
  for (i = 0; i < 4; ++i) {
    pthread_join(threads[i], NULL);
    if (results[i].wrong != 0) fail("four threads at once", "", "a wrong count in a thread");
  }
}

/* Counts that take hours (Q(10^36), N(10^36), D(10^36)), each stopped by
 * its flag: set before the call, set by a thread while it runs, and set by
 * a signal handler that a thread's signal starts. Each must come back
 * LATTICE_COUNTER_STOPPED, with out as it was, within seconds; and a clear
 * flag, or none, leaves a short count as it is. */
static const char long_bound[] = "1000000000000000000000000000000000000";
static lattice_counter_stop shared_stop;

enum { by_thread, by_signal };
struct stopper {
  int how;
  pthread_t target;
};

static void set_on_signal(int signal_number) {
  (void)signal_number;
  lattice_counter_stop_set(&shared_stop);
}

static void *stop_later(void *argument) {
  const struct stopper *stopper = (const struct stopper *)argument;
  const struct timespec pause = {0, 50 * 1000 * 1000};
  nanosleep(&pause, NULL);
  if (stopper->how == by_thread) {
    lattice_counter_stop_set(&shared_stop);
  } else {
    pthread_kill(stopper->target, SIGUSR1);
  }
  return NULL;
}

static double seconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* Which long count: 0 the quadrant, 1 the closed disc, 2 the hyperbola. */
static int count_long(int which, char *out, size_t out_size, const lattice_counter_stop *stop) {
  switch (which) {
    case 0:
      return lattice_counter_count_stoppable(long_bound, out, out_size, stop);
    case 1:
      return lattice_counter_count_disc_stoppable(long_bound, 1, out, out_size, stop);
    default:
      return lattice_counter_count_hyperbola_stoppable(long_bound, out, out_size, stop);
  }
}

static void check_stoppable(void) {
  static const char *const names[] = {"lattice_counter_count_stoppable",
                                      "lattice_counter_count_disc_stoppable",
                                      "lattice_counter_count_hyperbola_stoppable"};
  struct sigaction action;
  int which, how;
  char out[LATTICE_COUNTER_BUFFER_SIZE];
  memset(&action, 0, sizeof action);
  action.sa_handler = set_on_signal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, NULL) != 0) {
    fail("sigaction", "SIGUSR1", "no handler");
    return;
  }
  for (which = 0; which < 3; ++which) {
    lattice_counter_stop clear;
    /* Set before the call: stopped at once, before the count. */
    lattice_counter_stop_init(&shared_stop);
    lattice_counter_stop_set(&shared_stop);
    memset(out, '#', sizeof out);
    check_fault(names[which], count_long(which, out, sizeof out, &shared_stop),
                LATTICE_COUNTER_STOPPED, "a flag set before", out, sizeof out);
    /* The arguments come first: a bad bound is a bad bound. */
    check_fault(
        names[which],
        which == 0 ? lattice_counter_count_stoppable("1e3", out, sizeof out, &shared_stop)
        : which == 1
            ? lattice_counter_count_disc_stoppable("1e3", 0, out, sizeof out, &shared_stop)
            : lattice_counter_count_hyperbola_stoppable("1e3", out, sizeof out, &shared_stop),
        LATTICE_COUNTER_ERROR_NOT_A_NUMBER, "1e3, a flag set", out, sizeof out);
    /* Cleared again, or none at all: the count of 10 as the plain call's. */
    lattice_counter_stop_init(&clear);
    {
      const char *want = which == 0 ? "11" : which == 1 ? "37" : "27";
      char got[LATTICE_COUNTER_BUFFER_SIZE];
      int status;
      status = which == 0 ? lattice_counter_count_stoppable("10", got, sizeof got, &clear)
               : which == 1
                   ? lattice_counter_count_disc_stoppable("10", 1, got, sizeof got, &clear)
                   : lattice_counter_count_hyperbola_stoppable("10", got, sizeof got, &clear);
      if (status != LATTICE_COUNTER_OK || strcmp(got, want) != 0) {
        fail(names[which], "10, a clear flag",
             status != 0 ? lattice_counter_strerror(status) : got);
      }
      status = which == 0 ? lattice_counter_count_stoppable("10", got, sizeof got, NULL)
               : which == 1
                   ? lattice_counter_count_disc_stoppable("10", 1, got, sizeof got, NULL)
                   : lattice_counter_count_hyperbola_stoppable("10", got, sizeof got, NULL);
      if (status != LATTICE_COUNTER_OK || strcmp(got, want) != 0) {
        fail(names[which], "10, no flag", status != 0 ? lattice_counter_strerror(status) : got);
      }
    }
    /* Set while the count runs, by a thread and by a signal handler. */
    for (how = by_thread; how <= by_signal; ++how) {
      struct stopper stopper;
      pthread_t thread;
      struct timespec start;
      double took;
      stopper.how = how;
      stopper.target = pthread_self();
      lattice_counter_stop_init(&shared_stop);
      memset(out, '#', sizeof out);
      clock_gettime(CLOCK_MONOTONIC, &start);
      if (pthread_create(&thread, NULL, stop_later, &stopper) != 0) {
        fail("pthread_create", "", "no thread");
        return;
      }
      check_fault(names[which], count_long(which, out, sizeof out, &shared_stop),
                  LATTICE_COUNTER_STOPPED,
                  how == by_thread ? "10^36, stopped by a thread" : "10^36, stopped by a signal",
                  out, sizeof out);
      took = seconds_since(&start);
      pthread_join(thread, NULL);
      if (took > 10.0) fail(names[which], "10^36", "took more than 10 s to stop");
    }
  }
  action.sa_handler = SIG_DFL;
  sigaction(SIGUSR1, &action, NULL);
}

int main(void) {
  check_known_counts();
  check_small_bounds();
  check_fixed_width();
  check_faults();
  check_buffer_sizes();
  check_strerror_and_version();
  check_threads();
  check_stoppable();
  if (failures != 0) {
    fprintf(stderr, "%d failures\n", failures);
    return 1;
  }
  return 0;
}
