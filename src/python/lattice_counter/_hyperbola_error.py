"""The error term of Dirichlet's divisor problem, Delta(x) = D(x) - x (ln x
+ 2 gamma - 1) - 1/4, and Delta(x) / x^(1/4), each rounded exactly.

ln x and gamma are taken to some bits more than x has (_logarithm.py),
which puts Delta(x) in an interval a few units of 2**-bits wide; each
figure is rounded from both ends of it, and where the two round apart (a
value next to a rounding boundary) the bits are doubled until they agree.
"""

from __future__ import annotations

from typing import Optional

from ._conventions import DECIMALS, _decimal, _rounded, _rounded_by_fourth_root
from ._logarithm import gamma_fixed, ln_fixed

# Bits past x's own to start from: enough for four decimals of Delta(x)
# nearly always at once.
_START_BITS = 48


def interval(x: int, count: int, bits: int) -> tuple[int, int, int]:
    """(low, high, scale) with low / scale <= Delta(x) <= high / scale, from
    ln x and gamma to bits bits (each within 2 units, so that x (ln x + 2
    gamma) is within 6x units of 2**-bits)."""
    one = 1 << bits
    scale = 4 * one
    smooth = 0 if x == 0 else x * (ln_fixed(x, bits) + 2 * gamma_fixed(bits) - one)
    centre = 4 * count * one - 4 * smooth - one
    slack = 24 * x
    return centre - slack, centre + slack, scale


def error_term(x: int, count: int, decimals: int = DECIMALS) -> tuple[str, Optional[str]]:
    """Delta(x) and Delta(x) / x^(1/4) for D(x) = count, as decimals, each
    exactly rounded (half away from zero); the second is None for x = 0,
    where it has no value (Delta(0) = -1/4, x ln x taken as 0 there)."""
    bits = x.bit_length() + _START_BITS
    while True:
        low, high, scale = interval(x, count, bits)
        plain = {_rounded(end, scale, decimals) for end in (low, high)}
        if x == 0:
            return _decimal(plain.pop(), decimals), None
        ratio = {_rounded_by_fourth_root(end, scale, x, decimals) for end in (low, high)}
        if len(plain) == 1 and len(ratio) == 1:
            return _decimal(plain.pop(), decimals), _decimal(ratio.pop(), decimals)
        bits *= 2
