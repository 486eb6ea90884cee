"""The scan of the divisor problem's Delta(n) = D(n) - n (ln n + 2 gamma - 1)
- 1/4 over every n, scan(x, hyperbola=True) and --scan X --hyperbola:
against a brute scan written here in windows of every size, the exact order
and text of Delta, stopped and resumed from its checkpoint, the circle's and
the divisor's checkpoints each refused for the other, a forged D(n), the
report, the command's lines and refusals, and Ctrl-C."""

import dataclasses
import math
import os
import re
import signal
import subprocess
import sys
import time
from decimal import Decimal, getcontext

import pytest

import lattice_counter
from children import default_interrupt, run_command as run
from lattice_counter import _command, _core, _scan, _scan_checkpoint, _scan_problem, _scan_report

# Euler's gamma to 60 places: a literal, nothing of the package's.
GAMMA = Decimal("0.577215664901532860606512090082402431042159335939923598805767")
getcontext().prec = 60
X = 20_000


def delta(n, total):
    return Decimal(total) - n * (Decimal(n).ln() + 2 * GAMMA - 1) - Decimal("0.25")


def brute_scan(x):
    """Every n in [1, x] the plain way: d(n) by a sieve of every divisor,
    Delta(n) in 60 significant digits (no two values of |Delta| up to x are
    that close)."""
    d = [0] * (x + 1)
    for m in range(1, x + 1):
        for n in range(m, x + 1, m):
            d[n] += 1
    total, best, before = 0, Decimal(-1), False
    records, extremes, positive, changes = [], {}, 0, 0
    for n in range(1, x + 1):
        total += d[n]
        error = delta(n, total)
        if abs(error) > best:
            best = abs(error)
            records.append((n, total))
        positive += error > 0
        changes += (error > 0) != before
        before = error > 0
        scaled = float(error / Decimal(n).sqrt().sqrt())  # rounded once
        k = len(str(n)) - 1
        top, at_top, bottom, at_bottom = extremes.get(k, (-math.inf, 0, math.inf, 0))
        if scaled > top:
            top, at_top = scaled, n
        if scaled < bottom:
            bottom, at_bottom = scaled, n
        extremes[k] = (top, at_top, bottom, at_bottom)
    return records, positive, changes, total, [(k, *v) for k, v in sorted(extremes.items())]


@pytest.fixture(scope="module")
def brute():
    return brute_scan(X)


@pytest.fixture(scope="module")
def whole():
    return lattice_counter.scan(X, jobs=1, hyperbola=True)


@pytest.fixture
def plan(monkeypatch):
    """Windows of `shortest` n from 1 on."""

    def windows(shortest):
        monkeypatch.setattr(_scan, "_SHORTEST", shortest)
        monkeypatch.setattr(_scan, "_PER_ROOT", 0)
        monkeypatch.setattr(_scan, "_GRAIN", 1)

    return windows


def same_scan(found, want):
    assert found.problem == want.problem == "divisor"
    assert found.records == want.records
    assert (found.positive, found.sign_changes, found.total) == (
        want.positive, want.sign_changes, want.total)
    assert found.histograms == want.histograms
    assert found.extremes == want.extremes
    assert [m[:2] for m in found.moments] == [m[:2] for m in want.moments]
    assert [v for m in found.moments for v in m[2:]] == pytest.approx(
        [v for m in want.moments for v in m[2:]], rel=1e-12)


@pytest.mark.parametrize("shortest, jobs", [(None, 1), (997, 1), (1000, 3), (1, 2)])
def test_against_a_brute_scan(brute, plan, shortest, jobs):
    if shortest is not None:
        plan(shortest)
    limit = X if shortest != 1 else 3000  # windows of one n: a shorter range
    records, positive, changes, total, extremes = brute if limit == X else brute_scan(limit)
    found = lattice_counter.scan(limit, jobs=jobs, hyperbola=True)
    assert found.problem == "divisor"
    assert found.records == records
    assert (found.positive, found.sign_changes, found.total) == (positive, changes, total)
    assert [tuple(e) for e in found.extremes] == extremes
    assert sum(found.histogram) == limit == sum(m.count for m in found.moments)


def test_a_window_of_its_own(brute):
    # From A on, records relative to A (A the first), D(A - 1) by the hull count.
    found = lattice_counter.scan(X, start=15_000, hyperbola=True)
    total = _core.count_hyperbola(14_999)
    best, want = Decimal(-1), []
    for n in range(15_000, X + 1):
        total += sum(2 - (k * k == n) for k in range(1, math.isqrt(n) + 1) if n % k == 0)
        error = abs(delta(n, total))
        if error > best:
            best = error
            want.append((n, total))
    assert found.records == want and found.start == 15_000 and found.total == brute[3]


