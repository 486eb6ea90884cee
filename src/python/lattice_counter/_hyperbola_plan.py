"""The plan of a count of D(x), the points (a, b) with a, b >= 1 and ab <= x:
the columns k = 1 .. s (s = isqrt(x)) of S = sum of floor(x / k) cut into
slices of about equal work, and D(x) = 2 S - s^2 put together from their
sums.

The first columns, up to 4 x^(1/3), the library sums one by one, each at
about an eighth of the cost of a hull vertex. From there on it walks the hull
of the points under the hyperbola y = x / k, whose vertices over a stretch
of a convex arc go as the integral of the cube root of its curvature along
it: with y' = -x / k^2 and y'' = 2x / k^3, kappa^(1/3) ds = (2x / k^3)^(1/3)
dk, so there are about C (2x)^(1/3) / k vertices per column near k, and
C (2x)^(1/3) ln(s / 4 x^(1/3)) in all (C = 0.56). The
work of equal slices there is equal where the cut points are in geometric
progression, as in the plan of a count by divisors, whose cuts these are.
Everything is in integers, so that every machine makes the same plan of
the same x, and a checkpoint resumes anywhere.
"""

from __future__ import annotations

from itertools import pairwise
from math import isqrt
from typing import Iterator

from ._divisor_plan import direct_then_geometric
from ._logarithm import _atanh_ratio, ln_fixed
from ._plan import MIN_SLICE_VERTICES, MIN_SLICES, SLICE_VERTICES, _cube_root

# The plan's own number, written into checkpoints with the method's name.
PLAN_VERSION = 1

# At most this many slices: D(10^37) has some 2 * 10^13 vertices, and half
# a million slices of a second or two each keep its checkpoint at some tens
# of megabytes, and the count's own lists of both plans' slices, which a
# checkpoint holds to check its lines against, near 250 MB.
MAX_SLICES = 2**19

# Where the library's hull walk starts: k = HULL_FROM_FACTOR * cbrt(x)
# (hull_from in the library); the columns before it are divided one by one.
HULL_FROM_FACTOR = 4
# The columns divided one by one in a hull vertex's time: some 3 ns a
# column against some 22 ns a vertex, timed on the slices of 10^22's plan.
_DIRECT_PER_VERTEX = 8
# Vertices per column near k, in units of (2x)^(1/3) / k, in hundredths.
_VERTICES_PER_UNIT = 56
# The fixed point of the plan's logarithms.
_LN_BITS = 16


def last_column(x: int) -> int:
    """s = isqrt(x), the last column of the sum."""
    return isqrt(x)


def hull_from(x: int) -> int:
    """The first column that the library sums along the hull."""
    return max(2, HULL_FROM_FACTOR * _cube_root(x))


def work(x: int) -> tuple[int, int]:
    """About the steps of the columns summed one by one and the hull's
    vertices, both in vertices."""
    s = last_column(x)
    start = min(hull_from(x), s + 1)
    direct = (start - 1) // _DIRECT_PER_VERTEX
    if start > s:
        return direct, 0
    logarithm = ln_fixed(s + 1, _LN_BITS) - ln_fixed(start, _LN_BITS)
    vertices = _cube_root(2 * x) * _VERTICES_PER_UNIT * logarithm // (100 << _LN_BITS)
    return direct, vertices


def slice_count(x: int) -> int:
    """How many slices the plan of x has, about (the shifted plan may have
    one more)."""
    direct, vertices = work(x)
    steps = direct + vertices
    wanted = max(-(-steps // SLICE_VERTICES), MIN_SLICES)
    return max(1, min(wanted, steps // MIN_SLICE_VERTICES, MAX_SLICES))


def cut_points(x: int, *, shifted: bool = False) -> Iterator[int]:
    """The cut points of the plan of x in order, from 1 to s + 1, made one at
    a time. The shifted plan cuts half a step from each cut of the plain
    one, so that no slice of it matches one of the plain plan (a second
    count that checks the first)."""
    s = last_column(x)
    if s == 0:
        return iter(())
    end = s + 1
    start = min(hull_from(x), end)
    if end - start <= 2:
        # A hull part of one or two columns cannot be cut so that the two
        # plans share no slice: those columns go with the first ones.
        start = end
    direct, vertices = work(x)
    pieces = slice_count(x)
    direct_pieces = 0 if start == 1 else max(1, pieces * direct // max(1, direct + vertices))
    hull_pieces = 0 if start == end else max(1, pieces - direct_pieces)
    return direct_then_geometric(start, end, direct_pieces, hull_pieces, shifted=shifted)


def slices(x: int, *, shifted: bool = False) -> list[tuple[int, int]]:
    """The plan of x: slices [k_begin, k_end) that tile the columns 1 .. s in
    order, each of about equal work."""
    return list(pairwise(cut_points(x, shifted=shifted)))


def whole_count(x: int, columns_total: int) -> int:
    """D(x) from the sum S of its plan's slices: the points with a <= s and
    those with b <= s, less the square s x s that both hold."""
    s = last_column(x)
    return 2 * columns_total - s * s


def approximate_count(x: int, k_begin: int, k_end: int) -> int:
    """About the sum of floor(x / k) over the columns [k_begin, k_end): what
    a packed certificate stores each slice's sum against. The sum of 1 / k
    is about the integral of 1 / t between the columns' midpoints, ln((2
    k_end - 1) / (2 k_begin - 1)), off by some 1 / (24 k_begin^2), which
    changes smoothly from slice to slice; each floor is half a unit below
    x / k on average. In integers alone, the same on every machine."""
    bits = x.bit_length() + 8
    high, low = 2 * k_end - 1, 2 * k_begin - 1
    if 2 * (high - low) <= high + low:  # (high - low) / (high + low) <= 1/3
        logarithm = 2 * _atanh_ratio(high - low, high + low, bits)
    else:
        logarithm = ln_fixed(high, bits) - ln_fixed(low, bits)
    return (x * logarithm >> bits) - (k_end - k_begin) // 2
