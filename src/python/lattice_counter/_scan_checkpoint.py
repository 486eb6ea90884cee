"""The checkpoint of a scan: one line for each finished window, written as it
ends and on the disk within a second, so that a scan started again with the
same file scans only the windows not yet in it. It is kept as a count's
checkpoint is, in the same file machinery (_checkpoint_file.py): a text
file, locked while a scan has it, each line with a CRC-32, a torn last line
cut off, its syncs grouped by a thread of its own.

Its first line names what is scanned: every n from 1 on, in the windows of
one plan (the plan's numbers, _scan.WindowPlan), with the histogram's bins
(reach and bins per unit), and the problem, problem=circle or
problem=divisor, so that one problem's windows are never taken for the
other's (a line without it, from before there were two, is the circle's;
a divisor scan's lines hold D where these say A, and Delta for P). Each
line after it is one
window [begin, end): A(begin - 1) and A(end - 1), the n with P > 0 and the
sign changes, the window's candidates for records as n:A(n) pairs (those
that can still be records, _scan.py), its decades as
k:max:n_at_max:min:n_at_min:A(n_at_max):A(n_at_min), each decade's power
sums as k:count and sixteen numbers (the sums of t to t^4 at whole n, hi
then lo, then over [n, n + 1), hi then lo), and each decade's histogram as
k=bin:count,bin:count for its bins that are not empty, each part "-" where
it is empty.

A line's CRC guards against damage, not against a hand that recomputes it:
so a line is also checked for what must hold of any window (its n in order
and within it, its counts within its size, its bins and decades where they
can be, its numbers finite, its positive n those of its bins, its sign
changes of the parity its ends' signs give), and the scan counts every
record it reports again (_scan.py) before it reports it. A window is the same whatever X
the scan goes to, so a file serves every X: a scan past the X it was
written for scans only the windows that are new, and a window of the file
that is not one of this scan's (the last, cut short at another X) is left
in it and not used.

The histograms are most of each line, some thousands of numbers, and a
scan to 10^15 has tens of thousands of windows. So the scan folds the
windows it has put together from 1 on into one, [1, E), as they come
(compact): the file is written anew with that window in place of those it
holds, and stays some hundreds of kB whatever X is. A scan to X >= E - 1
starts from it; one to a smaller X cannot take it apart, and scans its
windows again.
"""

from __future__ import annotations

import math
import os
import zlib
from dataclasses import dataclass
from fractions import Fraction
from typing import Optional

from . import _core
from ._checkpoint_file import CheckpointFile
from ._scan_problem import CIRCLE, PROBLEMS, Problem
from ._scan_problem import positive as is_positive

_MAGIC = "lattice_counter scan checkpoint"
# 2: each window keeps its decades' power sums and histograms, and A(n) at
# its extremes.
_FORMAT = 2

Point = tuple[int, int]  # (n, A(n))
# (k, max, n_at_max, min, n_at_min, A(n_at_max), A(n_at_min))
Decade = tuple[int, float, int, float, int, int, int]
Bins = tuple[tuple[int, int], ...]  # (bin, count) for the bins not empty
# The sums of t, t^2, t^3, t^4, each exact.
Sums = tuple[Fraction, Fraction, Fraction, Fraction]


@dataclass(frozen=True)
class Moments:
    """A decade's n and its power sums, at whole n and over [n, n + 1)."""

    exponent: int
    count: int
    sums: Sums
    continuous: Sums


@dataclass(frozen=True)
class Window:
    """What the scan of the window [begin, end) found, as the merge keeps it."""

    begin: int
    end: int
    total_before: int  # A(begin - 1)
    total: int  # A(end - 1)
    positive: int
    sign_changes: int
    records: tuple[Point, ...]  # the candidates still in the running, in order
    decades: tuple[Decade, ...]
    moments: tuple[Moments, ...]  # one for each decade, in order
    histograms: tuple[tuple[int, Bins], ...]  # (k, bins) for each decade, in order

    @property
    def histogram(self) -> Bins:
        """The decades' bins added up."""
        whole: dict[int, int] = {}
        for _, bins in self.histograms:
            for index, count in bins:
                whole[index] = whole.get(index, 0) + count
        return tuple(sorted(whole.items()))


