"""Natural logarithms and Euler's constant gamma in integers, to as many
bits as the divisor problem's error term asks for: ln(x) 2**bits for a
whole x >= 1, and gamma 2**bits. Each is within 2 units of its value, which
is what the intervals that round the error term are widened by.

The logarithm is ln 2 (2 atanh(1/3)) times the bit length less one, plus
2 atanh((x - 2^e) / (x + 2^e)) for the rest, whose argument is at most 1/3.
Gamma comes from Brent and McMillan's U / V, U = sum (n^k / k!)^2 (H_k -
ln n) and V = sum (n^k / k!)^2, which is within pi e^(-4n) of it. The sums
are made with guard bits that outweigh every truncation, then shifted down.
"""

from __future__ import annotations

import functools

# Guard bits below the unit asked for: the truncations of a series of some
# thousands of terms add up to far less than 2**32 units.
_GUARD = 32


def _atanh_ratio(p: int, q: int, bits: int) -> int:
    """atanh(p / q) 2**bits, for 0 <= p / q <= 1/3, less than one unit a
    term below it: sum of t^(2j + 1) / (2j + 1), each power truncated once."""
    power = (p << bits) // q
    total = power
    square_p, square_q = p * p, q * q
    odd = 1
    while power:
        power = power * square_p // square_q
        odd += 2
        total += power // odd
    return total


@functools.lru_cache(maxsize=16)
def ln2_fixed(bits: int) -> int:
    """ln 2 2**bits within 1: 2 atanh(1/3)."""
    return 2 * _atanh_ratio(1, 3, bits + _GUARD) >> _GUARD


@functools.lru_cache(maxsize=64)
def ln_fixed(x: int, bits: int) -> int:
    """ln(x) 2**bits within 2, for a whole x >= 1. With e = bit length - 1,
    x = 2^e (1 + t) / (1 - t), t = (x - 2^e) / (x + 2^e) <= 1/3: before the
    shift e ln 2 is off by fewer than 2 e (bits + 32) units and the series
    by fewer than 2 (bits + 32), far below the 2**32 units the shift drops."""
    if x < 1:
        raise ValueError(f"ln_fixed() takes a whole x >= 1, not {x}")
    wide = bits + _GUARD
    exponent = x.bit_length() - 1
    low = 1 << exponent
    ln2 = 2 * _atanh_ratio(1, 3, wide)
    rest = 2 * _atanh_ratio(x - low, x + low, wide)
    return (exponent * ln2 + rest) >> _GUARD


@functools.lru_cache(maxsize=16)
def gamma_fixed(bits: int) -> int:
    """Euler's gamma 2**bits within 2, by Brent and McMillan's U / V with
    n large enough that pi e^(-4n) < 2**-(bits + 2). The terms grow to
    about e^(2n) and fall again, carrying each truncation along by the
    same factors as the sums: the error of U / V is some K^2 units for K
    terms, which the guard bits (2 log2 K and more) make negligible."""
    # 4n >= (bits + 4) ln 2, ln 2 < 0.69315.
    n = (bits + 4) * 17329 // 100000 + 1
    terms = 4 * n + 8  # the terms fall below e^(-8n) V well before 3.6 n
    wide = bits + 2 * terms.bit_length() + 16 + _GUARD
    one = 1 << wide
    square = n * n
    b_term = one
    a_term = -ln_fixed(n, wide)
    u_sum, v_sum = a_term, b_term
    for k in range(1, terms):
        b_term = b_term * square // (k * k)
        a_term = (a_term * square // k + b_term) // k
        u_sum += a_term
        v_sum += b_term
    return (u_sum << bits) // v_sum
