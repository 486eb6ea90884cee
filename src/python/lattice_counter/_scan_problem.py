"""What a scan of every n is a scan of: the circle problem's P(n) = A(n) -
pi n, or the divisor problem's Delta(n) = D(n) - n (ln n + 2 gamma - 1) -
1/4. The windows, the merge, the checkpoint, the command and the report
are the same for both (_scan.py and the rest); what differs is here, in one
small object each: the library's window, the hull count that a record is
counted again by, the error term in integers to any number of bits, the
names that the lines and files use, and the cap.

Every exact decision (the order of two values of |E|, the sign of E, E
rounded to decimals, E(n)/n^(1/4) rounded to a double) is made from
error_fixed(n, total, bits): an integer within slack of E(n) 2^shift, the
bits doubled until the intervals part. Two values of |P| at different n
are never equal, nor is P ever 0 (pi is irrational), and pi's irrationality
measure keeps them far more than 2^-_MAX_BITS apart below 2^52. For Delta
nothing is proven (not even that gamma is irrational): so the doubling
stops at _MAX_BITS, and two values that close are a ScanError, the
library's own "undecided", rather than a guess.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Callable, Optional

from . import _core
from ._logarithm import gamma_fixed, ln_fixed
from ._pi import pi_fixed

Point = tuple[int, int]  # (n, the count at n: A(n) or D(n))

# What the library gives for a window: the count at begin - 1 and at end -
# 1, the records, the decades, the n with E > 0, the sign changes, the
# histogram, and for each decade its power sums (hi and lo parts) and its
# histogram.
Parts = tuple[float, float, float, float]
Found = tuple[int, int, list[Point], list[tuple[int, float, int, float, int, int, int]], int, int,
              list[int], list[tuple[int, int, Parts, Parts, Parts, Parts]], list[list[int]]]

# The bits that an exact decision starts with, and where it gives up.
_START_BITS = 320
_MAX_BITS = 1 << 15


def _more(bits: int, what: str) -> int:
    if bits >= _MAX_BITS:
        raise _core.ScanError(f"{what} too close to tell with {bits} bits")
    return bits * 2


@dataclass(frozen=True)
class Problem:
    """One error term's scan, as the shared code needs it."""

    name: str  # the checkpoint's and the limit law's name for it: "circle" or "divisor"
    error: str  # the error term's letter in lines and labels: "P", "Delta"
    total: str  # the count's: "A", "D"
    what: str  # how a line names the scan, "the circle problem's P(n)"
    count: Callable[[int], int]  # the hull count at n >= 0
    # (value, slack, shift): |value - E(n) 2^shift| <= slack
    error_fixed: Callable[[int, int, int], tuple[int, int, int]]
    # The library's own exact order of |E| (-1, 0, 1, or 2 where it cannot
    # tell), where it has one: faster than Python's integers.
    order: Optional[Callable[[int, int, int, int], int]]
    limit_reason: str  # why X stops at the cap, for the line that refuses a larger one

    def window(self, begin: int, end: int,
               stop: Optional[_core.Stoppable] = None) -> Optional[Found]:
        """The library's scan of the window [begin, end)."""
        if self.name == "divisor":
            return _core.scan_divisor_window(begin, end, stop)
        return _core.scan_window(begin, end, stop)


def _circle_fixed(n: int, total: int, bits: int) -> tuple[int, int, int]:
    # pi_fixed(bits) is within 2 of pi 2^bits.
    return (total << bits) - n * pi_fixed(bits), 2 * n, bits


def _divisor_fixed(n: int, total: int, bits: int) -> tuple[int, int, int]:
    # ln n and gamma each within 2 units of 2^-bits, so that n (ln n + 2
    # gamma - 1) is within 6n of its value; all of it times 4, for the 1/4.
    one = 1 << bits
    smooth = 0 if n == 0 else n * (ln_fixed(n, bits) + 2 * gamma_fixed(bits) - one)
    return 4 * (total * one - smooth) - one, 24 * n, bits + 2


CIRCLE = Problem(
    name="circle",
    error="P",
    total="A",
    what="the circle problem's P(n)",
    count=lambda n: _core.count_lattice_points(n, disc=True, closed=True),
    error_fixed=_circle_fixed,
    order=None,
    limit_reason="the library scans with A(n) in 64 bits and the disc's rows and columns in 32, "
    "which hold up to 2**52",
)

