"""Ctrl-C in the middle of a count: KeyboardInterrupt within about a second,
at any bound, in a process of its own, from count() on one thread or many
and from count_columns(); and the command ended by each of its signals."""

import signal
import subprocess
import sys
import time

import pytest

import lattice_counter
from children import default_interrupt

# Every test here waits for a count to be well under way before it signals
# it: the file is slow as a whole, so that the default run has no empty
# entry for it that shows as skipped.
pytestmark = pytest.mark.slow

Q_10_28 = 7853981633974583096142135127

# A stopped count ends within about a second, most of it spent letting go
# of the plans of slices (a million of them each at 2**256 - 1); this
# allows ten, for a machine that runs other tests beside (on two cores with
# four tests at once that second took five). A walk that did not look at
# its stop flag would take years.
ENDS_WITHIN = 10

COUNT = """
import math, sys, time
import lattice_counter
n, jobs, method = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
if jobs:
    from lattice_counter import _plan
    _plan.slices(n)  # the plan is made before the signal comes
print("counting", flush=True)
try:
    if jobs:
        lattice_counter.count(n, jobs=jobs, method=method)
    else:
        lattice_counter.count_columns(n, 0, math.isqrt(n // 2))
except KeyboardInterrupt:
    print("interrupted", flush=True)
    raise
"""

# (n, jobs, method): jobs=0 is one call of count_columns over every column
# to the diagonal. Past about 10**41 one slice holds billions of vertices;
# near 2**128 a slice by divisors takes a minute.
INTERRUPTED = [(10**28, 1, "hull"), (2**128 - 1, 1, "hull"), (10**60, 1, "hull"),
               (2**200, 4, "hull"), (2**256 - 1, 1, "hull"), (2**256 - 1, 4, "hull"),
               (10**60, 0, "hull"), (2**256 - 1, 0, "hull"), (2**128 - 1, 1, "divisors"),
               (2**128 - 1, 2, "divisors")]


@pytest.mark.parametrize("n, jobs, method", INTERRUPTED)
def test_interrupt_within_a_second(n, jobs, method):
    child = subprocess.Popen(
        [sys.executable, "-c", COUNT, str(n), str(jobs), method],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=default_interrupt,
    )
    try:
        assert child.stdout.readline() == "counting\n"
        time.sleep(2)
        child.send_signal(signal.SIGINT)
        signalled = time.monotonic()
        out, err = child.communicate(timeout=30)
        ended = time.monotonic() - signalled
    finally:
        child.kill()
        child.wait()
    assert out == "interrupted\n"
    assert "KeyboardInterrupt" in err
    assert ended < ENDS_WITHIN, f"ended {ended:.1f} s after the signal"


# Each signal once, and each bound: the walk a signal stops does not depend
# on which signal it was.
@pytest.mark.parametrize("number, n", [(signal.SIGINT, "10**60"), (signal.SIGTERM, "2**256 - 1"),
                                       (signal.SIGHUP, "2**256 - 1")])
def test_each_signal_ends_the_command_at_any_bound(tmp_path, n, number):
    path = tmp_path / "count.checkpoint"
    child = subprocess.Popen(
        [sys.executable, "-m", "lattice_counter", n, "-j", "2", "--checkpoint", str(path),
         "--no-progress"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=default_interrupt)
    try:
        # The first line says that the count takes years; once the plans
        # are made the checkpoint is there, and the slices are counted.
        assert "this count takes about" in child.stderr.readline()
        deadline = time.monotonic() + 60
        while not path.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(1)
        child.send_signal(number)
        signalled = time.monotonic()
        out, err = child.communicate(timeout=30)
        ended = time.monotonic() - signalled
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 128 + number
    assert out == ""
    assert len(err.splitlines()) == 1
    assert "0 slices kept in" in err and "the same command counts the rest" in err
    assert ended < ENDS_WITHIN, f"ended {ended:.1f} s after the signal"
    # Nothing of a slice that was stopped is kept: those of 10**60 and past
    # take years.
    assert len(path.read_text().splitlines()) == 1


def test_uninterrupted_count_is_exact():
    assert lattice_counter.count(10**28) == Q_10_28
