"""The plan of a spread count: the columns 0 .. d cut into slices of about
equal work, and the whole count put together from their sums.

Up to the column d = isqrt((n - 1) // 2) the wide count walks the vertices
of the convex hull of the points under the arc, and a slice's time grows
with the vertices in it, not with its width. For a circle they lie evenly
along the arc (about 0.43 n^(1/3) of them on the eighth of it over the
columns 0 .. d), so the cut points are equal steps of the angle from the
vertical axis: column floor(r sin(theta)) for theta = i pi / (4 K). The sines
are worked out in integers, so that every machine makes the same plan of
the same n, and a checkpoint resumes anywhere.
"""

from __future__ import annotations

from itertools import pairwise
from math import isqrt
from typing import Iterator

# The plan's own number, written into checkpoints: a change to the cut points
# below makes it another plan, and the checkpoints of the old one are refused.
PLAN_VERSION = 1

# Below this bound one call of the library counts, and the count is neither
# sliced nor checkpointed: a whole count there takes a few milliseconds, and
# its plan would have a slice or two (fewer vertices than 2 MIN_SLICE_VERTICES
# below about 3 * 10^16). From here on three threads count in half the time
# of one call (bench/spread_bench.py --rows crossover).
SPREAD_FROM = 10**17

# A slice holds about this many hull vertices (half a second of one core
# below 2**128, a few times that past it, where the walk's arithmetic is
# twice as wide), so that a count near 2**128 makes slices of seconds, not
# minutes, and its certificate stays within some megabytes ...
SLICE_VERTICES = 2**24
# ... and there are at least this many slices, so that 15 workers end within
# a few percent of each other ...
MIN_SLICES = 512
# ... unless that would make slices of fewer vertices than this (a few
# milliseconds), where the cost of a task would begin to show.
MIN_SLICE_VERTICES = 2**16
# At most this many slices, whose list and checkpoint stay within some
# hundreds of megabytes: the plans below 2**128 have at most some 180,000,
# 10**39's 256,000, and only bounds past about 10**41 (a count of hundreds of
# core-years) have slices of more than SLICE_VERTICES.
MAX_SLICES = 2**20

_FRACTION_BITS = 96
_ONE = 1 << _FRACTION_BITS
# pi to 40 digits, far more than 96 bits need.
_PI = 31415926535897932384626433832795028841971 * _ONE // 10**40


