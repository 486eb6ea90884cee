"""The checkpoint of a scan: one line for each finished window, written as it
ends and on the disk within a second, so that a scan started again with the
same file scans only the windows not yet in it. It is kept as a count's
checkpoint is, in the same file machinery (_checkpoint_file.py): a text
file, locked while a scan has it, each line with a CRC-32, a torn last line
cut off, its syncs grouped by a thread of its own.

Its first line names what is scanned: every n from 1 on, in the windows of
one plan (the plan's numbers, _scan.WindowPlan), with the histogram's bins
(reach and bins per unit). Each line after it is one
window [begin, end): A(begin - 1) and A(end - 1), the n with P > 0 and the
sign changes, the window's candidates for records as n:A(n) pairs (those
that can still be records, _scan.py), its decades as
k:max:n_at_max:min:n_at_min, and its histogram's bins that are not empty as
bin:count, each part "-" where it is empty. A window is the same whatever X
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

import os
import zlib
from dataclasses import dataclass
from typing import Optional

from . import _core
from ._checkpoint_file import CheckpointFile

_MAGIC = "lattice_counter scan checkpoint"
_FORMAT = 1

Point = tuple[int, int]  # (n, A(n))
Decade = tuple[int, float, int, float, int]  # (k, max, n_at_max, min, n_at_min)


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
    histogram: tuple[tuple[int, int], ...]  # (bin, count) for the bins not empty


def _crc(body: str) -> str:
    return format(zlib.crc32(f"scan {body}".encode("ascii")), "08x")


def _joined(parts: list[str], separator: str) -> str:
    return separator.join(parts) if parts else "-"


def window_line(window: Window) -> str:
    """The window's line, its line feed included."""
    records = _joined([f"{n}:{total}" for n, total in window.records], ",")
    decades = _joined(
        [f"{k}:{top!r}:{at_top}:{bottom!r}:{at_bottom}"
         for k, top, at_top, bottom, at_bottom in window.decades], ";")
    histogram = _joined([f"{index}:{count}" for index, count in window.histogram], ",")
    body = (f"{window.begin} {window.end} {window.total_before} {window.total} "
            f"{window.positive} {window.sign_changes} {records} {decades} {histogram}")
    return f"{body} {_crc(body)}\n"


def _whole(text: str) -> int:
    if not text.isdigit():
        raise ValueError(text)
    return int(text)


def _parts(text: str, separator: str) -> list[list[str]]:
    return [] if text == "-" else [part.split(":") for part in text.split(separator)]


def parse_window(line: str) -> Optional[Window]:
    """A window's line (without its line feed), or None if it is damaged."""
    body, _, check = line.rpartition(" ")
    if check != _crc(body):
        return None
    fields = body.split(" ")
    if len(fields) != 9:
        return None
    try:
        begin, end, before, total, positive, changes = (_whole(field) for field in fields[:6])
        records = tuple((_whole(n), _whole(a)) for n, a in _parts(fields[6], ","))
        decades = tuple((int(k), float(top), _whole(at_top), float(bottom), _whole(at_bottom))
                        for k, top, at_top, bottom, at_bottom in _parts(fields[7], ";"))
        histogram = tuple((_whole(i), _whole(c)) for i, c in _parts(fields[8], ","))
    except ValueError:  # a field that is no number, or a part with too few or many
        return None
    return Window(begin, end, before, total, positive, changes, records, decades, histogram)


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

    def __init__(self, path: str | os.PathLike[str], plan: str, start: int = 1) -> None:
        self.done: dict[tuple[int, int], Window] = {}
        self._start = start
        # The histogram's bins too: a window's bins mean nothing in another
        # layout, and would be added up as if they did. A scan of a window
        # from another n than 1 names it: its records are the window's own.
        bins = f"bins={_core.scan_reach},{_core.scan_bins_per_unit}"
        begins = "" if start == 1 else f" start={start}"
        super().__init__(path, f"{_MAGIC} {_FORMAT} windows={plan} {bins}{begins}\n")

    def _header(self, data: bytes, header: str) -> None:
        line = data.decode("ascii", "replace")
        if line + "\n" == header:
            return
        if not line.startswith(_MAGIC + " "):
            if line.startswith("lattice_counter checkpoint"):
                raise self._refuse("a count's checkpoint, not a scan's")
            raise self._refuse(self._NOT_OURS)
        if line.split(" ")[3:4] != [str(_FORMAT)]:
            raise self._refuse("written in another format")
        if line.split(" ")[5:6] != header.rstrip("\n").split(" ")[5:6]:
            raise self._refuse("with a histogram of other bins (an older or newer version)")
        theirs = line.split(" ")[6:7] or ["start=1"]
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