@pytest.mark.parametrize("n", [1, 2, 7, 10**6, 10**9 + 7, 10**12, 2**52 - 1])
def test_error_text_and_order_exactly(n):
    total = _core.count_hyperbola(n)
    want = delta(n, total)
    assert _scan.error_text(n, total, problem=_scan_problem.DIVISOR) == f"{want:.6f}"
    assert _scan_problem.positive((n, total), _scan_problem.DIVISOR) == (want > 0)
    # Delta one off in D: the order of |Delta| decided both ways, by the
    # library and by Python's integers alone, as the decimals decide it.
    python = dataclasses.replace(_scan_problem.DIVISOR, order=None)
    for other in (total - 1, total + 1):
        truth = abs(want) > abs(delta(n, other))
        for problem in (_scan_problem.DIVISOR, python):
            assert _scan.passes((n, total), (n, other), problem) == truth
            assert _scan.passes((n, other), (n, total), problem) == (not truth)


def test_values_too_close_to_tell_are_an_error_not_a_guess():
    # Intervals that never part: the bits stop doubling at their cap.
    never = dataclasses.replace(_scan_problem.DIVISOR, order=None,
                                error_fixed=lambda n, total, bits: (0, 1 << (bits + 10), bits))
    for decide in (lambda: _scan.passes((5, 10), (6, 14), never),
                   lambda: _scan.error_text(5, 10, problem=never),
                   lambda: _scan.scaled_error(5, 10, never)):
        with pytest.raises(lattice_counter.ScanError, match="too close to tell"):
            decide()


class Stop(Exception):
    pass


def stop_after(windows):
    ended = 0

    def progress(done, total):
        nonlocal ended
        ended += 1
        if ended == windows:
            raise Stop

    return progress


@pytest.mark.parametrize("jobs", [1, 3])
def test_stopped_and_resumed_from_its_checkpoint(plan, whole, tmp_path, monkeypatch, jobs):
    plan(1000)
    monkeypatch.setattr(_scan, "_COMPACT_EVERY", 4)
    checkpoint = tmp_path / "scan.checkpoint"
    with pytest.raises(Stop):
        lattice_counter.scan(X, jobs=jobs, hyperbola=True, checkpoint=checkpoint,
                             progress=stop_after(9))
    lines = checkpoint.read_text().splitlines()
    assert lines[0] == "lattice_counter scan checkpoint 2 windows=1000,0,1 bins=8,128 problem=divisor"
    assert 2 <= len(lines) < 20
    resumed = []
    found = lattice_counter.scan(X, jobs=jobs, hyperbola=True, checkpoint=checkpoint,
                                 progress=lambda done, total: resumed.append(done))
    same_scan(found, whole)
    assert len(resumed) < 20 - 2


def _circle_without_problem(path):
    """The file as a version from before the problem was named wrote it."""
    lines = path.read_text().splitlines(keepends=True)
    path.write_text("".join([lines[0].replace(" problem=circle", ""), *lines[1:]]))


@pytest.mark.parametrize("written, older, read, refused", [
    (False, False, True, "of the circle problem's P\\(n\\), not of the divisor problem's Delta"),
    (True, False, False, "of the divisor problem's Delta\\(n\\), not of the circle problem's P"),
    (False, True, True, "of the circle problem's P\\(n\\), not of the divisor problem's Delta"),
    (False, True, False, None),  # an older circle checkpoint is still the circle's
    (True, False, True, None),
])
def test_one_problems_checkpoint_is_never_taken_for_the_others(plan, tmp_path, written, older,
                                                              read, refused):
    plan(1000)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(3000, hyperbola=written, checkpoint=checkpoint)
    if older:
        _circle_without_problem(checkpoint)
    before = checkpoint.read_text()
    if refused is not None:
        with pytest.raises(ValueError, match=refused):
            lattice_counter.scan(3000, hyperbola=read, checkpoint=checkpoint)
        assert checkpoint.read_text() == before
        return
    found = lattice_counter.scan(5000, hyperbola=read, checkpoint=checkpoint,
                                 progress=stop_after(100))
    assert found.records == lattice_counter.scan(5000, hyperbola=read).records