def pair(value: Fraction) -> tuple[float, float]:
    """value as hi + lo, exactly where it has 106 bits or fewer (the sums'
    fixed point below 2^106 has)."""
    hi = float(value)
    return hi, float(value - Fraction(hi))


def _crc(body: str) -> str:
    return format(zlib.crc32(f"scan {body}".encode("ascii")), "08x")


def _joined(parts: list[str], separator: str) -> str:
    return separator.join(parts) if parts else "-"


def window_line(window: Window) -> str:
    """The window's line, its line feed included."""
    records = _joined([f"{n}:{total}" for n, total in window.records], ",")
    decades = _joined([":".join(repr(part) for part in decade) for decade in window.decades], ";")
    moments = _joined(
        [":".join([str(m.exponent), str(m.count)]
                  + [repr(part) for sums in (m.sums, m.continuous)
                     for part in _pairs(sums)]) for m in window.moments], ";")
    histograms = _joined(
        [f"{k}=" + ",".join(f"{index}:{count}" for index, count in bins)
         for k, bins in window.histograms], ";")
    body = (f"{window.begin} {window.end} {window.total_before} {window.total} "
            f"{window.positive} {window.sign_changes} {records} {decades} {moments} {histograms}")
    return f"{body} {_crc(body)}\n"


def _pairs(sums: Sums) -> list[float]:
    """The four sums' hi parts, then their lo parts."""
    parts = [pair(value) for value in sums]
    return [hi for hi, _ in parts] + [lo for _, lo in parts]


def _whole(text: str) -> int:
    if not text.isdigit():
        raise ValueError(text)
    return int(text)


def _parts(text: str, separator: str) -> list[list[str]]:
    return [] if text == "-" else [part.split(":") for part in text.split(separator)]


