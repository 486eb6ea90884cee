"""The scan of P(n) = A(n) - pi n over every n of [1, x]: against a brute
scan written here (its moments too), against the published records, in
windows of every size on threads and executors, stopped and resumed from its
checkpoint, checkpoints with lines changed by hand, and the command's
--scan."""

import concurrent.futures
import dataclasses
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
from decimal import Decimal, getcontext

import pytest

import lattice_counter
from children import default_interrupt, run_command as run
from lattice_counter import _core, _scan, _scan_checkpoint, _scan_command

# OEIS A000099 and A000323: the n where |P(n)| sets a record, and A(n) there.
A000099 = [1, 2, 5, 10, 20, 24, 26, 41, 53, 130, 149, 205, 234, 287, 340, 410, 425, 480, 586,
           840, 850, 986, 1680, 1843, 2260, 2591, 3023, 3024, 3400, 3959, 3960, 5182, 5183, 7920,
           9796, 11233, 14883, 15119, 15120, 19593, 21600, 21603, 21604, 22177, 28559, 28560]
A000323 = [5, 9, 21, 37, 69, 69, 89, 137, 177, 421, 481, 657, 749, 885, 1085, 1305, 1353, 1489,
           1861, 2617, 2693, 3125, 5249, 5761, 7129, 8109, 9465, 9465, 10717, 12401, 12401, 16237,
           16237, 24833, 30725, 35237, 46701, 47441, 47441, 61493, 67797, 67805, 67805, 69605,
           89653, 89653]

# pi to 60 places, for the brute scan: a literal, nothing of the package's.
PI = Decimal("3.141592653589793238462643383279502884197169399375105820974944")
getcontext().prec = 80


def brute_scan(x):
    """Every n in [1, x] the plain way: r2(n) from every (i, j) of the disc,
    P(n) in 60-place decimals (no two values of |P| up to x are that close)."""
    r2 = [0] * (x + 1)
    root = math.isqrt(x)
    for i in range(-root, root + 1):
        for j in range(-math.isqrt(x - i * i), math.isqrt(x - i * i) + 1):
            r2[i * i + j * j] += 1
    total, best, before = 1, Decimal(-1), Decimal(1)
    records, extremes = [], {}
    positive = changes = 0
    sums = {}
    for n in range(1, x + 1):
        total += r2[n]
        error = total - PI * n
        if abs(error) > best:
            best = abs(error)
            records.append((n, total))
        positive += error > 0
        changes += (error > 0) != (before > 0)
        before = error
        root = Decimal(n).sqrt().sqrt()
        exact = error / root
        scaled = float(exact)  # rounded once
        k = len(str(n)) - 1
        # The powers of t, and of t(x) = t - c u over u in [0, 1), c = pi / n^(1/4).
        t, c = float(exact), float(PI / root)
        raw, continuous = sums.setdefault(k, ([0.0] * 4, [0.0] * 4))
        for j in range(4):
            raw[j] += t ** (j + 1)
            continuous[j] += (t ** (j + 2) - (t - c) ** (j + 2)) / ((j + 2) * c)
        top, at_top, bottom, at_bottom = extremes.get(k, (-math.inf, 0, math.inf, 0))
        if scaled > top:
            top, at_top = scaled, n
        if scaled < bottom:
            bottom, at_bottom = scaled, n
        extremes[k] = (top, at_top, bottom, at_bottom)
    return records, positive, changes, total, [(k, *v) for k, v in sorted(extremes.items())], sums


@pytest.fixture(scope="module")
def brute():
    return brute_scan(10**5)


@pytest.fixture(scope="module")
def whole():
    """The scan of [1, 10^5] in the package's own windows (here one)."""
    return lattice_counter.scan(10**5, jobs=1)


@pytest.fixture
def plan(monkeypatch):
    """Sets the windows' plan: at least `shortest` n, else per_root sqrt(n),
    in multiples of grain."""

    def windows(shortest, per_root, grain):
        monkeypatch.setattr(_scan, "_SHORTEST", shortest)
        monkeypatch.setattr(_scan, "_PER_ROOT", per_root)
        monkeypatch.setattr(_scan, "_GRAIN", grain)

    return windows


