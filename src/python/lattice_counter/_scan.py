"""The scan of the circle problem's error term over every n of [1, X]:
A(n), the points (i, j) of Z^2 with i*i + j*j <= n, and P(n) = A(n) - pi n;
or with hyperbola=True the divisor problem's, D(n) = d(1) + ... + d(n) and
Delta(n) = D(n) - n (ln n + 2 gamma - 1) - 1/4, on the same windows and
merged the same way, with ln n and gamma in integers in place of pi
(_scan_problem.py holds what differs).

The n are cut into windows, each scanned by the library in one call
(_core.scan_window), in the calling thread, on threads of their own or on
any concurrent.futures executor, as a count's slices are (_spread.py). The
windows grow with n, about 1024 sqrt(n) long (at least 2**24), so that the
setup of each, some nanoseconds for each of its sqrt(n / 2) columns, stays
under a few thousandths of its time; they are the same whatever X is, and
only the last is cut at X.

The merge keeps the records in order. A window reports the n where |P|
passes every n of that window before it; such an n is a record of the whole
scan where |P| there also passes the record before the window. That is
decided here in Python's integers, with pi to 320 bits or more, never by
rounding: pi_fixed(bits) is within 2 of pi 2**bits (Machin's formula, each
of its terms truncated once), so A 2**bits - n pi_fixed(bits) is within 2n
of P(n) 2**bits, and two values of |P| are ordered only where they lie
further apart than the sum of those bounds; where they do not, the bits are
doubled. Two values of |P| at different n are never equal (pi is
irrational), so this ends. Delta's order is the library's own from ln n
and gamma to 128 bits first, and Python's integers where that cannot tell
(_scan_problem.py: D 2**(bits + 2) less 4 n (ln n + 2 gamma - 1) 2**bits
is within 24n of Delta(n) 2**(bits + 2)), up to a cap past which it is a
ScanError. The windows end in any order: each is folded in once every
window before it has been, and meanwhile keeps only those of its
candidates that pass the records already known, which are all it could
add.
"""

from __future__ import annotations

import bisect
import concurrent.futures as futures
import math
import operator
import os
import threading
from dataclasses import dataclass, replace
from fractions import Fraction
from typing import Callable, NamedTuple, Optional, SupportsIndex, Union

from . import _core
from . import _scan_problem
from ._pi import pi_fixed as pi_fixed  # the circle's order is worked out from it
from ._scan_checkpoint import Moments, Point, ScanCheckpoint, Sums, Window
from ._scan_problem import CIRCLE, DIVISOR, PROBLEMS, Found, Parts, Problem
from ._spread import (
    _IN_FLIGHT_EXECUTOR,
    Progress,
    _Reporter,
    _Threads,
    _workers,
    run_tasks,
)


ScanError = _core.ScanError

# The largest X: the library scans windows that end at 2**52 at most (there
# its fixed point and its columns fit their words).
SCAN_LIMIT = _core.scan_limit - 1

# The windows: at least _SHORTEST n, else about _PER_ROOT sqrt(begin) n, in
# multiples of _GRAIN, every cut point but the first (1) a multiple of it.
_SHORTEST = 1 << 24
_PER_ROOT = 1024
_GRAIN = 1 << 16

# The threads get this many windows each ahead of those that have ended.
_IN_FLIGHT_PER_THREAD = 2

# A checkpoint is written anew, with the windows put together from 1 on as
# one, once this many more have been.
_COMPACT_EVERY = 64

class Record(NamedTuple):
    n: int
    total: int  # A(n), or D(n)


class SoFar(NamedTuple):
    """What an interrupted scan had put together: the records of every n
    of [start, end), which are the whole scan's records below end."""

    records: list[Record]
    end: int
    problem: str = "circle"  # or "divisor"


class Extreme(NamedTuple):
    """The largest and smallest P(n)/n^(1/4) over the n of the decade
    [10^exponent, 10^(exponent + 1)) that the scan covers, and the first n
    where each falls."""

    exponent: int
    max: float
    n_at_max: int
    min: float
    n_at_min: int


