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

from math import isqrt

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


def slices(n: int, *, shifted: bool = False) -> list[tuple[int, int]]:
    """The plan of n: slices [a_begin, a_end) that tile the columns 0 .. d in
    order, each of about equal work. The shifted plan cuts half a step from
    each cut of the plain one, so that no slice of it matches one of the
    plain plan (a second count that checks the first)."""
    if n == 0:
        return []
    pieces = slice_count(n)
    end = diagonal_column(n) + 1
    radius = isqrt(n - 1)
    step = _PI // (4 * pieces)
    step_sine, step_cosine = _sine_cosine(step)
    if shifted:
        sine, cosine = _sine_cosine(step // 2)
    else:
        sine, cosine = step_sine, step_cosine
    cuts = [0]
    for _ in range(pieces if shifted else pieces - 1):
        # A rounding error of 2^-96 a step leaves the cut points where they
        # would be: what matters is that they are the same on every machine.
        column = min(radius * sine >> _FRACTION_BITS, end)
        if column > cuts[-1]:
            cuts.append(column)
        sine, cosine = (
            (sine * step_cosine + cosine * step_sine) >> _FRACTION_BITS,
            (cosine * step_cosine - sine * step_sine) >> _FRACTION_BITS,
        )
    if cuts[-1] < end:
        cuts.append(end)
    return list(zip(cuts, cuts[1:]))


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
