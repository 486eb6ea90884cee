/* GP's functions on the C interface: latticequarter(n) = Q(n),
 * latticedisc(x) = N(x), the closed whole disc, and latticehyperbola(x) =
 * D(x), the divisor problem's, on t_INT, for every bound 0 <= n < 2^256.
 * lattice_counter.gp loads them into GP with install().
 *
 * Ctrl-C and alarm() end a count as they end GP's own: PARI's handler
 * jumps back to the prompt from inside the count, which holds no memory,
 * lock or state of its own, so nothing is left behind.
 *
 * Written against libpari but not linked with it: GP itself holds the PARI
 * library and exports it (Debian's gp has it built in), and a second copy
 * loaded beside it would keep a stack of its own. */
#include <pari/pari.h>

#include <lattice/lattice_counter.h>

/* Errors are GP's own, raised before the count: a type error for anything
 * but an integer, a domain error for one out of range. The C interface
 * checks the digits again; a fault it still finds is a bug, reported as
 * one rather than a wrong count. */
enum which { which_quarter, which_disc, which_hyperbola };

static GEN count(GEN bound, enum which which, const char *name) {
  pari_sp av = avma;
  char out[LATTICE_COUNTER_BUFFER_SIZE];
  const char *digits;
  int status;
  if (typ(bound) != t_INT) pari_err_TYPE(name, bound);
  if (signe(bound) < 0) pari_err_DOMAIN(name, "argument", "<", gen_0, bound);
  if (expi(bound) >= 256) pari_err_DOMAIN(name, "argument", ">=", strtoGENstr("2^256"), bound);
  digits = itostr(bound);
  switch (which) {
    case which_disc:
      status = lattice_counter_count_disc(digits, 1, out, sizeof out);
      break;
    case which_hyperbola:
      status = lattice_counter_count_hyperbola(digits, out, sizeof out);
      break;
    default:
      status = lattice_counter_count(digits, out, sizeof out);
      break;
  }
  if (status != LATTICE_COUNTER_OK) pari_err_BUG(lattice_counter_strerror(status));
  set_avma(av);
  return strtoi(out);
}

/* The module is built with hidden visibility: these, which GP installs,
 * are all it shows. */
#define LATTICE_COUNTER_GP_EXPORT __attribute__((visibility("default")))

LATTICE_COUNTER_GP_EXPORT GEN lattice_counter_gp_quarter(GEN n);
LATTICE_COUNTER_GP_EXPORT GEN lattice_counter_gp_disc(GEN x);
LATTICE_COUNTER_GP_EXPORT GEN lattice_counter_gp_hyperbola(GEN x);

GEN lattice_counter_gp_quarter(GEN n) { return count(n, which_quarter, "latticequarter"); }

GEN lattice_counter_gp_disc(GEN x) { return count(x, which_disc, "latticedisc"); }

GEN lattice_counter_gp_hyperbola(GEN x) { return count(x, which_hyperbola, "latticehyperbola"); }
