"""What a count will cost, before it is started: its plan's slices and steps,
and its time here, from a calibration of about a second on the slices of
that very plan.

The slices of a plan hold about equal work, so the time of one, counted on
this machine, times their number is the count's time on one core. A slice
near 2**128 takes seconds, longer than the calibration may, and one of
2**256 - 1 thousands of years: then a piece of it is counted, its columns
(or terms) in proportion, which inside one slice hold about the same work
each. The first piece, which learns how long a slice takes, grows from a
single column until it takes some milliseconds, so that no piece is ever
much longer than the calibration, at any bound. The slices measured are spread over the
plan, its middle first, then its quarters, eighths and so on, since those
near its two ends take up to half as long again as those in the middle.
"""

from __future__ import annotations

import math
import threading
import time
from dataclasses import dataclass
from typing import Optional

from . import _divisor_plan, _hyperbola_plan, _plan, _spread
from ._methods import Method

# The calibration's time: about this much, and at least one slice.
CALIBRATION = 1.0
# A piece this small, in the calibration's last moments, says more about
# the cost of a call than about the slice: it is not taken.
_SMALLEST_SHARE = 0.1
# The first pieces, only to learn how long a slice takes: from one column
# (or term), four times as many each time, until one takes this long.
_PROBE_SECONDS = 0.01
_PROBE_GROWTH = 4
# What a Dask scheduler and its client spend on each task, whatever it
# holds: with many workers, this and not the workers can set the time.
TASK_COST = 0.001


@dataclass(frozen=True)
class Estimate:
    n: int
    method: str
    plans: list[int]  # the slices of each plan (two with a double check)
    steps: int  # hull vertices, or their equivalent, of all plans
    slice_seconds: float  # one slice's time on one of the threads here, on average
    measured: int  # the slices (or pieces of them) that the calibration counted
    calibrated_on: int  # the threads it counted them on
    parallel: int  # the threads that count at once
    where: str  # what those threads are, for the line
    seconds: float  # the expected time of the whole count


