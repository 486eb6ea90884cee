"""A table: the counts of several bounds in one run, their slices in one
queue over the threads or the cluster.

Counted one after another, each bound's count would end with its last
slices on a few cores while the rest wait; in one queue the next bound's
slices fill them, so that the table takes no longer than the sum of its
counts, and less. The slices go in the order of the bounds as given, each
bound's from both ends of its arc inwards, and the counts come out in that
order as soon as those before them are done. Bounds below SPREAD_FROM are
one call each, in the calling thread, before the queue starts.

With a checkpoint the table keeps a folder: one checkpoint of each bound,
named by the bound, its convention and its method, which is a certificate
of that count once it is finished (--verify checks each alone). A table of
the hyperbola's D(x) is cut, queued and kept so too, its files named
X-hyperbola.checkpoint.
"""

from __future__ import annotations

import concurrent.futures as futures
import contextlib
import os
from dataclasses import dataclass, field
from typing import Callable, Optional, Sequence, SupportsIndex, Union

from . import _conventions, _core, _spread
from ._checkpoint import Checkpoint, SliceKey
from ._conventions import Convention
from ._methods import HYPERBOLA, Method
from ._methods import method as _method
from ._spread import Progress, _ends_first, _Reporter, _workers


class PlansDisagree(ValueError):
    """The two plans of a bound give different counts."""

    def __init__(self, x: int, first: int, second: int) -> None:
        super().__init__(f"the two plans of {x} give different counts, {first} and {second}")
        self.x = x
        self.counts = (first, second)


def checkpoint_name(x: int, convention: Convention, method: str = "hull") -> str:
    """The name of x's checkpoint in a table's folder: 1000000.checkpoint, or
    with what sets its count apart, 1000000-disc-closed-divisors.checkpoint."""
    parts = [str(x)]
    parts += ["disc"] if convention.disc else []
    parts += ["closed"] if convention.closed else []
    parts += [] if method == "hull" else [method]
    return "-".join(parts) + ".checkpoint"


@dataclass
class _Bound:
    """One bound of the table (each only once, however often it is given)."""

    x: int
    strict: int  # the quadrant's strict bound whose slices make the count
    plans: list[int]
    keys: dict[int, list[SliceKey]] = field(default_factory=dict)  # plan: its slices
    left: dict[int, int] = field(default_factory=dict)  # plan: slices not yet in
    totals: dict[int, int] = field(default_factory=dict)  # plan: its slices' sum so far
    checkpoint: Optional[Checkpoint] = None
    count: Optional[int] = None  # in the table's convention, once known


def _bounds(numbers: Sequence[SupportsIndex], convention: Convention, chosen: Method) -> list[int]:
    """The bounds as ints, each checked before anything is counted: the
    first one wrong raises, naming it."""
    bounds = []
    for place, number in enumerate(numbers):
        if chosen is HYPERBOLA and isinstance(number, bool):
            # As count_hyperbola refuses one.
            raise TypeError(f"count_table() takes integer bounds, not bool: bounds[{place}]")
        x = _core.index(number, "count_table", f"bounds[{place}]")
        if convention.strict_bound(x).bit_length() > chosen.bound_bits:
            raise ValueError(
                f'count_table() takes method="{chosen.name}" for bounds below '
                f"2**{chosen.bound_bits}; bounds[{place}] = {x} is past it"
            )
        bounds.append(x)
    return bounds


def _chosen(method: str, hyperbola: object, convention: Convention) -> Method:
    """The method of the table's counts: the circle's, or the hyperbola's."""
    if not isinstance(hyperbola, bool):
        raise TypeError(f"count_table() takes hyperbola as a bool, not {type(hyperbola).__name__}")
    if not hyperbola:
        return _method(method)
    if not convention.plain or method != "hull":
        raise ValueError("count_table() takes hyperbola=True alone: D(x) has no disc, closed "
                         "bound or method of the circle's")
    return HYPERBOLA