def same_scan(found, want, aligned=False):
    """Equal to the last bit (the extremes, worked out again exactly, too),
    but the moments where windows cut the library's blocks of 1024 n, whose
    sums in double then add the same numbers in another order."""
    assert found.records == want.records
    assert (found.positive, found.sign_changes, found.total) == (
        want.positive, want.sign_changes, want.total)
    assert found.histogram == want.histogram
    assert found.histograms == want.histograms
    assert found.extremes == want.extremes
    for got, wanted in [(found.moments, want.moments),
                        (found.corrected_moments, want.corrected_moments)]:
        if aligned:
            assert got == wanted
        else:
            assert [m[:2] for m in got] == [m[:2] for m in wanted]
            assert [v for m in got for v in m[2:]] == pytest.approx(
                [v for m in wanted for v in m[2:]], rel=1e-12)


def test_against_a_brute_scan(brute, whole):
    records, positive, changes, total, extremes, sums = brute
    assert whole.records == records
    assert (whole.positive, whole.sign_changes, whole.total) == (positive, changes, total)
    # The extremes at their n and to the last bit.
    assert whole.extremes == [tuple(extreme) for extreme in extremes]
    # The moments: E t^j over each decade's n, and of t(x) over its [n, n + 1).
    for moments, which in [(whole.moments, 0), (whole.corrected_moments, 1)]:
        assert [(m.k, m.count) for m in moments] == [(0, 9), (1, 90), (2, 900), (3, 9000),
                                                     (4, 90000), (5, 1)]
        for m in moments:
            assert list(m[2:]) == pytest.approx([s / m.count for s in sums[m.k][which]],
                                                rel=1e-12, abs=1e-15), (m.k, which)
    assert sum(map(sum, whole.histograms.values())) == 10**5
    assert [sum(bins) for bins in whole.histograms.values()] == [m.count for m in whole.moments]
    assert sum(whole.histogram) == 10**5
    assert len(whole.histogram) == len(whole.bin_edges) - 1 == 2050
    # Each n in the bin that its P(n)/n^(1/4) falls in, but those within
    # rounding of an edge.
    edges = whole.bin_edges
    assert edges[:2] == [-math.inf, -8.0] and edges[-2:] == [8.0, math.inf]
    assert edges[1025] == 0.0 and edges[1026] == 1 / 128
    assert whole.positive == sum(whole.histogram[1025:])


def test_the_published_records(plan):
    published = list(zip(A000099, A000323))
    assert lattice_counter.scan(28560, jobs=1).records == published
    plan(100, 0, 1)  # the records carried across windows
    assert lattice_counter.scan(28560, jobs=3).records == published
    assert lattice_counter.scan(28559, jobs=2).records == published[:-1]


@pytest.mark.parametrize(
    "windows, jobs",
    [
        ((1024, 0, 1024), 1),  # cut at the library's blocks
        ((1000, 0, 8), 4),  # across them
        ((64, 3, 16), 3),  # growing with n
        ((1, 1, 1), 2),  # sqrt(n) long
        ((7, 0, 1), 1),  # a few n
    ],
)
def test_windows_of_every_size_give_the_same(plan, whole, windows, jobs):
    plan(*windows)
    same_scan(lattice_counter.scan(10**5, jobs=jobs), whole)


def test_windows_of_one_n(plan):
    want = lattice_counter.scan(3000, jobs=1)
    plan(1, 0, 1)
    assert len(_scan.windows(3000)) == 3000
    same_scan(lattice_counter.scan(3000, jobs=3), want)


def test_the_corrected_moments_are_those_of_every_real_x(whole):
    # Whole n sample each tooth of P at its top: the mean of P(n) itself
    # tends to pi/2, that of P(x) over every x to 0.
    # (mean t = mean P / n^(1/4), n^(1/4) about 10^(4.5 / 4) over the decade.)
    assert 0.8 * math.pi / 2 < whole.moments[4].mean * 10 ** (4.5 / 4) < 1.2 * math.pi / 2
    assert abs(whole.corrected_moments[4].mean) < 0.01


@pytest.mark.parametrize("x", [10**6, pytest.param(10**8, marks=pytest.mark.slow)])
def test_extremes_exact(x):
    # Each decade's extremes, worked out again from A(n) in exact arithmetic,
    # against 40 places of P(n)/n^(1/4): past 2^26 the library scales a
    # block of n by one n^(-1/4), within 2^-17 of each.
    for extreme in lattice_counter.scan(x, jobs=2).extremes:
        for n, value in [(extreme.n_at_max, extreme.max), (extreme.n_at_min, extreme.min)]:
            total = _core.count_lattice_points(n, disc=True, closed=True)
            assert value == float((Decimal(total) - PI * n) / Decimal(n).sqrt().sqrt()), n


