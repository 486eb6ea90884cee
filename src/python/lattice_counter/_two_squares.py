"""r2(n): the points (a, b) of Z^2 on the circle a*a + b*b = n, the terms
whose sums the whole disc's counts are (OEIS A004018), from n's factors."""

from __future__ import annotations

from typing import SupportsIndex

from . import _core

# n stays below this: the library factors 128-bit numbers.
R2_LIMIT = 1 << 128


def r2(n: SupportsIndex) -> int:
    """The number of (a, b) in Z^2 with a*a + b*b = n, for an integer
    0 <= n < 2**128 (or an object with __index__): r2(0) = 1, r2(1) = 4,
    r2(5) = 8, r2(3) = 0. TypeError for anything else (a bool too),
    ValueError out of that range.

    It is 4 times the product of e + 1 over the primes p = 1 (mod 4)
    dividing n to the power e, or 0 where a prime 3 (mod 4) divides n to
    an odd power; the factors are found by trial division, Pollard's rho
    and the elliptic curve method, in microseconds for most n and in a
    fraction of a second of one core at the worst (two prime factors near
    2**64). Ctrl-C stops it within milliseconds.
    """
    if isinstance(n, bool):
        raise TypeError("r2() takes an integer 0 <= n < 2**128, not bool")
    return _core.count_two_squares(n)