class Moment(NamedTuple):
    """The moments E t^j of t = P(n)/n^(1/4) over the n of the decade
    [10^k, 10^(k + 1)) that the scan covers (count of them), each the exact
    sum over them divided by count, rounded once."""

    k: int
    # The name the reports read, over tuple's method of that name.
    count: int  # type: ignore[assignment]
    mean: float
    m2: float
    m3: float
    m4: float


@dataclass(frozen=True)
class Scan:
    """The scan of every n in [start, x]."""

    x: int
    records: list[Record]  # each n where |P(n)| passes |P| at every n of [start, n), with A(n)
    extremes: list[Extreme]  # one for each decade that [start, x] meets
    positive: int  # the n with P(n) > 0
    sign_changes: int  # the n where P(n) has the other sign than P(n - 1), P(0) being 1
    total: int  # A(x)
    histogram: list[int]  # the n in each bin of P(n)/n^(1/4), edges in bin_edges
    # For each decade: the moments of t at whole n, those of t(x) = P(x)/x^(1/4)
    # over every real x of its n's [n, n + 1) (P(x) falls by pi (x - n) there,
    # so whole n sample the top of each tooth: their mean of P tends to pi/2),
    # and the decade's histogram, whose sum over decades is histogram.
    moments: list[Moment]
    corrected_moments: list[Moment]
    histograms: dict[int, list[int]]
    start: int = 1  # the window's first n, its first record
    # "circle", or "divisor" for Delta(n) and D(n) in place of P(n) and A(n)
    problem: str = "circle"

    @property
    def bin_edges(self) -> list[float]:
        """The bins' edges, one more than the bins: the first bin is what
        falls below -8, the last what falls at 8 or above, and the 2,048
        between are 1/128 wide: 2,050 bins over [-8, 8) and beyond."""
        return histogram_edges()


def histogram_edges() -> list[float]:
    reach, per_unit = _core.scan_reach, _core.scan_bins_per_unit
    inner = [-reach + k / per_unit for k in range(2 * reach * per_unit + 1)]
    return [-math.inf, *inner, math.inf]


def passes(a: Point, b: Point, problem: Problem = CIRCLE) -> bool:
    """Whether |P(a.n)| > |P(b.n)| (or |Delta|), exactly."""
    return _scan_problem.passes(a, b, problem)


def error_text(n: int, total: int, places: int = 6, problem: Problem = CIRCLE) -> str:
    """P(n) = total - pi n (or Delta(n) for D(n) = total) in decimal to
    `places` places, rounded to nearest exactly."""
    return _scan_problem.error_text(n, total, problem, places)


def window_plan() -> str:
    """The plan's numbers, as the checkpoint's first line names them."""
    return f"{_SHORTEST},{_PER_ROOT},{_GRAIN}"