@pytest.mark.parametrize("jobs", [1, 3])
def test_moments_to_the_last_digit_from_windows_and_resumed(plan, whole, tmp_path, jobs):
    # Windows cut where the library's blocks are, as the package's are (at
    # multiples of 2^16): the same sums as one window, whichever thread
    # scans which, and from a checkpoint stopped and resumed.
    plan(3 * 1024, 0, 1024)
    same_scan(lattice_counter.scan(10**5, jobs=jobs), whole, aligned=True)
    checkpoint = tmp_path / "scan.checkpoint"
    with pytest.raises(Stop):
        lattice_counter.scan(10**5, jobs=jobs, checkpoint=checkpoint, progress=stop_after(9))
    same_scan(lattice_counter.scan(10**5, jobs=jobs, checkpoint=checkpoint), whole, aligned=True)


def test_on_an_executor(plan, whole):
    plan(4096, 0, 1)
    with concurrent.futures.ThreadPoolExecutor(3) as threads:
        same_scan(lattice_counter.scan(10**5, executor=threads), whole)
    with concurrent.futures.ProcessPoolExecutor(2) as processes:
        same_scan(lattice_counter.scan(10**5, executor=processes), whole)


def test_progress_in_n(plan):
    plan(1000, 0, 1)
    seen = []
    lattice_counter.scan(10**4, jobs=2, progress=lambda done, total: seen.append((done, total)))
    assert len(seen) == 10  # once a window
    assert all(total == 10**4 for _, total in seen)
    assert [done for done, _ in seen] == sorted({done for done, _ in seen})
    assert seen[-1] == (10**4, 10**4)


class Stop(Exception):
    pass


def stop_after(windows):
    """A progress callback that raises Stop once `windows` have ended."""
    ended = 0

    def progress(done, total):
        nonlocal ended
        ended += 1
        if ended == windows:
            raise Stop

    return progress


def windows_in(checkpoint):
    """The windows a checkpoint holds, [begin, end) each, those folded into
    one from 1 on as one."""
    return [tuple(map(int, line.split(" ")[:2])) for line in checkpoint.read_text().splitlines()[1:]]


@pytest.mark.parametrize("jobs", [1, 3])
def test_stopped_and_resumed_from_its_checkpoint(plan, whole, tmp_path, monkeypatch, jobs):
    plan(2000, 0, 1)
    # Written anew, with the windows from 1 on folded into one, every 4.
    monkeypatch.setattr(_scan, "_COMPACT_EVERY", 4)
    checkpoint = tmp_path / "scan.checkpoint"
    with pytest.raises(Stop):
        lattice_counter.scan(10**5, jobs=jobs, checkpoint=checkpoint, progress=stop_after(20))
    lines = checkpoint.read_text().splitlines()
    assert lines[0] == "lattice_counter scan checkpoint 2 windows=2000,0,1 bins=8,128 problem=circle"
    held = sorted(windows_in(checkpoint))
    assert held[0][0] == 1 and held[0][1] >= 16001 and all(begin > 1 for begin, _ in held[1:])
    kept = sum(end - begin for begin, end in held) // 2000
    assert 20 <= kept < 50
    # A line torn by a kill is left out and scanned again.
    with open(checkpoint, "a") as file:
        file.write("48001 50001 1507")
    resumed = []
    found = lattice_counter.scan(10**5, jobs=jobs, checkpoint=checkpoint,
                                 progress=lambda done, total: resumed.append(done))
    same_scan(found, whole)
    assert len(resumed) == 50 - kept and resumed[-1] == 10**5
    # Every window is in, as one: nothing to scan, the same again.
    assert windows_in(checkpoint) == [(1, 100001)]
    same_scan(lattice_counter.scan(10**5, checkpoint=checkpoint, progress=stop_after(1)), whole)