def test_a_forged_d_is_not_reported(plan, tmp_path):
    # A record's D(n) raised by one, its line's CRC made again and every
    # other check of the line passed: the hull count's recount refuses it.
    plan(1000)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(3000, hyperbola=True, checkpoint=checkpoint)
    header, line = checkpoint.read_text().splitlines(keepends=True)  # [1, 3001) folded
    window = _scan_checkpoint.parse_window(line.rstrip("\n"))
    records = list(window.records)
    n, total = records[5]
    records[5] = (n, total + 1)
    forged = dataclasses.replace(window, records=tuple(records))
    assert _scan_checkpoint.window_fault(forged, _scan_problem.DIVISOR) is None
    checkpoint.write_text(header + _scan_checkpoint.window_line(forged))
    with pytest.raises(lattice_counter.ScanError, match=f"n = {n} says D\\(n\\) = {total + 1}"):
        lattice_counter.scan(3000, hyperbola=True, checkpoint=checkpoint)


def test_the_report_is_of_delta_against_the_divisor_law(whole, tmp_path, monkeypatch):
    from lattice_counter import _limit_law

    asked, law = [], _limit_law.limit_law

    def small_law(kind):
        asked.append(kind)
        return law(kind, cutoff=64, points=256, cache=False)

    monkeypatch.setattr(_limit_law, "limit_law", small_law)
    _scan_report.write_report(whole, str(tmp_path))
    assert asked == ["divisor"]
    counts = dict(line.split("\t") for line in (tmp_path / "counts.tsv").read_text().splitlines())
    assert counts["total"] == str(_core.count_hyperbola(X))
    for plot in ("histogram", "envelope", "moments"):
        text = (tmp_path / f"{plot}.svg").read_text()
        assert "Delta(n)/n^(1/4)" in text and "P(n)/n^(1/4)" not in text


def test_command_writes_the_records(brute):
    done = run("--scan", str(X), "--hyperbola", "-j", "2")
    assert done.returncode == 0 and done.stderr == ""
    lines = done.stdout.splitlines()
    assert all(re.fullmatch(r"\d+ \d+ -?\d+\.\d{6}", line) for line in lines)
    assert lines == [f"{n} {total} {delta(n, total):.6f}" for n, total in brute[0]]


@pytest.mark.parametrize("argv, want", [
    (["--scan", "0"], "X >= 1, not 0: Delta\\(n\\) is scanned from n = 1 on"),
    (["--scan", "2**52"], "at most .*comparisons of Delta"),
    (["--scan", "20..10"], "1 <= A <= B, not 20..10"),
    (["--scan", "10", "5"], "takes no N"),
    (["--scan", "10", "--bfile"], "--bfile writes A000099"),
    (["--scan", "10", "--disc"], "--hyperbola takes no --disc"),
    (["--scan", "10", "--method", "hull"], "takes no --method"),
    (["--scan", "10", "--error-term"], "--scan takes no --error-term"),
    (["--scan", "5..10", "--report", "dir"], "from n = 1 on: --scan X, not A..B"),
    (["--scan", "10", "--estimate", "--checkpoint", "file"], "takes no --checkpoint"),
])
def test_command_refuses_in_one_line(argv, want, capsys, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    try:
        status = _command.main([*argv, "--hyperbola"])
    except SystemExit as end:  # argparse's errors end so
        status = end.code
    out, err = capsys.readouterr()
    assert (status, out, err.count("\n")) == (2, "", 1)
    assert re.search(want, err)
    assert os.listdir(tmp_path) == []  # nothing scanned, no checkpoint begun


def test_command_estimate():
    done = run("--scan", "10**9", "--hyperbola", "--estimate", "-j", "2")
    assert done.returncode == 0 and done.stderr == ""
    assert re.fullmatch(r"scan of \[1, 1000000000\]: 47 windows; about .* on 2 threads here .*\n",
                        done.stdout)


def test_command_interrupted_prints_the_records_so_far(tmp_path):
    checkpoint = tmp_path / "scan.checkpoint"
    command = [sys.executable, "-m", "lattice_counter", "--scan", "10**10", "--hyperbola",
               "-j", "2", "--checkpoint", str(checkpoint)]
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=default_interrupt)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and (
            not checkpoint.exists() or len(checkpoint.read_text().splitlines()) < 3):
        time.sleep(0.05)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 130
    below = int(re.search(r"; the \d+ records? printed are those below (\d+);", err)[1])
    want = lattice_counter.scan(below - 1, hyperbola=True).records
    assert out.splitlines() == [f"{n} {total} {delta(n, total):.6f}" for n, total in want]
    assert checkpoint.read_text().splitlines()[0].endswith(" problem=divisor")


@pytest.mark.slow
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_on_a_dask_cluster(plan, whole):
    distributed = pytest.importorskip("distributed")
    plan(4096)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as local:
        with distributed.Client(local, set_as_default=False) as client:
            same_scan(lattice_counter.scan(X, hyperbola=True,
                                           executor=client.get_executor(pure=False)), whole)