DIVISOR = Problem(
    name="divisor",
    error="Delta",
    total="D",
    what="the divisor problem's Delta(n)",
    count=_core.count_hyperbola,
    error_fixed=_divisor_fixed,
    order=_core.compare_divisor_errors,
    limit_reason="the library's exact comparisons of Delta hold n ln n 2^128 below 2^187 "
    "up to 2**52",
)

PROBLEMS = {problem.name: problem for problem in (CIRCLE, DIVISOR)}


def passes(a: Point, b: Point, problem: Problem) -> bool:
    """Whether |E(a.n)| > |E(b.n)|, exactly."""
    if a == b:
        return False
    if problem.order is not None:
        told = problem.order(a[0], a[1], b[0], b[1])
        if told != 2:
            return told == 1
    bits = _START_BITS
    while True:
        (x, dx, _), (y, dy, _) = (problem.error_fixed(p[0], p[1], bits) for p in (a, b))
        apart = abs(x) - abs(y)
        if apart > dx + dy:
            return True
        if apart < -(dx + dy):
            return False
        bits = _more(bits, f"|{problem.error}| at n = {a[0]} and at n = {b[0]} are")


def positive(point: Point, problem: Problem) -> bool:
    """Whether E(n) > 0, exactly (it is never 0)."""
    bits = 128
    while True:
        value, slack, _ = problem.error_fixed(point[0], point[1], bits)
        if abs(value) > slack:
            return value > 0
        bits = _more(bits, f"{problem.error} at n = {point[0]} is")


def error_text(n: int, total: int, problem: Problem, places: int = 6) -> str:
    """E(n) in decimal to `places` places, rounded to nearest exactly (more
    bits where the bound on the error leaves it open)."""
    scale = 10**places
    bits = _START_BITS
    while True:
        value, slack, shift = problem.error_fixed(n, total, bits)
        half = 1 << (shift - 1)
        low = (value * scale - slack * scale + half) >> shift
        high = (value * scale + slack * scale + half) >> shift
        if low == high:
            break
        bits = _more(bits, f"{problem.error} at n = {n} is")
    sign = "-" if low < 0 else ""
    whole, fraction = divmod(abs(low), scale)
    return f"{sign}{whole}.{fraction:0{places}d}" if places else f"{sign}{whole}"


def _scaled_fixed(point: Point, bits: int, problem: Problem) -> tuple[int, int, int]:
    """(E(n) 2^shift / n^(1/4), its bound, shift): the value within the
    bound of the truth, for n >= 1."""
    n, total = point
    error, slack, shift = problem.error_fixed(n, total, bits)
    # n^(1/4) 2^shift to within 1: the fourth root of n 2^(4 shift), rounded down.
    root = math.isqrt(math.isqrt(n << (4 * shift)))
    value = (error << shift) // root
    # error over root is off by (slack 2^shift + |value|) / root, and by 1 for the division.
    bound = ((slack << shift) + abs(value)) // root + 2
    return value, bound, shift


def compare_scaled(a: Point, b: Point, problem: Problem) -> int:
    """The order of E(n)/n^(1/4) at a and at b, exactly: 1, 0 (the same n) or -1."""
    if a[0] == b[0]:
        return 0
    bits = _START_BITS
    while True:
        (x, dx, _), (y, dy, _) = _scaled_fixed(a, bits, problem), _scaled_fixed(b, bits, problem)
        if x - y > dx + dy:
            return 1
        if y - x > dx + dy:
            return -1
        bits = _more(bits, f"{problem.error}/n^(1/4) at n = {a[0]} and at n = {b[0]} are")


def scaled_error(n: int, total: int, problem: Problem) -> float:
    """E(n)/n^(1/4) correctly rounded to a double."""
    bits = _START_BITS
    while True:
        value, bound, shift = _scaled_fixed((n, total), bits, problem)
        low, high = Fraction(value - bound, 1 << shift), Fraction(value + bound, 1 << shift)
        if float(low) == float(high):
            return float(low)
        bits = _more(bits, f"{problem.error}/n^(1/4) at n = {n} is")