def test_a_checkpoint_serves_a_larger_x(plan, tmp_path):
    plan(1000, 0, 1)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(5500, checkpoint=checkpoint)  # windows to 5000, and [5000, 5501)
    scanned = []
    found = lattice_counter.scan(10**4, checkpoint=checkpoint,
                                 progress=lambda done, total: scanned.append(done))
    assert len(scanned) == 5  # from [5000, 6000) on: the cut window is not used
    same_scan(found, lattice_counter.scan(10**4, jobs=1))
    assert windows_in(checkpoint) == [(1, 10001)]
    assert _scan_command.windows_kept(str(checkpoint)) == 10  # as the command's last line says
    # A smaller x cannot take the windows folded into one apart: they are
    # scanned again, and not kept twice.
    same_scan(lattice_counter.scan(3000, checkpoint=checkpoint), lattice_counter.scan(3000))
    assert windows_in(checkpoint) == [(1, 10001)]
    same_scan(lattice_counter.scan(10**4, checkpoint=checkpoint, progress=stop_after(1)), found)


def test_checkpoints_that_do_not_fit(plan, tmp_path):
    plan(1000, 0, 1)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(3000, checkpoint=checkpoint)
    lines = checkpoint.read_text().splitlines(keepends=True)
    damaged = tmp_path / "damaged"
    # The last character of the second line's CRC changed: whichever window
    # the threads ended first, its line no longer checks.
    last = lines[1][-2]
    bent = lines[1][:-2] + ("1" if last == "0" else "0") + "\n"
    damaged.write_text("".join([lines[0], bent, *lines[2:]]))
    count = tmp_path / "count"
    lattice_counter.count(10**17, checkpoint=count)
    other_plan = tmp_path / "other"
    other_plan.write_text(lines[0].replace("1000,0,1", "2000,0,1"))
    # Bins of another histogram would be added up as if they were these.
    other_bins = tmp_path / "bins"
    other_bins.write_text("".join([lines[0].replace("bins=8,128", "bins=4,128"), *lines[1:]]))
    for path, reason in [(damaged, "line 2 is damaged"), (count, "a count's checkpoint"),
                         (other_plan, "another plan of windows"), (tmp_path, "a directory"),
                         (other_bins, "a histogram of other bins")]:
        with pytest.raises(ValueError, match=reason):
            lattice_counter.scan(3000, checkpoint=path)

def forged(line, field, change):
    """line with one of its fields changed by change and its CRC made anew, as
    a hand that knows the format would."""
    fields = line.split(" ")[:-1]
    fields[field] = change(fields[field])
    body = " ".join(fields)
    return f"{body} {_scan_checkpoint._crc(body)}"


def decade_part(index, change):
    """A change of one part of the first decade of a line's decades field."""
    def changed(text):
        decades = text.split(";")
        parts = decades[0].split(":")
        parts[index] = change(parts[index])
        return ";".join([":".join(parts), *decades[1:]])
    return changed


@pytest.mark.parametrize("field, change, reason", [
    # A record that is none, between two that are: A(n) falls.
    (6, lambda text: text.replace("5:21,", "5:21,7:999,"), "records are not in order"),
    (6, lambda text: text.replace(",2:9,", ",9:2,"), "records are not in order"),
    (4, lambda text: str(10**30), "counts more n than it holds"),
    (4, lambda text: str(int(text) + 1), "n with P > 0 are not those of its bins"),
    (5, lambda text: str(int(text) + 1), "sign changes do not go with the signs"),
    (7, decade_part(1, lambda text: "nan"), "is damaged"),
    (7, decade_part(3, lambda text: "-inf"), "is damaged"),
    (7, decade_part(2, lambda text: "50"), "extremes of decade 0 are not within it"),
    (7, lambda text: text.split(";", 1)[1], "decades are not those it meets"),
    (8, lambda text: text.replace("0:9:", "0:10:", 1), "decade 0 counts other n"),
    (8, lambda text: text.replace("0:9:", "0:9:inf:", 1), "is damaged"),
    (9, lambda text: text.replace("0=", "0=99999:1,", 1), "bins that are none of the 2050"),
    (9, lambda text: text.replace("0=", "0=1:1,", 1), "holds other n than the decade"),
])
def test_forged_checkpoint_lines_are_refused(plan, tmp_path, field, change, reason):
    # Each in one line, naming the line, before anything is scanned.
    plan(1000, 0, 1)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(3000, checkpoint=checkpoint)
    header, line = checkpoint.read_text().splitlines()
    checkpoint.write_text(f"{header}\n{forged(line, field, change)}\n")
    with pytest.raises(ValueError, match=f"line 2 .*{re.escape(reason)}") as refused:
        lattice_counter.scan(3000, checkpoint=checkpoint)
    assert "\n" not in str(refused.value)


