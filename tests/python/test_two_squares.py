"""r2(n) from Python and from the command: against the points counted on
each circle, past 2**64 from known primes, its refusals, and Ctrl-C in the
middle of the slowest factor search."""

import math
import signal
import subprocess
import sys
import time

import pytest

import lattice_counter
from children import default_interrupt, run_command as run

# Primes 1 mod 4 near 2**63 and 2**64 (PARI/GP's isprime): their product is
# the slowest kind of n to factor.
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


@pytest.mark.slow
def test_ctrl_c_ends_the_slowest_search():
    child = subprocess.Popen(
        [sys.executable, "-m", "lattice_counter", "--r2", str(P63 * P64)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=default_interrupt,
    )
    time.sleep(1)  # in the search, which takes minutes
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 130
    assert time.monotonic() - sent < 10
    assert out == "" and len(err.splitlines()) == 1