def _spread_order(count: int) -> list[int]:
    """The indexes 0 .. count - 1, the middle first, then the quarters, the
    eighths: each prefix spread evenly over the range."""
    order: list[int] = []
    seen: set[int] = set()
    level = 1
    while len(order) < count:
        for odd in range(1, 2 * level, 2):
            index = min(count - 1, odd * count // (2 * level))
            if index not in seen:
                seen.add(index)
                order.append(index)
        level *= 2
        if level > 2 * count:  # the rest, in order, should rounding have missed any
            order += [index for index in range(count) if index not in seen]
            break
    return order


def steps(method: Method, n: int) -> int:
    """About the steps of one plan of n: hull vertices for the hull walk;
    for the divisor sum, the terms summed one by one (a quarter of a vertex
    each) and the vertices of its hull, in the plan's units; for the
    hyperbola, its columns summed one by one (half a vertex each) and the
    vertices of its hull."""
    if method.name == "divisors":
        direct, vertices = _divisor_plan._work(n)  # pylint: disable=protected-access
        return direct + vertices
    if method.name == "hyperbola":
        direct, vertices = _hyperbola_plan.work(n)
        return direct + vertices
    return _plan.hull_vertices(n)


def calibrate(
    method: Method,
    n: int,
    slices: list[tuple[int, int]],
    threads: int = 1,
    budget: float = CALIBRATION,
) -> tuple[float, int]:
    """The time of one of the slices on one of threads threads that count at
    once here, as the count would run them, from those counted in about
    budget seconds; and how many were (some of them pieces). Counted side by
    side, they meet what the count would meet: the other threads, whatever
    else the machine runs, a clock that runs slower with every core busy."""
    worker = getattr(_spread, method.count_slice)
    order = iter(_spread_order(len(slices)))
    begin, end = slices[len(slices) // 2]
    piece = 1
    while True:
        before = time.perf_counter()
        worker(n, begin, begin + piece)
        taken = time.perf_counter() - before
        if taken >= _PROBE_SECONDS or piece >= end - begin:
            break
        piece = min(end - begin, piece * _PROBE_GROWTH)
    predicted = taken * (end - begin) / piece
    # Pieces of about a quarter of the time, or whole slices where they are
    # shorter: each thread ends within a piece of the others.
    share = min(1.0, budget / 4 / max(predicted, 1e-9))
    lock = threading.Lock()
    busy: list[float] = []  # each piece's time, in proportion to a whole slice
    deadline = time.perf_counter() + budget

    def run() -> None:
        while time.perf_counter() < deadline:
            with lock:
                index = next(order, None)
            if index is None:
                return
            begin, end = slices[index]
            piece = max(1, round((end - begin) * share))
            before = time.perf_counter()
            worker(n, begin, begin + piece)
            taken = (time.perf_counter() - before) * (end - begin) / piece
            with lock:
                busy.append(taken)

    counting = [threading.Thread(target=run, name="calibration") for _ in range(threads)]
    for thread in counting:
        thread.start()
    for thread in counting:
        thread.join()
    return sum(busy) / len(busy), len(busy)


def estimate(
    method: Method,
    n: int,
    *,
    double_check: bool,
    threads: int,
    where: str,
    per_task: Optional[int] = None,
    budget: float = CALIBRATION,
) -> Estimate:
    """The estimate of a count of n by method on threads threads (described
    by where), one plan or two; per_task: the slices a task holds, on a
    cluster."""
    plans = [False, True] if double_check else [False]
    if n < _plan.SPREAD_FROM:
        return Estimate(n, method.name, [], steps(method, n) * len(plans), 0.0, 0, 0, 1,
                        "one call", 0.0)
    cut = [method.slices(n, shifted=shifted) for shifted in plans]
    parallel = max(1, min(threads, len(cut[0])))
    # On a cluster, the time of a slice on this machine's one core stands
    # for a worker's.
    slice_seconds, measured = calibrate(method, n, cut[0], 1 if per_task else parallel, budget)
    seconds = 0.0
    for slices in cut:
        # The threads end together but for the last round of slices.
        rounds = math.ceil(len(slices) / parallel)
        compute = rounds * slice_seconds
        if per_task is not None:
            compute = max(compute, math.ceil(len(slices) / per_task) * TASK_COST)
        seconds += compute
    return Estimate(n, method.name, [len(slices) for slices in cut],
                    steps(method, n) * len(plans), slice_seconds, measured,
                    1 if per_task else parallel, parallel, where, seconds)


# A year of 365.25 days, in seconds.
YEAR = 365.25 * 86400


def duration(seconds: float) -> str:
    """seconds as a person reads a time: 0.4 s, 12 s, 3 min 20 s, 5.2 h, 3.1
    days, 42 years, 3.5e13 years."""
    if seconds < 10:
        return f"{seconds:.2g} s"
    if seconds < 60:
        return f"{seconds:.0f} s"
    if seconds < 600:
        minutes, rest = divmod(round(seconds), 60)
        return f"{minutes} min {rest} s"
    if seconds < 3600:
        return f"{round(seconds / 60)} min"
    if seconds < 48 * 3600:
        return f"{seconds / 3600:.2g} h" if seconds < 36000 else f"{seconds / 3600:.0f} h"
    if seconds < YEAR:
        return f"{seconds / 86400:.2g} days" if seconds < 864000 else f"{seconds / 86400:.0f} days"
    years = seconds / YEAR
    if years < 10:
        return f"{years:.2g} years"
    if years < 10000:
        return f"{years:.0f} years"
    return f"{_about(round(years))} years"


def _number(n: int) -> str:
    """n as it is usually written: 10^30, 2^128 - 1, or its digits."""
    for base in (10, 2):
        for offset, sign in ((0, ""), (1, " - 1"), (-1, " + 1")):
            power = n + offset
            exponent = round(math.log(power, base)) if power > 1 else 0
            if exponent >= 10 and base**exponent == power:
                return f"{base}^{exponent}{sign}"
    return str(n)


def _about(number: int) -> str:
    """4.3e9, not 4.3e+09."""
    mantissa, _, exponent = f"{number:.2g}".partition("e")
    return f"{mantissa}e{int(exponent)}" if exponent else mantissa


def line(found: Estimate) -> str:
    """The estimate in one line."""
    name, by = _number(found.n), found.method
    if found.method == "hyperbola":
        name, by = f"D({name})", "the hull under the hyperbola"
    if not found.plans:
        return (f"{name} by {by}: not sliced below 10^17, one call of the library, "
                f"about {_about(found.steps)} steps; under a second")
    plans = (f"1 plan of {found.plans[0]} slices" if len(found.plans) == 1 else
             f"{len(found.plans)} plans of {' and '.join(str(p) for p in found.plans)} slices")
    core_seconds = found.slice_seconds * sum(found.plans)
    side_by_side = f" on {found.calibrated_on} threads" if found.calibrated_on > 1 else ""
    return (f"{name} by {by}: {plans}, about {_about(found.steps)} steps; "
            f"about {duration(found.seconds)} on {found.where} "
            f"({duration(core_seconds)} of thread time, from {found.measured} of its slices "
            f"counted here{side_by_side})")
