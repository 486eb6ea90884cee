"""r2(n) from Python and from the command: against the points counted on
each circle, past 2**64 from known primes, its refusals, and the stop flag
and Ctrl-C in the middle of a factor search of the worst kind."""

import math
import signal
import subprocess
import sys
import time

import pytest

import lattice_counter
from lattice_counter import _core
from children import default_interrupt, run_command as run

# Primes 1 mod 4 near 2**63 and 2**64 (PARI/GP's isprime): their product is
# the slowest kind of n to factor, some tenths of a second.
P63 = 9223372036854775549
P64 = 18446744073709550593
MERSENNE_127 = 2**127 - 1  # prime, 3 mod 4


def naive_r2(n):
    return sum(1 for a in range(-math.isqrt(n), math.isqrt(n) + 1)
               for b in (math.isqrt(n - a * a),) if a * a + b * b == n for _ in {b, -b})


def test_matches_the_points_on_each_circle():
    assert [lattice_counter.r2(n) for n in range(2000)] == [naive_r2(n) for n in range(2000)]


@pytest.mark.parametrize(
    "n, want",
    [
        (P64, 8),
        (5**40 * 2**30, 164),
        (MERSENNE_127, 0),
        ((2**61 - 1) ** 2 * 13, 8),  # a prime 3 mod 4 squared adds no way
        (2**128 - 1, 0),
        (1099511640173 * P64, 16),
        (P63 * P64, 16),
    ],
)
def test_past_2_to_the_64_from_the_factors(n, want):
    assert lattice_counter.r2(n) == want


@pytest.mark.parametrize(
    "n, error",
    [(True, TypeError), (1.0, TypeError), ("5", TypeError), (None, TypeError),
     (-1, ValueError), (2**128, ValueError)],
)
def test_refuses_what_is_no_integer_in_range(n, error):
    with pytest.raises(error, match=r"r2\(\) takes"):
        lattice_counter.r2(n)


@pytest.mark.parametrize(
    "arguments, status, out",
    [
        (["--r2", "25"], 0, "12\n"),
        (["--r2", "0"], 0, "1\n"),
        (["--r2", "2^127 - 1"], 0, "0\n"),
        (["--r2", "-1"], 2, ""),
        (["--r2", "2**128"], 2, ""),
        (["--r2", "five"], 2, ""),
        (["--r2", "5", "7"], 2, ""),
        (["--r2", "5", "--disc"], 2, ""),
        (["--r2", "5", "-j", "2"], 2, ""),
        (["--r2", "5", "--scan", "10"], 2, ""),
    ],
)
def test_command(arguments, status, out):
    done = run(*arguments)
    assert (done.returncode, done.stdout) == (status, out)
    assert len(done.stderr.splitlines()) == (0 if status == 0 else 1)


def test_a_stop_set_beforehand_ends_the_search():
    stop = _core.Stop()
    stop.set()
    assert _core.count_two_squares(P63 * P64, stop) is None
    assert _core.count_two_squares(P63 * P64, _core.Stop()) == 16


# Searches of the worst kind, one after the other: Ctrl-C comes in one.
SEARCHES = f"""
import lattice_counter
print("searching", flush=True)
while True:
    lattice_counter.r2({P63 * P64} + 0)
    lattice_counter.r2(9227875636482146377 * 18445618173802708897)
"""


@pytest.mark.slow
def test_ctrl_c_ends_a_search():
    child = subprocess.Popen([sys.executable, "-c", SEARCHES], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=default_interrupt)
    assert child.stdout.readline() == "searching\n"
    time.sleep(0.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=30)
    # Python ends on an uncaught KeyboardInterrupt by the signal itself.
    assert child.returncode == -signal.SIGINT and "KeyboardInterrupt" in err
    assert time.monotonic() - sent < 5
