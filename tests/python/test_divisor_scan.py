"""The divisor problem's window, _core.scan_divisor_window: against a brute
scan here, windows merged by the exact comparison against one, its stop and
its refusals."""

import math
import threading
import time

import pytest

from lattice_counter import _core

GAMMA = 0.5772156649015329


def brute(last):
    """Records (n, D(n)) of |Delta|, the n with Delta > 0 and the sign
    changes for n = 1 .. last, Delta in double (exact enough this low)."""
    d = [0] * (last + 1)
    for m in range(1, last + 1):
        for n in range(m, last + 1, m):
            d[n] += 1
    records, positive, changes, best, total, before = [], 0, 0, -1.0, 0, False
    for n in range(1, last + 1):
        total += d[n]
        delta = total - n * (math.log(n) + 2 * GAMMA - 1) - 0.25
        if abs(delta) > best:
            best = abs(delta)
            records.append((n, total))
        positive += delta > 0
        changes += (delta > 0) != before
        before = delta > 0
    return records, positive, changes, total


def test_a_window_against_a_brute_scan():
    records, positive, changes, total = brute(20_000)
    found = _core.scan_divisor_window(1, 20_001)
    assert found is not None
    before, end_total, got, decades, got_positive, got_changes, histogram, moments, bins = found
    assert (before, end_total) == (0, total)
    assert got == records
    assert (got_positive, got_changes) == (positive, changes)
    assert [k for k, *_ in decades] == [0, 1, 2, 3, 4] == [k for k, *_ in moments]
    assert sum(histogram) == 20_000 == sum(count for _, count, *_ in moments)
    assert [sum(column) for column in zip(*bins)] == histogram


def test_windows_merge_into_one():
    whole = _core.scan_divisor_window(10**9, 10**9 + 300_000)
    cuts = [10**9, 10**9 + 1, 10**9 + 4097, 10**9 + 65_537, 10**9 + 300_000]
    merged, positive, changes = [], 0, 0
    for begin, end in zip(cuts, cuts[1:]):
        found = _core.scan_divisor_window(begin, end)
        for n, total in found[2]:
            if not merged or _core.compare_divisor_errors(n, total, *merged[-1]) == 1:
                merged.append((n, total))
        positive += found[4]
        changes += found[5]
    assert merged == whole[2]
    assert (positive, changes) == (whole[4], whole[5])


def test_exact_comparison():
    # Delta about 6e-7 apart near 10^12, where double cannot tell (the
    # library's tests give the 60 digits).
    a, b = (10**12, 27785452445732), (1000000164001, 27785457166575)
    assert _core.compare_divisor_errors(*a, *b) == 1
    assert _core.compare_divisor_errors(*b, *a) == -1
    assert _core.compare_divisor_errors(*a, *a) == 0


def test_a_stop_event_stops_a_window():
    stop = threading.Event()
    threading.Timer(0.2, stop.set).start()
    started = time.monotonic()
    assert _core.scan_divisor_window(1, 2**31, stop) is None
    assert time.monotonic() - started < 1.5


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _core.scan_divisor_window(0, 5), ValueError, "begin is 0"),
        (lambda: _core.scan_divisor_window(5, 5), ValueError, "not the window \\[5, 5\\)"),
        (lambda: _core.scan_divisor_window(1, 2**52 + 1), ValueError, "end is 4503599627370497"),
        (lambda: _core.scan_divisor_window(1, None), TypeError, "NoneType as end"),
        (lambda: _core.scan_divisor_window(1.0, 5), TypeError, "float as begin"),
    ],
)
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()