def test_a_forged_record_that_passes_every_check_is_not_reported(plan, tmp_path):
    # A(n) at the last record raised, still between its neighbours: counted
    # again by the hull count at the end, and refused.
    plan(1000, 0, 1)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(3000, checkpoint=checkpoint)
    header, line = checkpoint.read_text().splitlines()
    raised = forged(line, 6, lambda text: text.replace('2591:8109', '2591:8110'))
    checkpoint.write_text(f"{header}\n{raised}\n")
    with pytest.raises(lattice_counter.ScanError, match="n = 2591 says A\\(n\\) = 8110"):
        lattice_counter.scan(3000, checkpoint=checkpoint)


@pytest.mark.parametrize("change, reason", [
    (lambda text: text.replace("\n", "\r\n"), "its lines end in CR LF"),
    (lambda text: text.replace("checkpoint 2 ", "checkpoint 1 ", 1), "keep no moments"),
])
def test_checkpoints_of_another_kind_say_what_they_are(plan, tmp_path, change, reason):
    plan(1000, 0, 1)
    checkpoint = tmp_path / "scan.checkpoint"
    lattice_counter.scan(3000, checkpoint=checkpoint)
    checkpoint.write_bytes(change(checkpoint.read_text()).encode("ascii"))
    with pytest.raises(ValueError, match=reason):
        lattice_counter.scan(3000, checkpoint=checkpoint)


@pytest.mark.parametrize("after_rename, error", [
    (False, OSError(28, "No space left on device")),  # the old file stays, whole
    (True, KeyboardInterrupt()),  # the new file is the one written to from then on
])
def test_a_checkpoint_written_anew_is_the_old_or_the_new(tmp_path, monkeypatch, after_rename,
                                                         error):
    from lattice_counter import _checkpoint_file
    from lattice_counter._scan_checkpoint import ScanCheckpoint

    found = [_scan._window(begin, end, _core.scan_window(begin, end))
             for begin, end in [(1, 1001), (1001, 2001), (2001, 3001)]]
    path = tmp_path / "scan.checkpoint"
    replace = _checkpoint_file.os.replace

    def failing(source, target):
        if after_rename:
            replace(source, target)
        raise error

    with ScanCheckpoint(path, "1000,0,1") as checkpoint:
        checkpoint.record(found[0])
        checkpoint.record(found[1])
        before = path.read_text()
        merge = _scan._Merge()
        merge.add(found[0])
        merge.add(found[1])
        monkeypatch.setattr(_checkpoint_file.os, "replace", failing)
        with pytest.raises(type(error)):
            checkpoint.compact(merge.folded())
        monkeypatch.undo()
        assert os.listdir(tmp_path) == ["scan.checkpoint"]
        assert path.read_text() == (before if not after_rename else
                                    before.splitlines(keepends=True)[0]
                                    + _scan_checkpoint.window_line(merge.folded()))
        checkpoint.record(found[2])
    held = ScanCheckpoint(path, "1000,0,1").done
    assert sorted(held) == ([(1, 1001), (1001, 2001), (2001, 3001)] if not after_rename
                            else [(1, 2001), (2001, 3001)])


@pytest.mark.parametrize("step, error, kept", [
    ("_lock", KeyboardInterrupt(), True),  # the first line was written as the file was made
    ("_append", OSError(28, "No space left on device"), False),  # an empty file is removed
])
def test_a_scan_stopped_in_its_first_moments_leaves_a_checkpoint_or_nothing(
        tmp_path, monkeypatch, step, error, kept):
    from lattice_counter._scan_checkpoint import ScanCheckpoint

    def failing(*arguments):
        raise error

    monkeypatch.setattr(ScanCheckpoint, step, failing)
    path = tmp_path / "scan.checkpoint"
    with pytest.raises(type(error)):
        ScanCheckpoint(path, "1000,0,1")
    header = "lattice_counter scan checkpoint 2 windows=1000,0,1 bins=8,128 problem=circle\n"
    assert (path.read_text() if path.exists() else None) == (header if kept else None)


