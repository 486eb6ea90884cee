"""Dirichlet's divisor problem: D(x), the points (a, b) with a, b >= 1 and
ab <= x, spread over the slices of its plan as the circle's count is, with
the same threads, executors, checkpoints and progress."""

from __future__ import annotations

import concurrent.futures as futures
import os
from typing import Optional, SupportsIndex, Union

from . import _core
from ._conventions import Convention
from ._methods import HYPERBOLA
from ._spread import Progress, _workers, spread_count


def _bound(value: object, function: str, name: str) -> int:
    """value as an int 0 <= value < 2**256; a bool is refused, as a count of
    True is a slip rather than a count of 1."""
    if isinstance(value, bool):
        raise TypeError(f"{function}() takes an integer 0 <= {name} < 2**256, not bool")
    return _core.index(value, function, name)  # type: ignore[arg-type]


def count_hyperbola(
    x: SupportsIndex,
    *,
    jobs: Optional[int] = 1,
    executor: Optional[futures.Executor] = None,
    checkpoint: Union[str, "os.PathLike[str]", None] = None,
    progress: Progress = False,
    shifted: bool = False,
) -> int:
    """D(x), the number of points (a, b) with whole numbers a >= 1, b >= 1
    and a*b <= x: the sum of floor(x / k) over k = 1 .. x, and of the
    divisors d(n) over n = 1 .. x (OEIS A006218; A057494 at 10^k).
    count_hyperbola(10) == 27.

    x is any integer 0 <= x < 2**256, or an object with __index__ but a
    bool; TypeError for anything else, ValueError for a negative x or
    x >= 2**256. The count is exact; past 2**256 / ln(2**256) or so it is
    itself past 2**256, and comes back as Python's int all the same.

    From x = SPREAD_FROM (10**17) on the columns k <= isqrt(x) are cut into
    the slices of a plan that depends on x alone, and jobs, executor,
    checkpoint, progress and shifted are those of count(): J threads or
    every core (jobs=None), any concurrent.futures executor, a checkpoint
    file that a count started again resumes from (whose first line names
    the hyperbola, so that no circle's checkpoint is taken for it, nor the
    other way round), a tqdm bar or a callable of (done, total), and the
    second plan. Below it one call counts."""
    bound = _bound(x, "count_hyperbola", "x")
    workers = _workers(jobs, "count_hyperbola")
    if not isinstance(shifted, bool):
        raise TypeError(f"count_hyperbola() takes shifted as a bool, not {type(shifted).__name__}")
    return spread_count(HYPERBOLA, Convention(), bound, bound, workers, executor, checkpoint,
                        progress, shifted, "count_hyperbola")


def count_hyperbola_columns(x: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex) -> int:
    """The sum of floor(x / k) over the columns k_begin <= k < k_end with
    1 <= k <= isqrt(x), for 0 <= x, k_begin, k_end < 2**256: 0 where the
    range holds none of them. D(x) = 2 S - s^2, with s = isqrt(x) and S the
    sum over the columns 1 .. s."""
    bound = _bound(x, "count_hyperbola_columns", "x")
    begin = _bound(k_begin, "count_hyperbola_columns", "k_begin")
    end = _bound(k_end, "count_hyperbola_columns", "k_end")
    counted: int = _core.count_hyperbola_columns(bound, begin, end)
    return counted