def _finite(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def _sums(parts: list[str]) -> Sums:
    """Four exact sums from their hi parts and lo parts."""
    values = [_finite(part) for part in parts]
    if len(values) != 8:
        raise ValueError(parts)
    a, b, c, d = (Fraction(hi) + Fraction(lo) for hi, lo in zip(values[:4], values[4:]))
    return a, b, c, d


def _moments(part: list[str]) -> Moments:
    if len(part) != 18:
        raise ValueError(part)
    return Moments(int(part[0]), _whole(part[1]), _sums(part[2:10]), _sums(part[10:18]))


def _bins(text: str) -> tuple[int, Bins]:
    k, equals, bins = text.partition("=")
    if not equals:
        raise ValueError(text)
    return int(k), tuple((_whole(i), _whole(c)) for i, c in _parts(bins, ","))


def parse_window(line: str) -> Optional[Window]:
    """A window's line (without its line feed), or None if it is damaged."""
    body, _, check = line.rpartition(" ")
    if check != _crc(body):
        return None
    fields = body.split(" ")
    if len(fields) != 10:
        return None
    try:
        begin, end, before, total, positive, changes = (_whole(field) for field in fields[:6])
        records = tuple((_whole(n), _whole(a)) for n, a in _parts(fields[6], ","))
        decades = tuple((int(k), _finite(top), _whole(at_top), _finite(bottom), _whole(at_bottom),
                         _whole(total_top), _whole(total_bottom))
                        for k, top, at_top, bottom, at_bottom, total_top, total_bottom
                        in _parts(fields[7], ";"))
        moments = tuple(_moments(part) for part in _parts(fields[8], ";"))
        histograms = tuple(_bins(part) for part in ([] if fields[9] == "-"
                                                     else fields[9].split(";")))
    except ValueError:  # a field that is no number, or a part with too few or many
        return None
    return Window(begin, end, before, total, positive, changes, records, decades, moments,
                  histograms)


def window_fault(window: Window, problem: Problem = CIRCLE) -> Optional[str]:
    """What no scan's window can hold that this one does, or None: the
    checks that cost no more than reading it."""
    begin, end, size = window.begin, window.end, window.end - window.begin
    if not 1 <= begin < end <= _core.scan_limit:
        return f"its window [{begin}, {end}) is none that a scan has"
    if window.total < window.total_before:
        return f"{problem.total} at its end is less than {problem.total} at its start"
    if window.positive > size or window.sign_changes > size:
        return "it counts more n than it holds"
    ends_apart = (is_positive((begin - 1, window.total_before), problem)
                  != is_positive((end - 1, window.total), problem))
    if window.sign_changes % 2 != ends_apart:
        return f"its sign changes do not go with the signs of {problem.error} at its ends"
    last_n, last_total = begin - 1, window.total_before
    for n, total in window.records:
        if not (last_n < n < end and last_total <= total <= window.total):
            return "its records are not in order within it"
        last_n, last_total = n, total
    ks = [decade[0] for decade in window.decades]
    want = [k for k in range(len(str(begin)) - 1, len(str(end - 1)))]
    if ks != want or [m.exponent for m in window.moments] != want \
            or [k for k, _ in window.histograms] != want:
        return "its decades are not those it meets"
    size_bins = 2 * _core.scan_reach * _core.scan_bins_per_unit + 2
    zero_bin = _core.scan_reach * _core.scan_bins_per_unit + 1
    positive = 0
    for (k, top, at_top, bottom, at_bottom, total_top, total_bottom), moments, (_, bins) in zip(
            window.decades, window.moments, window.histograms):
        low, high = max(begin, 10**k), min(end, 10 ** (k + 1))
        if moments.count != high - low:
            return f"its decade {k} counts other n than it holds"
        if not all(low <= at < high for at in (at_top, at_bottom)) or bottom > top or not all(
                window.total_before <= t <= window.total for t in (total_top, total_bottom)):
            return f"its extremes of decade {k} are not within it"
        indices = [index for index, _ in bins]
        if indices != sorted(set(indices)) or (indices and not 0 <= indices[0] <= indices[-1]
                                               < size_bins):
            return f"its histogram of decade {k} has bins that are none of the {size_bins}"
        if any(count < 1 for _, count in bins) or sum(c for _, c in bins) != moments.count:
            return f"its histogram of decade {k} holds other n than the decade"
        positive += sum(count for index, count in bins if index >= zero_bin)
    if positive != window.positive:
        return f"its n with {problem.error} > 0 are not those of its bins"
    return None


class ScanCheckpoint(CheckpointFile):
    """The finished windows of a scan's plan, read from path (created if it
    is not there), and the file kept open to add to. ValueError, naming the
    file, for a file that is no scan's checkpoint, is of another plan, or is
    damaged; OSError for one that cannot be read or written."""

    _USER = "scan"
    _NOT_OURS = "not a scan's checkpoint (its first line is not one's)"
    # A window's line holds some thousands of numbers (its histogram's
    # bins), and a window folded from many holds every record up to its end
    # too (some thousands by 10^13).
    _MAX_LINE = 1 << 24
    _SYNCER_NAME = "scan checkpoint sync"

    def __init__(self, path: str | os.PathLike[str], plan: str, start: int = 1,
                 problem: Problem = CIRCLE) -> None:
        self.done: dict[tuple[int, int], Window] = {}
        self._start = start
        self._problem = problem
        # The histogram's bins too: a window's bins mean nothing in another
        # layout, and would be added up as if they did. A scan of a window
        # from another n than 1 names it: its records are the window's own.
        bins = f"bins={_core.scan_reach},{_core.scan_bins_per_unit}"
        begins = "" if start == 1 else f" start={start}"
        # A file from before the problem was named there (the circle's, the
        # only one then) reads as it did.
        super().__init__(path, f"{_MAGIC} {_FORMAT} windows={plan} {bins} "
                               f"problem={problem.name}{begins}\n")

    def _header(self, data: bytes, header: str) -> None:
        line = data.decode("ascii", "replace")
        if line + "\n" == header:
            return
        named = [field for field in line.split(" ") if field.startswith("problem=")]
        theirs_problem = named[0].partition("=")[2] if named else CIRCLE.name
        if not named and self._problem is CIRCLE and (
                line + "\n" == header.replace(f" problem={CIRCLE.name}", "", 1)):
            return
        if not line.startswith(_MAGIC + " "):
            if line.startswith("lattice_counter checkpoint"):
                raise self._refuse("a count's checkpoint, not a scan's")
            raise self._refuse(self._NOT_OURS)
        if line.endswith("\r"):
            raise self._refuse("its lines end in CR LF, as a copy made for Windows has them; "
                               "give it back its LF ends (dos2unix) to resume")
        if line.split(" ")[3:4] == ["1"]:
            raise self._refuse("written by an older version, whose windows keep no moments; "
                               "start the scan with a new file (this one can be removed)")
        if line.split(" ")[3:4] != [str(_FORMAT)]:
            raise self._refuse("written in another format")
        if theirs_problem != self._problem.name:
            other = PROBLEMS.get(theirs_problem)
            what = f"of {other.what}" if other is not None else f"of {theirs_problem!r}"
            raise self._refuse(f"the checkpoint of a scan {what}, not of {self._problem.what}")
        if line.split(" ")[5:6] != header.rstrip("\n").split(" ")[5:6]:
            raise self._refuse("with a histogram of other bins (an older or newer version)")
        theirs = [field for field in line.split(" ")[6:] if field.startswith("start=")][:1] \
            or ["start=1"]
        if theirs != [f"start={self._start}"]:
            raise self._refuse(f"of the scan from n = {theirs[0].partition('=')[2]} on, "
                               f"not from {self._start}")
        raise self._refuse("for another plan of windows (an older or newer version)")

    def _entry(self, number: int, data: bytes) -> None:
        try:
            line = data.decode("ascii")
        except UnicodeDecodeError:
            raise self._refuse(f"line {number} is damaged (a byte that is not ASCII)") from None
        window = parse_window(line)
        if window is None:
            raise self._refuse(f"line {number} is damaged")
        fault = window_fault(window, self._problem)
        if fault is not None:
            raise self._refuse(f"line {number} is no scan's window: {fault}")
        self.done[(window.begin, window.end)] = window

    def record(self, window: Window) -> None:
        """Adds a finished window: written before this returns (a killed
        process keeps it), on the disk within a second. A window the file
        holds already, or holds within one folded from 1 on, is not written
        again: the way out of an interrupted scan keeps every window that
        may not have been kept."""
        if (window.begin, window.end) in self.done or window.end <= self._folded_to():
            return
        self._add(window_line(window))
        self.done[(window.begin, window.end)] = window

    def _folded_to(self) -> int:
        """The end of the longest window from the start on that the file holds."""
        return max((end for begin, end in self.done if begin == self._start), default=self._start)

    def compact(self, prefix: Window) -> None:
        """The file written anew with prefix, the windows [1, E) put together
        as one, in place of every window that ends by E, unless it holds such
        a window to E or further already; on the disk before this returns."""
        assert prefix.begin == self._start
        if self._folded_to() >= prefix.end:
            return  # folded as far already (a scan to a smaller X)
        kept = {(prefix.begin, prefix.end): prefix}
        kept.update(sorted((key, window) for key, window in self.done.items()
                           if window.end > prefix.end))
        self._rewrite([window_line(window) for window in kept.values()])
        self.done = kept
