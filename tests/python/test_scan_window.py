"""The scan of a window [A, B] of n (scan(B, start=A), --scan A..B): its
records relative to the window against a brute scan of it, in windows of
the plan's and in many small ones on threads; its checkpoint, which names
the start; and the command's A..B, its refusals, and the records an
interrupted scan prints."""

import math
import pathlib
import re
import signal
import subprocess
import sys
import time
from decimal import Decimal, getcontext

import pytest

import lattice_counter
from children import default_interrupt, run_command as run
from lattice_counter import _scan, _scan_command

# pi to 60 places, a literal, nothing of the package's.
PI = Decimal("3.141592653589793238462643383279502884197169399375105820974944")
getcontext().prec = 80

# The records of the scan to 10^13 that the project keeps.
RECORDS = pathlib.Path(__file__).resolve().parents[2] / "results" / "records_1e13.txt"


def brute_window(start, end):
    """The records of |P| over [start, end] (start the first), the n with
    P > 0, the sign changes (against P(start - 1), P(0) being 1) and A(end),
    every r2(n) from every point of the disc."""
    r2 = [0] * (end + 1)
    root = math.isqrt(end)
    for i in range(-root, root + 1):
        for j in range(-math.isqrt(end - i * i), math.isqrt(end - i * i) + 1):
            r2[i * i + j * j] += 1
    total = sum(r2[:start])  # A(start - 1)
    before = total - PI * (start - 1) if start > 1 else Decimal(1)
    records, best, positive, changes = [], Decimal(-1), 0, 0
    for n in range(start, end + 1):
        total += r2[n]
        error = total - PI * n
        if abs(error) > best:
            best = abs(error)
            records.append((n, total))
        positive += error > 0
        changes += (error > 0) != (before > 0)
        before = error
    return records, positive, changes, total


@pytest.fixture
def small_windows(monkeypatch):
    """Windows of 512 n, so that a window of the scan spans many."""
    monkeypatch.setattr(_scan, "_SHORTEST", 512)
    monkeypatch.setattr(_scan, "_PER_ROOT", 0)
    monkeypatch.setattr(_scan, "_GRAIN", 1)


WINDOWS = [(1, 3000), (2, 3000), (1000, 5000), (28560, 28560), (4097, 20000), (60000, 10**5)]


@pytest.mark.parametrize("start, end", WINDOWS)
def test_against_a_brute_scan_of_the_window(start, end):
    found = lattice_counter.scan(end, start=start, jobs=1)
    assert (found.records, found.positive, found.sign_changes, found.total) == brute_window(
        start, end)
    assert found.start == start and found.records[0].n == start
    assert sum(found.histogram) == end + 1 - start


@pytest.mark.parametrize("jobs", [1, 3])
def test_the_same_in_many_windows_on_threads(small_windows, jobs):
    for start, end in [(1000, 5000), (4097, 20000)]:
        whole = lattice_counter.scan(end, start=start, jobs=jobs)
        assert (whole.records, whole.positive, whole.sign_changes, whole.total) == brute_window(
            start, end)


def test_the_checkpoint_names_its_start(small_windows, tmp_path):
    checkpoint = tmp_path / "window.checkpoint"
    want = lattice_counter.scan(20000, start=4097, checkpoint=checkpoint)
    assert checkpoint.read_text().splitlines()[0].endswith(" start=4097")
    assert lattice_counter.scan(20000, start=4097, checkpoint=checkpoint) == want
    for start in (1, 4096):
        with pytest.raises(ValueError, match="of the scan from n = 4097 on, not from"):
            lattice_counter.scan(20000, start=start, checkpoint=checkpoint)


@pytest.mark.parametrize(
    "x, start, error, message",
    [
        (0, 1, ValueError, "from n = 1 on"),  # not past 2**52
        (2**52, 1, ValueError, "past 2\\*\\*52"),
        (10, 11, ValueError, "1 <= start <= x"),
        (10, 0, ValueError, "1 <= start <= x"),
        (10, True, TypeError, "not bool"),
        (10, 2.0, TypeError, "not float"),
    ],
)
def test_refusals(x, start, error, message):
    with pytest.raises(error, match=message):
        lattice_counter.scan(x, start=start)


@pytest.mark.parametrize(
    "arguments, status, out",
    [
        (["--scan", "20..30"], 0, "20 69 6.168147\n24 69 -6.398224\n26 89 7.318591\n"),
        (["--scan", "5..5"], 0, "5 21 5.292037\n"),
        (["--scan", "10*2..3*10"], 0, "20 69 6.168147\n24 69 -6.398224\n26 89 7.318591\n"),
        (["--scan", "30..20"], 2, ""),
        (["--scan", "0..20"], 2, ""),
        (["--scan", "0"], 2, ""),
        (["--scan", "1..2**52"], 2, ""),
        (["--scan", "100", "--scan", "200"], 2, ""),
        (["--scan", "100", "--report", "a", "--report", "b"], 2, ""),
        (["--scan", "100..200", "--report", "a"], 2, ""),  # the report is of [1, X]
    ],
)
def test_command(arguments, status, out):
    done = run(*arguments)
    assert (done.returncode, done.stdout) == (status, out)
    assert len(done.stderr.splitlines()) == (0 if status == 0 else 1)


def test_unwritten_records_are_said_in_plain_words():
    with open("/dev/full", "w") as full:
        done = subprocess.run([sys.executable, "-m", "lattice_counter", "--scan", "30"],
                              stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert done.returncode == 1
    assert "; the records are 1 5 1.858407\\n2 9 2.716815" in done.stderr


@pytest.mark.parametrize(
    "so_far, printed, want",
    [
        (None, True, ""),  # stopped before the scan began
        (_scan.SoFar([], 1), True, "; no window was put together yet, so no record is printed"),
        (_scan.SoFar([_scan.Record(1, 5)], 9), True, "; the 1 record printed is the only one below 9"),
        (_scan.SoFar([_scan.Record(1, 5), _scan.Record(2, 9)], 5), True,
         "; the 2 records printed are those below 5"),
        (_scan.SoFar([_scan.Record(1, 5)], 9), False, "; the 1 record below 9 could not be written"),
    ],
)
def test_the_line_of_an_interrupted_scan(so_far, printed, want):
    stop = KeyboardInterrupt()
    if so_far is not None:
        stop.scan_so_far = so_far
    assert _scan_command.interrupted_line(stop, printed) == want


@pytest.mark.slow
def test_interrupted_it_prints_the_records_below_where_it_got():
    child = subprocess.Popen(
        [sys.executable, "-m", "lattice_counter", "--scan", "10**13", "-j", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=default_interrupt)
    time.sleep(4)  # some windows in, of the hours the scan takes
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 130
    found = re.search(r"; the (\d+) records? printed are those below (\d+)", err)
    assert found, err
    printed = out.splitlines()
    assert len(printed) == int(found[1]) > 0
    # The records of every n below E, those of the published scan to 10^13.
    below = int(found[2])
    with open(RECORDS) as published:
        kept = [line.rstrip("\n") for line in published if not line.startswith("#")]
    assert printed == [line for line in kept if int(line.split()[0]) < below]
