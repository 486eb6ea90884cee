"""The methods a count can take, each with its plan of slices, the function
that counts one slice, the assembly of the whole count from the slices' sum
and the range that the slices tile:

- "hull", the walk along the hull under the arc: slices of columns;
- "divisors", Gauss's divisor sum, walked on the hull above a hyperbola:
  slices of the sum's terms. It shares nothing with the hull walk but the
  answer, so that a count by one is confirmed by the other;

and, apart from them, the hyperbola's D(x), whose slices are columns too.
"""

from __future__ import annotations

from dataclasses import dataclass
from itertools import pairwise
from typing import Callable, Iterator

from . import _core, _divisor_plan, _hyperbola_plan, _plan


@dataclass(frozen=True)
class Method:
    name: str
    # Written into the checkpoint's first line, which names the method too
    # (except the hull's, whose line is as it has always been).
    plan_version: int
    # The cut points of n's plan, plain or shifted, made one at a time.
    cut_points: Callable[..., Iterator[int]]
    # The name of the function in _spread that counts one slice: looked up
    # there when the count starts, so that it travels to another process by
    # name.
    count_slice: str
    # The whole count of n from the sum of its slices.
    whole_count: Callable[[int, int], int]
    # The whole count of n in one call, for the bounds that are not spread.
    one_call: Callable[[int], int]
    # The range [first, end) of n that the slices tile, and what its numbers
    # are, for messages.
    tiled: Callable[[int], tuple[int, int]]
    unit: str
    # The bounds it counts: 0 <= n < 2**bound_bits.
    bound_bits: int
    # About a slice's count, from n and its ends alone: what a packed
    # certificate stores the count against.
    approximate: Callable[[int, int, int], int]

    def slices(self, n: int, *, shifted: bool = False) -> list[tuple[int, int]]:
        """The plan's slices [begin, end) of n, between its cut points."""
        return list(pairwise(self.cut_points(n, shifted=shifted)))


def _columns(n: int) -> tuple[int, int]:
    return (0, _plan.diagonal_column(n) + 1) if n else (0, 0)


def _terms(n: int) -> tuple[int, int]:
    return (1, _divisor_plan.last_term(n) + 1) if n else (1, 1)


def _no_approximation(n: int, begin: int, end: int) -> int:
    # A divisor slice's sum, taken modulo 2**128, has no smooth part worth
    # subtracting: its lines keep the sum itself.
    return 0


METHODS = {
    "hull": Method(
        "hull",
        _plan.PLAN_VERSION,
        _plan.cut_points,
        "count_slice",
        _plan.whole_count,
        _core.count,
        _columns,
        "columns",
        256,
        _plan.approximate_count,
    ),
    "divisors": Method(
        "divisors",
        _divisor_plan.PLAN_VERSION,
        _divisor_plan.cut_points,
        "count_divisor_slice",
        _divisor_plan.whole_count,
        _core.count_by_divisors,
        _terms,
        "terms",
        128,
        _no_approximation,
    ),
}


def _hyperbola_columns(x: int) -> tuple[int, int]:
    return (1, _hyperbola_plan.last_column(x) + 1)


def _count_hyperbola(x: int) -> int:
    # Looked up when it counts: the module loads where the library has no
    # hyperbola yet, and a stand-in counts too.
    counted: int = _core.count_hyperbola(x)
    return counted


# D(x), the points under the hyperbola ab = x, by the walk of its own hull:
# not a method of count(), whose counts are the circle's, but a count of
# its own with the same plans, spread, checkpoints and certificates. Its
# checkpoints name it, so that one is never taken for a circle's.
HYPERBOLA = Method(
    "hyperbola",
    _hyperbola_plan.PLAN_VERSION,
    _hyperbola_plan.cut_points,
    "count_hyperbola_slice",
    _hyperbola_plan.whole_count,
    _count_hyperbola,
    _hyperbola_columns,
    "columns",
    256,
    _hyperbola_plan.approximate_count,
)


def method(name: object) -> Method:
    """The method of that name; ValueError naming the methods for any other."""
    if not isinstance(name, str) or name not in METHODS:
        names = ", ".join(repr(known) for known in METHODS)
        raise ValueError(f"count() takes method={names}, not {name!r}")
    return METHODS[name]
