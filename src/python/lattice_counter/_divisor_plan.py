"""The plan of a count by divisors: the terms k = 1 .. s of the divisor sum
(s = isqrt(n - 1)) cut into slices of about equal work, and the whole count
put together from their sums.

Below k = HULL_FROM_FACTOR * m^(1/3) the library sums the terms one by one,
each weighed at a quarter of a hull vertex; from there on it walks the
hull, whose work per unit of k goes as (m / 2)^(1/3) / k, so that the work
of the slices there is equal where the cut points are in geometric
progression. The unit is a vertex of the four hulls the library walked when
the plan was made, about 2.2 (m / 2)^(1/3) / k of them per unit of k. It
now walks one hull, with 0.4 times as many vertices, each at about twice
the cost, so that the terms' slices weigh a little more than they did (the
fastest slice about 0.9 times the median); the weights stay, so that the
plan, and the checkpoints made with it, stay as they were. The ratio of the
progression is worked out in integers (fixed point), so that every machine
makes the same plan of the same n, and a checkpoint resumes anywhere.
"""

from __future__ import annotations

from itertools import pairwise
from math import isqrt
from typing import Iterator

from ._plan import MIN_SLICE_VERTICES, MIN_SLICES, SLICE_VERTICES, _cube_root

# The plan's own number, written into checkpoints with the method's name.
PLAN_VERSION = 1

# Where the library's hull walks start: k = HULL_FROM_FACTOR * cbrt(n - 1)
# (divisor_hull_from in the library).
HULL_FROM_FACTOR = 8

# At most this many slices: 2**128 makes some 3 * 10^14 vertices, and a
# million slices of seconds each keep the checkpoint at tens of megabytes.
MAX_SLICES = 2**20

_FRACTION_BITS = 64
_ONE = 1 << _FRACTION_BITS


def last_term(n: int) -> int:
    """s = isqrt(n - 1), the last k of the sum (n >= 1)."""
    return isqrt(n - 1)


def hull_from(n: int) -> int:
    """The first k that the library sums along the hull (n >= 1)."""
    return max(2, HULL_FROM_FACTOR * _cube_root(n - 1))


def _work(n: int) -> tuple[int, int]:
    """About the steps of the terms summed one by one (each a quarter of a
    vertex) and the hull vertices, both in vertices."""
    s = last_term(n)
    start = min(hull_from(n), s + 1)
    direct = (start - 1) // 4
    if start > s:
        return direct, 0
    # 2.2 (m / 2)^(1/3) ln((s + 1) / start), with ln taken from the bit lengths.
    ratio_bits = max(1, ((s + 1) // start).bit_length())
    return direct, _cube_root((n - 1) // 2) * 22 * ratio_bits * 69 // 1000


def slice_count(n: int) -> int:
    """How many slices the plan of n has, about (the shifted plan may have one
    more)."""
    direct, vertices = _work(n)
    work = direct + vertices
    wanted = max(-(-work // SLICE_VERTICES), MIN_SLICES)
    return max(1, min(wanted, work // MIN_SLICE_VERTICES, MAX_SLICES))


def _power_passes(ratio: int, exponent: int, target: int) -> bool:
    """Whether ratio ** exponent, in fixed point and truncated after each
    product, passes target. Every factor is at least one, so the products
    only grow, and the first to pass ends it."""
    result = _ONE
    while exponent:
        if exponent & 1:
            result = result * ratio >> _FRACTION_BITS
            if result > target:
                return True
        exponent >>= 1
        if exponent:
            ratio = ratio * ratio >> _FRACTION_BITS
            if ratio > target:
                return True
    return False


def _ratio(low: int, high: int, steps: int) -> int:
    """The fixed-point r with r ** steps about high / low (high > low >= 1):
    the largest whose truncated power does not pass it."""
    target = (high << _FRACTION_BITS) // low
    bottom, top = _ONE, target + 1  # bottom does not pass, top does
    while top - bottom > 1:
        middle = (bottom + top) // 2
        if _power_passes(middle, steps, target):
            top = middle
        else:
            bottom = middle
    return bottom


def cut_points(n: int, *, shifted: bool = False) -> Iterator[int]:
    """The cut points of the plan of n in order, from 1 to s + 1, made one at
    a time. The shifted plan cuts half a step from each cut of the plain
    one, so that no slice of it matches one of the plain plan (a second
    count that checks the first)."""
    if n == 0 or last_term(n) == 0:
        return iter(())
    s = last_term(n)
    end = s + 1
    start = min(hull_from(n), end)
    direct, vertices = _work(n)
    pieces = slice_count(n)
    direct_pieces = 0 if start == 1 else max(1, pieces * direct // max(1, direct + vertices))
    hull_pieces = 0 if start == end else max(1, pieces - direct_pieces)
    return direct_then_geometric(start, end, direct_pieces, hull_pieces, shifted=shifted)


def direct_then_geometric(
    start: int, end: int, direct_pieces: int, hull_pieces: int, *, shifted: bool
) -> Iterator[int]:
    """Cut points from 1 to end: the terms 1 .. start - 1, summed one by one,
    in direct_pieces of equal width, and those from start on, along a hull
    whose work per term falls as 1 / k, in hull_pieces in geometric
    progression (the hyperbola's plan cuts its columns so too)."""
    last = 1
    yield last
    # The terms one by one: equal widths.
    width = -(-(start - 1) // max(1, direct_pieces))
    k = 1 + width // 2 if shifted else 1 + width
    while k < start:
        if k > last:
            last = k
            yield last
        k += width
    # Along the hull: equal ratios, from start to the end. The truncated
    # products fall a little short of the end, so the last cut is the end
    # itself, not one a few terms before it.
    if hull_pieces:
        ratio = _ratio(start, end, hull_pieces)
        position = start << _FRACTION_BITS
        if shifted:
            position = position * isqrt(ratio << _FRACTION_BITS) >> _FRACTION_BITS
        elif start > 1:
            last = start
            yield last
        for _ in range(hull_pieces - 1 if not shifted else hull_pieces):
            if not shifted:
                position = position * ratio >> _FRACTION_BITS
            # A rounding error of 2^-64 a step leaves the cut points where
            # they would be: what matters is that they are the same on every
            # machine.
            cut = position >> _FRACTION_BITS
            if last < cut < end:
                last = cut
                yield last
            if shifted:
                position = position * ratio >> _FRACTION_BITS
    if last < end:
        yield end


def slices(n: int, *, shifted: bool = False) -> list[tuple[int, int]]:
    """The plan of n: slices [k_begin, k_end) that tile the terms 1 .. s in
    order, each of about equal work, between the cut points above."""
    return list(pairwise(cut_points(n, shifted=shifted)))


def whole_count(n: int, terms_total: int) -> int:
    """The count of n from the sum of its plan's slices (taken modulo 2**128),
    as the library's whole count puts it together: 1 + s - s C(s) + T."""
    if n == 0:
        return 0
    s = last_term(n)
    c = 1 if s % 4 in (1, 2) else 0
    return (1 + s - s * c + terms_total) % 2**128