def _whole_end(begin: int) -> int:
    """The end of the window that starts at begin, where X does not cut it."""
    length = max(_SHORTEST, (_PER_ROOT * math.isqrt(begin)) // _GRAIN * _GRAIN)
    return begin // _GRAIN * _GRAIN + length


def windows(x: int, start: int = 1) -> list[tuple[int, int]]:
    """The windows [begin, end) that tile [start, x]: from 1, the same
    whatever x; from another start, a plan of that start's own."""
    out = []
    begin = start
    while begin <= x:
        end = min(x + 1, _whole_end(begin))
        out.append((begin, end))
        begin = end
    return out


def _exact(hi: Parts, lo: Parts) -> Sums:
    a, b, c, d = (Fraction(h) + Fraction(l) for h, l in zip(hi, lo))
    return a, b, c, d


def scan_window_task(begin: int, end: int, stop: Optional[threading.Event] = None,
                     problem: str = "circle") -> Optional[Found]:
    """One window, as a worker runs it (a function of this module, so that it
    travels to another process by name, and so does its problem's); None if
    stop was set."""
    return PROBLEMS[problem].window(begin, end, stop)


def _window(begin: int, end: int, found: Found) -> Window:
    before, total, records, decades, positive, changes, _, moments, histograms = found
    return Window(
        begin=begin,
        end=end,
        total_before=before,
        total=total,
        positive=positive,
        sign_changes=changes,
        records=tuple(records),
        decades=tuple(decades),
        moments=tuple(Moments(k, count, _exact(hi, lo), _exact(c_hi, c_lo))
                      for k, count, hi, lo, c_hi, c_lo in moments),
        histograms=tuple(
            (decade[0], tuple((index, count) for index, count in enumerate(bins) if count))
            for decade, bins in zip(decades, histograms)),
    )


class _Merge:
    """The windows' findings put together in order, each as the windows
    before it have been; what is put together, every n of [1, E), is one
    window (folded), which a checkpoint keeps in place of those it holds
    (compact, called once some windows more are in)."""

    def __init__(self, start: int = 1, total_before: int = 1, problem: Problem = CIRCLE) -> None:
        self.problem = problem
        self.records: list[Record] = []
        self.positive = 0
        self.sign_changes = 0
        self.histograms: dict[int, list[int]] = {}
        # k: [max, n_at_max, min, n_at_min, A(n_at_max), A(n_at_min)]
        self.decades: dict[int, list[float]] = {}
        # k: [count, the sums at whole n, the sums over [n, n + 1)], exact
        self.moments: dict[int, tuple[int, list[Fraction], list[Fraction]]] = {}
        self._waiting: dict[int, Window] = {}
        self._start, self._total_before = start, total_before  # A(start - 1)
        self._next = start  # the first n of the first window not folded in
        self._total = total_before  # A(next - 1)
        self._compact: Optional[Callable[[Window], None]] = None
        self._since = 0  # windows folded in since compact was last called
        self._whole = True  # whether next is where a window of every plan ends

    def compacting(self, compact: Callable[[Window], None]) -> None:
        """From now on, compact is called with what is folded in after every
        _COMPACT_EVERY windows more, and at once if more than one window is
        in already (those of a checkpoint)."""
        self._compact = compact
        if self._since > 1:
            self.flush()

    def flush(self) -> None:
        """compact called with what is folded in, if windows were folded in
        since it last was and they end where every plan has a window end."""
        if self._compact is not None and self._since and self._whole:
            self._compact(self.folded())
            self._since = 0

    def folded(self) -> Window:
        """Every window folded in, as one: [start, next)."""
        return Window(
            begin=self._start,
            end=self._next,
            total_before=self._total_before,
            total=self._total,
            positive=self.positive,
            sign_changes=self.sign_changes,
            records=tuple((n, total) for n, total in self.records),
            decades=tuple((k, top, int(at_top), bottom, int(at_bottom), int(a_top), int(a_bottom))
                          for k, (top, at_top, bottom, at_bottom, a_top, a_bottom)
                          in sorted(self.decades.items())),
            moments=tuple(Moments(k, count, _four(sums), _four(continuous))
                          for k, (count, sums, continuous) in sorted(self.moments.items())),
            histograms=tuple(
                (k, tuple((index, count) for index, count in enumerate(bins) if count))
                for k, bins in sorted(self.histograms.items())),
        )

    def still_running(self, window: Window) -> Window:
        """window with only the candidates that pass the last record known."""
        if not self.records or not window.records:
            return window
        best = self.records[-1]
        # Each candidate of a window passes those before it.
        keep = bisect.bisect_left(
            range(len(window.records)), True, key=lambda k: passes(window.records[k], best, self.problem)
        )
        if keep == 0:
            return window
        return replace(window, records=window.records[keep:])

    def add(self, window: Window) -> None:
        self._waiting[window.begin] = window
        while self._next in self._waiting:
            self._fold(self._waiting.pop(self._next))

    def _fold(self, window: Window) -> None:
        if window.total_before != self._total:
            raise ScanError(
                f"the window [{window.begin}, {window.end}) starts from "
                f"{self.problem.total}({window.begin - 1}) = "
                f"{window.total_before}, the window before it ends at {self._total}"
            )
        if window.end < _whole_end(window.begin):  # [1, E) folded from many ends past it
            # Cut short at this scan's X: what is folded in before it is the
            # last that a scan to another X can start from.
            self.flush()
            self._whole = False
        self.positive += window.positive
        self.sign_changes += window.sign_changes
        size = 2 * _core.scan_reach * _core.scan_bins_per_unit + 2
        for k, bins in window.histograms:
            into = self.histograms.setdefault(k, [0] * size)
            for index, count in bins:
                into[index] += count
        for m in window.moments:
            count, sums, continuous = self.moments.setdefault(
                m.exponent, (0, [Fraction(0)] * 4, [Fraction(0)] * 4))
            for j in range(4):
                sums[j] += m.sums[j]
                continuous[j] += m.continuous[j]
            self.moments[m.exponent] = (count + m.count, sums, continuous)
        for k, top, at_top, bottom, at_bottom, a_top, a_bottom in window.decades:
            known = self.decades.get(k)
            if known is None:
                self.decades[k] = [top, at_top, bottom, at_bottom, a_top, a_bottom]
                continue
            if _beyond((at_top, a_top), (int(known[1]), int(known[4])), top, known[0], 1,
                       self.problem):
                known[0], known[1], known[4] = top, at_top, a_top
            if _beyond((at_bottom, a_bottom), (int(known[3]), int(known[5])), bottom, known[2],
                       -1, self.problem):
                known[2], known[3], known[5] = bottom, at_bottom, a_bottom
        for point in window.records:
            if not self.records or passes(point, self.records[-1], self.problem):
                self.records.append(Record(*point))
        self._next = window.end
        self._total = window.total
        self._since += 1
        if self._since >= _COMPACT_EVERY:
            self.flush()

    def scanned_to(self) -> int:
        """E: every n of [start, E) is folded in, its records with it."""
        return self._next

    def result(self, x: int) -> Scan:
        assert self._next == x + 1 and not self._waiting
        _recount(self.records, self.problem)
        problem = self.problem
        extremes = [Extreme(k, scaled_error(int(at_top), int(a_top), problem), int(at_top),
                            scaled_error(int(at_bottom), int(a_bottom), problem), int(at_bottom))
                    for k, (_, at_top, _, at_bottom, a_top, a_bottom)
                    in sorted(self.decades.items())]
        size = 2 * _core.scan_reach * _core.scan_bins_per_unit + 2
        histogram = [sum(bins[index] for bins in self.histograms.values())
                     for index in range(size)]
        return Scan(x=x, records=list(self.records), extremes=extremes, positive=self.positive,
                    sign_changes=self.sign_changes, total=self._total, histogram=histogram,
                    moments=[_moment(k, count, sums)
                             for k, (count, sums, _) in sorted(self.moments.items())],
                    corrected_moments=[_moment(k, count, continuous)
                                       for k, (count, _, continuous)
                                       in sorted(self.moments.items())],
                    histograms={k: list(bins) for k, bins in sorted(self.histograms.items())},
                    start=self._start, problem=problem.name)


def _four(values: list[Fraction]) -> Sums:
    a, b, c, d = values
    return a, b, c, d


def _moment(k: int, count: int, sums: list[Fraction]) -> Moment:
    mean, m2, m3, m4 = (float(total / count) for total in sums)
    return Moment(k, count, mean, m2, m3, m4)


def _beyond(here: Point, known: Point, value: float, known_value: float, side: int,
            problem: Problem) -> bool:
    """Whether the extreme at here passes (side 1: is above; -1: below) the
    one known, the first n where they are equal: exactly where their floating
    point values are too close to tell."""
    if abs(value - known_value) > 1e-9 * max(1.0, abs(value)):
        return (value - known_value) * side > 0
    order = _scan_problem.compare_scaled(here, known, problem) * side
    return order > 0 or (order == 0 and here[0] < known[0])


def scaled_error(n: int, total: int, problem: Problem = CIRCLE) -> float:
    """P(n)/n^(1/4), for A(n) = total (or Delta's, for D(n)), correctly
    rounded to a double."""
    return _scan_problem.scaled_error(n, total, problem)


def _recount(records: list[Record], problem: Problem) -> None:
    """Each record's A(n) (or D(n)) counted again by the hull count, so
    that no record of a window that a hand changed is reported: ScanError
    where one is off."""
    for n, total in records:
        if problem.count(n) != total:
            raise ScanError(
                f"the record at n = {n} says {problem.total}(n) = {total}, which the hull "
                "count is not: the checkpoint it came from has been changed"
            )


WindowEnd = Callable[[Window], None]


def _on_executor(
    executor: futures.Executor,
    todo: list[tuple[int, int]],
    in_flight: int,
    stop: Optional[threading.Event],
    ended: WindowEnd,
    keep: Optional[WindowEnd],
    problem: Problem = CIRCLE,
) -> None:
    """The windows on the executor, through the loop a count's slices run
    in (_spread.run_tasks): at most in_flight submitted at a time, each
    passed to ended as it ends. When that stops early (an interrupt, an
    error), the windows not started are cancelled and stop (given to each
    window, where the executor runs this process's threads) is set; where
    there is a keep, it takes each window that still ends whole, waited for
    unless a second interrupt comes (on an executor with no stop, a second
    at most). A window can reach keep after it went through ended; the
    checkpoint takes a window it holds as a no-op."""

    def submit(key: tuple[int, int]) -> futures.Future[Optional[Found]]:
        return executor.submit(scan_window_task, key[0], key[1], stop, problem.name)

    def to(end: WindowEnd) -> Callable[[tuple[int, int], Optional[Found]], None]:
        def window_ended(key: tuple[int, int], found: Optional[Found]) -> None:
            if found is not None:  # None: stopped before its end
                end(_window(key[0], key[1], found))

        return window_ended

    run_tasks(executor, iter(todo), submit, in_flight, to(ended),
              None if keep is None else to(keep), stop)


def _run_windows(
    todo: list[tuple[int, int]],
    workers: int,
    executor: Optional[futures.Executor],
    ended: WindowEnd,
    keep: Optional[WindowEnd],
    problem: Problem = CIRCLE,
) -> None:
    if executor is None and workers == 1:
        # In the calling thread: the library lets the signal handlers run
        # every few milliseconds, and an interrupt is raised from the call.
        for begin, end in todo:
            found = problem.window(begin, end)
            assert found is not None
            ended(_window(begin, end, found))
        return
    stop = threading.Event()
    if executor is None:
        with _Threads(workers, thread_name_prefix="lattice_counter scan") as own:
            _on_executor(own, todo, workers * _IN_FLIGHT_PER_THREAD, stop, ended, keep, problem)
        return
    # The stop travels to threads only; on a pool of processes or a cluster
    # a window runs to its end, and is waited for a second at most where a
    # checkpoint keeps it.
    local = stop if isinstance(executor, futures.ThreadPoolExecutor) else None
    _on_executor(executor, todo, _IN_FLIGHT_EXECUTOR, local, ended, keep, problem)


def scan(
    x: SupportsIndex,
    *,
    start: SupportsIndex = 1,
    jobs: Optional[int] = None,
    executor: Optional[futures.Executor] = None,
    checkpoint: Union[str, "os.PathLike[str]", None] = None,
    progress: Progress = False,
    hyperbola: bool = False,
) -> Scan:
    """The scan of P(n) = A(n) - pi n over every n in [start, x], where A(n) is
    the number of points (i, j) of Z^2 with i*i + j*j <= n (the whole disc,
    its circle included): the records of |P| (OEIS A000099, with A(n) at
    them in A000323), the extremes of P(n)/n^(1/4) in each decade, the n with
    P > 0, the sign changes, A(x), the histogram of P(n)/n^(1/4), and for each
    decade its histogram and the moments of P(n)/n^(1/4), at whole n and
    corrected to every real x (Scan.moments, Scan.corrected_moments).

    hyperbola=True scans the divisor problem's Delta(n) = D(n) - n (ln n +
    2 gamma - 1) - 1/4 in its place, D(n) = d(1) + ... + d(n) the points
    (i, j) with i, j >= 1 and i j <= n: the same Scan with D(n) at each
    record (Scan.total D(x), Scan.problem "divisor"), each window checked
    by the hull count of D, its records ordered exactly by ln n and gamma
    in integers. What follows holds for both.

    x is an integer 1 <= x < 2**52 (or an object with __index__): TypeError
    for anything else, ValueError out of that range. start=A (1 <= A <= x)
    scans the window [A, x] alone: its records are relative to it (A is the
    first), decided as exactly, and so are its extremes, signs and
    histogram; A(A - 1) is the hull count's. Each window is checked:
    it starts from the hull count of A(begin - 1) and must arrive at the hull
    count of A(end - 1), and one that does not raises ScanError.

    - jobs=None (the default) scans on a thread for each core this process
      may use, jobs=J on J threads, jobs=1 in the calling thread;
    - executor=E (any concurrent.futures.Executor, such as a Dask client's
      get_executor()) scans the windows there, and jobs is not used;
    - checkpoint=PATH writes each finished window to PATH at once, and a scan
      started again with the same PATH scans only the windows not there (a
      scan to a larger x too); the windows put together from 1 on are
      folded into one as they come, so that the file stays small (a scan to
      an x short of that window's end scans its windows again); ValueError,
      naming the file, if PATH is no scan's checkpoint of this plan;
    - progress=True shows a tqdm bar on stderr; a callable is called with
      (n scanned, x) after each window.
    Ctrl-C stops the windows being scanned within milliseconds (on a
    cluster, those running are kept in the checkpoint if they end within a
    second); the KeyboardInterrupt carries what was put together by then as
    its scan_so_far (a SoFar: the records below its end).
    """
    for value, name in ((x, "x"), (start, "start")):
        if isinstance(value, bool) or not hasattr(value, "__index__"):
            raise TypeError(
                f"scan() takes an integer 1 <= {name} < 2**52, not {type(value).__name__}")
    bound, first = operator.index(x), operator.index(start)
    problem = DIVISOR if hyperbola else CIRCLE
    if bound > SCAN_LIMIT:
        raise ValueError(
            f"scan() takes 1 <= x < 2**52, not {bound}: past 2**52 the library's fixed point "
            "and columns no longer fit their words"
        )
    if bound < 1:
        raise ValueError(f"scan() takes 1 <= x < 2**52, not {bound}: {problem.error}(n) is scanned "
                         "from n = 1 on")
    if not 1 <= first <= bound:
        raise ValueError(f"scan() takes 1 <= start <= x, not start = {first} with x = {bound}")
    workers = _workers(jobs, "scan")
    if executor is not None and not isinstance(executor, futures.Executor):
        raise TypeError(
            f"scan() takes a concurrent.futures.Executor, not {type(executor).__name__}"
        )
    plan = windows(bound, first)
    # A(start - 1), which the window's first record is relative to.
    merge = _Merge(first, problem.count(first - 1), problem)
    if checkpoint is None:
        return _scan_plan(bound, plan, workers, executor, None, progress, merge)
    with ScanCheckpoint(checkpoint, window_plan(), first, problem) as file:
        return _scan_plan(bound, plan, workers, executor, file, progress, merge)


def _scan_plan(
    x: int,
    plan: list[tuple[int, int]],
    workers: int,
    executor: Optional[futures.Executor],
    checkpoint: Optional[ScanCheckpoint],
    progress: Progress,
    merge: _Merge,
) -> Scan:
    done = checkpoint.done if checkpoint is not None else {}
    # The checkpoint's windows folded into one from the start on: the
    # longest that ends where one of this plan's windows does.
    first = plan[0][0]
    ends = {end for _, end in plan}
    start = max((end for begin, end in done if begin == first and end in ends), default=first)
    if start > first:
        merge.add(done[(first, start)])
    todo = []
    scanned = start - first
    for key in plan:
        if key[1] <= start:
            continue
        window = done.get(key)
        if window is None:
            todo.append(key)
        else:
            merge.add(window)
            scanned += key[1] - key[0]
    if checkpoint is not None:
        merge.compacting(checkpoint.compact)
    reporter = _Reporter(progress, scanned, x + 1 - first, "scan", unit="n")

    def ended(window: Window) -> None:
        window = merge.still_running(window)
        if checkpoint is not None:
            checkpoint.record(window)
        merge.add(window)
        reporter.advance(window.end - window.begin)

    def keep(window: Window) -> None:
        # After an interrupt only the checkpoint is kept: the merge is given
        # up with the scan.
        assert checkpoint is not None
        checkpoint.record(merge.still_running(window))

    try:
        _run_windows(todo, workers, executor, ended, None if checkpoint is None else keep,
                     merge.problem)
    except KeyboardInterrupt as stop:
        found = SoFar(list(merge.records), merge.scanned_to(), merge.problem.name)
        stop.scan_so_far = found  # type: ignore[attr-defined]
        raise
    finally:
        reporter.close()
    merge.flush()
    return merge.result(x)