def diagonal_column(n: int) -> int:
    """The last column a with 2 a^2 < n (with n >= 1): the plan covers 0 .. it."""
    return isqrt((n - 1) // 2)


def _cube_root(n: int) -> int:
    """floor(n ** (1/3)), in integers."""
    if n == 0:
        return 0
    root = 1 << -(-n.bit_length() // 3)  # above the root
    while True:
        smaller = (2 * root + n // (root * root)) // 3
        if smaller >= root:
            break
        root = smaller
    while root**3 > n:
        root -= 1
    return root


def hull_vertices(n: int) -> int:
    """About the number of hull vertices over the columns 0 .. d."""
    return _cube_root(n) * 43 // 100


def slice_count(n: int) -> int:
    """How many slices the plan of n has (one more in the shifted plan)."""
    vertices = hull_vertices(n)
    wanted = max(-(-vertices // SLICE_VERTICES), MIN_SLICES)
    return max(1, min(wanted, vertices // MIN_SLICE_VERTICES, MAX_SLICES))


def _sine_cosine(angle: int) -> tuple[int, int]:
    """sin and cos of a small angle, all three in fixed point, by their series."""
    sine, cosine = 0, 0
    term = _ONE  # angle^k / k!
    for k in range(60):
        if term == 0:
            break
        if k % 2 == 0:
            cosine += term if k % 4 == 0 else -term
        else:
            sine += term if k % 4 == 1 else -term
        term = term * angle // _ONE // (k + 1)
    return sine, cosine


def cut_points(n: int, *, shifted: bool = False) -> Iterator[int]:
    """The cut points of the plan of n in order, from 0 to d + 1, made one at
    a time, so that a check can walk a plan of a million slices without
    holding it. The shifted plan cuts half a step from each cut of the plain
    one, so that no slice of it matches one of the plain plan (a second
    count that checks the first)."""
    if n == 0:
        return
    pieces = slice_count(n)
    end = diagonal_column(n) + 1
    radius = isqrt(n - 1)
    step = _PI // (4 * pieces)
    step_sine, step_cosine = _sine_cosine(step)
    if shifted:
        sine, cosine = _sine_cosine(step // 2)
    else:
        sine, cosine = step_sine, step_cosine
    last = 0
    yield last
    for _ in range(pieces if shifted else pieces - 1):
        # A rounding error of 2^-96 a step leaves the cut points where they
        # would be: what matters is that they are the same on every machine.
        column = min(radius * sine >> _FRACTION_BITS, end)
        if column > last:
            last = column
            yield last
        sine, cosine = (
            (sine * step_cosine + cosine * step_sine) >> _FRACTION_BITS,
            (cosine * step_cosine - sine * step_sine) >> _FRACTION_BITS,
        )
    if last < end:
        yield end


def slices(n: int, *, shifted: bool = False) -> list[tuple[int, int]]:
    """The plan of n: slices [a_begin, a_end) that tile the columns 0 .. d in
    order, each of about equal work, between the cut points above."""
    return list(pairwise(cut_points(n, shifted=shifted)))


# The fixed point of approximate_count's square roots.
_APPROXIMATION_BITS = 64

# The last top approximate_count made, (16 (n - 1), 4 a_end, its root): one
# tuple, replaced whole, so that a thread that reads it sees all of one.
_last_top: tuple[int, int, int] = (-1, -1, 0)


def approximate_count(n: int, a_begin: int, a_end: int) -> int:
    """About the points of the columns [a_begin, a_end), the sum of
    F(a) + 1 = isqrt(n - 1 - a^2) + 1: what a packed certificate stores each
    slice's count against, so that it keeps the few digits by which the two
    differ (at most some 10^9 near 10^38, where the counts have 34 digits).
    It is a prediction, not a bound: any integer function of n and the slice
    would do, so long as it is the same on every machine, and this one is
    in integers alone.

    With f(t) = sqrt(n - 1 - t^2), the sum of f(a) over the columns is the
    area under f, plus (f(a_begin) - f(a_end)) / 2 (the trapezoid's ends);
    the tops F(a) lie on average half a point below f, which the + 1 more
    than makes up: W / 2 for the W columns. The area is Simpson's rule on
    four equal intervals. Its error, some W^5 / n^(3/2) (10^8 or so for the
    slices of 10^38), changes smoothly from one slice to the next, which xz
    packs to almost nothing; what is left is the lattice's own scatter
    (some 10^7 there), about 3 bytes a line. Eight intervals made the
    certificate of 10^38 no smaller."""
    global _last_top
    width = a_end - a_begin
    m16 = 16 * (n - 1)
    shift = 2 * _APPROXIMATION_BITS
    # 4 f(a_begin + i W / 4), scaled by 2^BITS; 0 past the arc, where the
    # tiny bounds' last slice may reach. A plan's slices come in order, so
    # the first is most often the last one of the slice before.
    u = 4 * a_begin
    last = _last_top
    if last[0] == m16 and last[1] == u:
        f0 = last[2]
    else:
        f0 = isqrt(max(0, m16 - u * u) << shift)
    f1, f2, f3, f4 = [isqrt(max(0, m16 - v * v) << shift)
                      for v in (u + width, u + 2 * width, u + 3 * width, u + 4 * width)]
    _last_top = (m16, u + 4 * width, f4)
    simpson = f0 + 4 * f1 + 2 * f2 + 4 * f3 + f4
    # area = W simpson / 48, ends = 6 (f0 - f4) / 48 and W / 2 = 24 W / 48,
    # all scaled by 2^BITS.
    scaled = width * simpson + 6 * (f0 - f4) + (24 * width << _APPROXIMATION_BITS)
    return scaled // (48 << _APPROXIMATION_BITS)


def whole_count(n: int, columns_total: int) -> int:
    """The count of n from the sum of its plan's slices, as the library's whole
    count does it: the columns 0 .. d hold the points on the diagonal once and
    those above it, which mirror every point below it."""
    if n == 0:
        return 0
    d = diagonal_column(n)
    tops = columns_total - (d + 1)  # the sum of F(a) = isqrt(n - 1 - a^2)
    above = tops - d * (d + 1) // 2
    return 2 * above + d + 1