def count_table(
    bounds: Sequence[SupportsIndex],
    *,
    disc: bool = False,
    closed: bool = False,
    jobs: Optional[int] = 1,
    executor: Optional[futures.Executor] = None,
    checkpoint: Union[str, "os.PathLike[str]", None] = None,
    progress: Progress = False,
    double_check: bool = False,
    method: str = "hull",
    counted: Optional[Callable[[int, int, int], object]] = None,
    hyperbola: bool = False,
) -> list[int]:
    """count(x, disc=disc, closed=closed, ...) for each x of bounds, in their
    order, with every bound's slices in one queue: jobs, executor, progress
    and method are count()'s. checkpoint=DIR keeps a checkpoint of each
    bound in the folder DIR (made if it is not there), named as
    checkpoint_name() has it, and a table started again with the same DIR
    counts only the slices not in them. double_check=True counts each bound
    by both plans, in the same queue, and raises PlansDisagree, naming the
    bound, if they differ. counted, where given, is called with (place in
    bounds, bound, count) for each bound in order, as soon as it and those
    before it are counted.

    hyperbola=True makes it a table of D(x), count_hyperbola(x), instead:
    it takes neither disc, closed nor method.

    TypeError or ValueError for a bound that is wrong, naming its place,
    before anything is counted; ValueError, naming the file, for a
    checkpoint in DIR that is no checkpoint of its count."""
    convention = _conventions.convention(disc, closed, "count_table")
    chosen = _chosen(method, hyperbola, convention)
    xs = _bounds(bounds, convention, chosen)
    workers = _workers(jobs, "count_table")
    if executor is not None and not isinstance(executor, futures.Executor):
        raise TypeError(
            f"count_table() takes a concurrent.futures.Executor, not {type(executor).__name__}"
        )
    plans = [0, 1] if double_check else [0]
    table: dict[int, _Bound] = {}
    for x in xs:
        if x not in table:
            table[x] = _Bound(x, convention.strict_bound(x), plans)
    given = 0  # the bounds handed to counted so far

    def hand_out() -> None:
        nonlocal given
        while given < len(xs) and table[xs[given]].count is not None:
            if counted is not None:
                counted(given, xs[given], table[xs[given]].count)  # type: ignore[arg-type]
            given += 1

    def settle(entry: _Bound, quarter: dict[int, int]) -> None:
        counts = [quarter[plan] for plan in entry.plans]
        if len(set(counts)) != 1:
            raise PlansDisagree(entry.x, *(convention.from_quarter(entry.x, c) for c in counts))
        entry.count = convention.from_quarter(entry.x, counts[0])

    if checkpoint is not None:
        folder = os.fspath(checkpoint)
        os.makedirs(folder, exist_ok=True)
    with contextlib.ExitStack() as files:
        queued: list[_Bound] = []
        for entry in table.values():
            if entry.strict < _spread.SPREAD_FROM:
                continue
            for plan in (0, 1) if checkpoint is not None else plans:
                cut = chosen.slices(entry.strict, shifted=plan == 1)
                entry.keys[plan] = [(plan, a, b) for a, b in cut]
            if checkpoint is not None:
                entry.checkpoint = files.enter_context(
                    Checkpoint(
                        os.path.join(folder, checkpoint_name(entry.x, convention, chosen.name)),
                        entry.strict,
                        entry.keys[0] + entry.keys[1],
                        method=chosen.name,
                        plan_version=chosen.plan_version,
                        convention=convention,
                        x=entry.x,
                    )
                )
            queued.append(entry)
        # The small bounds at once, in the calling thread: some milliseconds.
        for entry in table.values():
            if entry.strict < _spread.SPREAD_FROM:
                entry.count = convention.from_quarter(entry.x, chosen.one_call(entry.strict))
        _run(chosen, queued, workers, executor, progress, settle, hand_out)
    hand_out()
    return [table[x].count for x in xs]  # type: ignore[misc]


def _run(
    chosen: Method,
    queued: list[_Bound],
    workers: int,
    executor: Optional[futures.Executor],
    progress: Progress,
    settle: Callable[[_Bound, dict[int, int]], None],
    hand_out: Callable[[], None],
) -> None:
    """Every slice of the queued bounds not yet in their checkpoints, in one
    queue. A queue key is (job, begin, end), job the bound's place in queued
    times two plus the plan, so that a slice's key names its bound."""
    todo: list[SliceKey] = []
    done = 0
    every = 0
    for place, entry in enumerate(queued):
        kept = entry.checkpoint.done if entry.checkpoint is not None else {}
        for plan in entry.plans:
            keys = entry.keys[plan]
            missing = [key for key in keys if key not in kept]
            entry.totals[plan] = sum(kept.get(key, 0) for key in keys)
            entry.left[plan] = len(missing)
            every += len(keys)
            done += len(keys) - len(missing)
            todo += [(2 * place + plan, a, b) for _, a, b in _ends_first(missing)]
    reporter = _Reporter(progress, done, every, "slices")
    worker: _spread.SliceFunction = getattr(_spread, chosen.count_slice)

    def finished(entry: _Bound) -> None:
        quarter = {}
        for plan in entry.plans:
            quarter[plan] = chosen.whole_count(entry.strict, entry.totals[plan])
            if entry.checkpoint is not None:
                entry.checkpoint.finish(plan, quarter[plan])
        settle(entry, quarter)

    def of(key: SliceKey) -> tuple[_Bound, SliceKey]:
        entry = queued[key[0] // 2]
        return entry, (key[0] % 2, key[1], key[2])

    def ended(key: SliceKey, count: int) -> None:
        entry, own = of(key)
        if entry.checkpoint is not None:
            entry.checkpoint.record(own, count)
        entry.totals[own[0]] += count
        entry.left[own[0]] -= 1
        reporter.advance()
        if not any(entry.left.values()):
            finished(entry)
            hand_out()

    def keep(key: SliceKey, count: int) -> None:
        entry, own = of(key)
        if entry.checkpoint is not None:
            entry.checkpoint.record(own, count)

    try:
        # Those whose every slice was in their checkpoints already.
        for entry in queued:
            if not any(entry.left.values()):
                finished(entry)
        hand_out()
        _spread.run_slices(
            worker,
            lambda key: queued[key[0] // 2].strict,
            todo,
            workers,
            executor,
            ended,
            keep if any(entry.checkpoint is not None for entry in queued) else None,
        )
    finally:
        reporter.close()