def test_stop_event_and_signals_stop_a_window():
    # A window of seconds, stopped from another thread within milliseconds.
    stop = threading.Event()
    threading.Timer(0.2, stop.set).start()
    started = time.monotonic()
    assert _core.scan_window(1, 2**31, stop) is None
    assert time.monotonic() - started < 1.5


SCAN_ONE_WINDOW = """
import sys
from lattice_counter import _core
print("scanning", flush=True)
try:
    _core.scan_window(1, 2**32)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def test_ctrl_c_interrupts_a_window_in_the_main_thread():
    child = subprocess.Popen([sys.executable, "-c", SCAN_ONE_WINDOW], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=default_interrupt)
    try:
        assert child.stdout.readline() == "scanning\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        signalled = time.monotonic()
        out, err = child.communicate(timeout=30)
        ended = time.monotonic() - signalled
    finally:
        child.kill()
        child.wait()
    assert (out, err) == ("interrupted\n", "")
    assert ended < 1.5, f"ended {ended:.1f} s after the signal"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: lattice_counter.scan(0), ValueError, "1 <= x < 2\\*\\*52"),
        (lambda: lattice_counter.scan(2**52), ValueError, "2\\*\\*52"),
        (lambda: lattice_counter.scan(1.5), TypeError, "float"),
        (lambda: lattice_counter.scan("10"), TypeError, "str"),
        (lambda: lattice_counter.scan(10, jobs=0), ValueError, "jobs >= 1"),
        (lambda: lattice_counter.scan(10, executor=4), TypeError, "Executor"),
        (lambda: _core.scan_window(0, 5), ValueError, "begin is 0"),
        (lambda: _core.scan_window(5, 5), ValueError, "not the window \\[5, 5\\)"),
        (lambda: _core.scan_window(1, 2**52 + 1), ValueError, "end is 4503599627370497"),
        (lambda: _core.scan_window(1, None), TypeError, "NoneType as end"),
    ],
)
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_exact_arithmetic():
    # Within 2 of pi 2^bits: floor(pi 2^128) as the library has it, and pi
    # to 60 places.
    assert abs(_scan.pi_fixed(128) - ((3 << 128) | 0x243F6A8885A308D313198A2E03707344)) <= 2
    assert abs(_scan.pi_fixed(1000) - int(PI * 2**180) * 2**820) < 2**822
    # |P| at 1 and at q - 1 differ by |p - q pi| for pi's convergent p/q:
    # 1e-19 and less, past a double's and a 64-bit fixed point's reach.
    for p, q in [(355, 113), (6167950454, 1963319607), (21053343141, 6701487259),
                 (1783366216531, 567663097408)]:
        a, b = (1, 3), (q - 1, p - 3)
        truth = abs(Decimal(b[1]) - PI * b[0]) > abs(Decimal(a[1]) - PI * a[0])
        assert (_scan.passes(b, a), _scan.passes(a, b)) == (truth, not truth), (p, q)
    assert not _scan.passes((5, 21), (5, 21))
    for n, total in [(1, 5), (5, 21), (24, 69), (28560, 89653), (10**15, 3141592653589764829)]:
        value = Decimal(total) - PI * n
        assert _scan.error_text(n, total) == f"{value:.6f}"


def test_merge_refuses_windows_that_do_not_join():
    merge = _scan._Merge()
    window = _scan._window(1, 10, _core.scan_window(1, 10))
    merge.add(window)
    bent = _scan._window(10, 20, _core.scan_window(10, 20))
    with pytest.raises(lattice_counter.ScanError, match="starts from A\\(9\\)"):
        merge.add(dataclasses.replace(bent, total_before=bent.total_before + 4))


def test_command_writes_the_records(plan):
    done = run("--scan", "28560")
    assert done.returncode == 0 and done.stderr == ""
    lines = done.stdout.splitlines()
    assert len(lines) == 46
    for line, n, total in zip(lines, A000099, A000323):
        assert re.fullmatch(r"\d+ \d+ -?\d+\.\d{6}", line)
        assert line == f"{n} {total} {Decimal(total) - PI * n:.6f}"


def test_command_report(tmp_path):
    report = tmp_path / "report"
    done = run("--scan", "10**5", "-j", "2", "--report", str(report), "--time")
    assert done.returncode == 0
    assert done.stderr.startswith("time: ")
    found = lattice_counter.scan(10**5)
    assert len(done.stdout.splitlines()) == len(found.records)
    counts = dict(line.split("\t") for line in (report / "counts.tsv").read_text().splitlines())
    assert counts["to"] == "100000" and counts["total"] == str(found.total)
    assert counts["positive"] == str(found.positive)
    assert counts["sign_changes"] == str(found.sign_changes)
    extremes = (report / "extremes.tsv").read_text().splitlines()
    assert len(extremes) == 1 + len(found.extremes)
    assert extremes[2].split("\t")[:3] == ["1", "10", "99"]
    histogram = (report / "histogram.tsv").read_text().splitlines()
    assert [int(line.split("\t")[2]) for line in histogram[1:]] == found.histogram
    from lattice_counter._scan_report import FILES

    assert sorted(os.listdir(report)) == sorted(FILES)
    for name in FILES:
        if name.endswith(".svg"):
            root = ElementTree.parse(report / name).getroot()
            assert root.tag == "{http://www.w3.org/2000/svg}svg"
        if name.endswith(".png"):
            assert (report / name).read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


@pytest.mark.parametrize("x, jobs, line", [
    ("10**9", "2", r"\[1, 1000000000\]: 47 windows; about .* on 2 threads here"),
    # No more threads than windows.
    ("10**6", "2", r"\[1, 1000000\]: 1 window; about .* on 1 thread here"),
])
def test_command_estimate(x, jobs, line):
    done = run("--scan", x, "--estimate", "-j", jobs)
    assert done.returncode == 0 and done.stderr == ""
    assert re.fullmatch(rf"scan of {line} .*\n", done.stdout)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--scan", "0"], "X >= 1, not 0"),
        (["--scan", "-3"], "negative"),
        (["--scan", "2**52"], "at most .*2\\*\\*52"),
        (["--scan", "10", "5"], "takes no N"),
        (["--scan", "10", "--method", "hull"], "takes no --method"),
        (["--scan", "10", "--double-check"], "takes no --double-check"),
        (["--scan", "10", "--verify", "file"], "takes no --verify"),
        (["--report", "dir", "10"], "--report goes with --scan"),
    ],
)
def test_command_bad_input_exits_2(arguments, message):
    done = run(*arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1
    assert re.search(message, done.stderr)


def test_command_interrupted_and_resumed(tmp_path):
    checkpoint = tmp_path / "scan.checkpoint"
    command = [sys.executable, "-m", "lattice_counter", "--scan", "10**9", "-j", "2"]
    child = subprocess.Popen([*command, "--checkpoint", str(checkpoint)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, preexec_fn=default_interrupt)
    # Once two windows are in (however slow the start on a busy machine).
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and (
            not checkpoint.exists() or len(checkpoint.read_text().splitlines()) < 3):
        time.sleep(0.05)
    child.send_signal(signal.SIGINT)
    signalled = time.monotonic()
    out, err = child.communicate(timeout=30)
    assert time.monotonic() - signalled < 1.5
    assert child.returncode == 130
    assert err.endswith("the same command scans the rest\n")
    # It printed the records it had put together: those below E.
    below = int(re.search(r"; the \d+ records? printed are those below (\d+);", err)[1])
    # The windows the line names are those of the plan in the file, one
    # folded from many counted as those it holds.
    held = windows_in(checkpoint)
    kept = sum(any(b <= begin and end <= e for b, e in held) for begin, end in _scan.windows(10**9))
    assert f"; {kept} window{'s' if kept != 1 else ''} kept in" in err
    assert 0 < kept < len(_scan.windows(10**9))
    resumed = run("--scan", "10**9", "-j", "2", "--checkpoint", str(checkpoint))
    assert resumed.returncode == 0
    lines = resumed.stdout.splitlines()
    assert lines[:46] == [f"{n} {a} {Decimal(a) - PI * n:.6f}" for n, a in zip(A000099, A000323)]
    assert lines[-1] == "933851528 2933779473 -1626.908403"
    assert len(lines) == 594
    assert out.splitlines() == [line for line in lines if int(line.split()[0]) < below]


@pytest.mark.slow
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_on_a_dask_cluster(plan, whole):
    distributed = pytest.importorskip("distributed")
    plan(4096, 0, 1)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as local:
        with distributed.Client(local, set_as_default=False) as client:
            same_scan(lattice_counter.scan(10**5, executor=client.get_executor(pure=False)),
                      whole)
