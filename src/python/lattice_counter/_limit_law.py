"""limit_law(): the limiting density of P(x)/x^(1/4), or of the divisor
problem's Delta(x)/x^(1/4), as a random model gives it.

Both error terms are Voronoi series, c x^(1/4) sum a(n) n^(-3/4)
cos(w sqrt(n x) + phase): for the circle a(n) = r(n) (the representations as
a sum of two squares), c = 1/pi, w = 2 pi, phase -3 pi/4; for the divisor
problem a(n) = d(n), c = 1/(pi sqrt 2), w = 4 pi, phase -pi/4. Grouped by
the squarefree kernel q of n = m^2 q, the terms of one q depend on x through
the one angle theta_q = w sqrt(q x) alone, and the angles of distinct q are
independent and uniform in the limit (Heath-Brown 1992; Bleher, Cheng, Dyson
and Lebowitz 1993). So the law's characteristic function is the product over
q of one-phase integrals

    phi_q(s) = (1/2 pi) int exp(i s g_q(theta)) dtheta,
    g_q(theta) = c sum_m a(m^2 q) (m^2 q)^(-3/4) cos(m theta + phase).

Here the q up to a cut-off Q and the m up to a bound M are taken exactly (the
integrals by the trapezoid rule, which is exact to rounding for these smooth
periodic integrands once the points outnumber the integrand's frequencies),
and what is left, many small independent terms, as one Gaussian whose
variance is the whole law's, from the Dirichlet series in closed form, less
the variance taken. The density on [-12, 12] is then one FFT.

The error is stated as what changes when the grid is halved and the cut-off
doubled; the answer is cached on disk, keyed by its parameters.
"""

from __future__ import annotations

import json
import math
import os
import tempfile
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Callable, NamedTuple, Optional

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.float64]

# The half-width of the grid: the laws' tails fall faster than any Gaussian's
# (as exp(-c x^4)), so the mass past 12 is far below a double's reach.
REACH = 12.0

DEFAULT_CUTOFF = 2048
DEFAULT_POINTS = 2048

# Raised whenever what a cached file holds would come out otherwise.
_FORMAT = 2

# Where the Gaussian's factor passes below e^-50, the characteristic function
# is taken as 0.
_NEGLIGIBLE_EXPONENT = 50.0

_BERNOULLI = [Fraction(1, 6), Fraction(-1, 30), Fraction(1, 42), Fraction(-1, 30),
              Fraction(5, 66), Fraction(-691, 2730), Fraction(7, 6), Fraction(-3617, 510)]


def hurwitz_zeta(s: float, a: float, terms: int = 32) -> float:
    """zeta(s, a) = sum over k >= 0 of (k + a)^-s, for s > 1 and a > 0, by
    Euler-Maclaurin: the first terms summed, the rest as an integral and
    its Bernoulli corrections, good to a few units in the last place."""
    head = [(k + a) ** -s for k in range(terms)]
    tail = terms + a
    parts = head + [tail ** (1 - s) / (s - 1), tail**-s / 2]
    rising = s  # s (s + 1) ... (s + 2j - 2)
    for j, bernoulli in enumerate(_BERNOULLI, start=1):
        parts.append(float(bernoulli) / math.factorial(2 * j) * rising * tail ** (-s - 2 * j + 1))
        rising *= (s + 2 * j - 1) * (s + 2 * j)
    return math.fsum(parts)


def zeta(s: float) -> float:
    return hurwitz_zeta(s, 1.0)


def beta(s: float) -> float:
    """L(s, chi_-4) = 1 - 3^-s + 5^-s - ..., Dirichlet's beta."""
    return (hurwitz_zeta(s, 0.25) - hurwitz_zeta(s, 0.75)) / 4**s


def squares_series(kind: str, s: float) -> float:
    """sum over n >= 1 of a(n)^2 n^-s in closed form: r(n)^2 from
    sum (r(n)/4)^2 n^-s = zeta(s)^2 L(s, chi_-4)^2 / ((1 + 2^-s) zeta(2s)),
    d(n)^2 from zeta(s)^4 / zeta(2s)."""
    if kind == "circle":
        return 16 * zeta(s) ** 2 * beta(s) ** 2 / ((1 + 2**-s) * zeta(2 * s))
    return zeta(s) ** 4 / zeta(2 * s)


class _Series(NamedTuple):
    scale: float  # c
    phase: float


_SERIES = {
    "circle": _Series(1 / math.pi, -3 * math.pi / 4),
    "divisor": _Series(1 / (math.pi * math.sqrt(2)), -math.pi / 4),
}


def series_variance(kind: str) -> float:
    """The law's variance, c^2/2 sum a(n)^2 n^(-3/2): each cosine's mean
    square is 1/2, and distinct n are uncorrelated."""
    return _SERIES[kind].scale ** 2 / 2 * squares_series(kind, 1.5)


def _factor_table(limit: int) -> list[int]:
    """The smallest prime factor of each number up to limit."""
    smallest = list(range(limit + 1))
    for p in range(2, math.isqrt(limit) + 1):
        if smallest[p] == p:
            for multiple in range(p * p, limit + 1, p):
                if smallest[multiple] == multiple:
                    smallest[multiple] = p
    return smallest


def _exponents(n: int, smallest: list[int]) -> dict[int, int]:
    found: dict[int, int] = {}
    while n > 1:
        p = smallest[n]
        found[p] = found.get(p, 0) + 1
        n //= p
    return found


# The n = m^2 q taken for each q in the characteristic function reach up to
# this many times the cut-off; every q keeps its first few m whatever its
# size. The terms of one q share its angle, so those of the first q left to
# the Gaussian are tied to those taken in ways that their first four
# cumulants do not hold: a reach of 64 times the cut-off leaves 6e-4 in the
# divisor law's density at cut-off 512, this one 3e-5.
_REACH_PER_Q = 4096
_FEWEST_HARMONICS = 4

# The terms of larger m add to the third cumulant, through the triples
# m_1 + m_2 = m_3 of one q, about a_1(q) log^4(M)/M^2: they enter by their
# cumulants, q taking M = _CUMULANT_HARMONICS_PER_Q (cut-off) q^(-0.6), so that
# each q leaves about the same share of what it carries.
_CUMULANT_HARMONICS_PER_Q = 32

# The q past the cut-off, up to this many times it, enter by their third and
# fourth cumulants beside their variance, each with its first m up to the
# second constant; those past that by their variance alone, their third
# cumulant being far below the density's error there. With 4 m in place of
# 32, the density at cut-off 2048 was off by 2.3e-6 in place of 3e-7.
_BAND = 32
_BAND_HARMONICS = 32


def _contributes(kind: str, p: int) -> bool:
    """Whether the exponent of p changes a(n): for r(n) the primes 1 mod 4
    alone (2 changes nothing, and 3 mod 4 only through its parity)."""
    return kind == "divisor" or p % 4 == 1


def _stepwise(most: int, p: int, start: float, ratio: Callable[[int], float]) -> Array:
    """For m = 0 to most, start * the product of ratio(k) over the k with
    p^k dividing m, a function of v_p(m) built by its steps."""
    values = np.full(most + 1, start)
    power, k = p, 1
    while power <= most:
        values[power::power] *= ratio(k)
        power, k = power * p, k + 1
    return values


def _square_values(kind: str, most: int, primes: list[int]) -> Array:
    """a(m^2) for m = 0 to most: the product of 2 v_p(m) + 1 over the primes
    that count."""
    values = np.full(most + 1, 4.0 if kind == "circle" else 1.0)
    for p in primes:
        if p > most:
            break
        if _contributes(kind, p):
            values *= _stepwise(most, p, 1.0, lambda k: (2 * k + 1) / (2 * k - 1))
    return values


def amplitudes(kind: str, first: int, last: int,
               harmonics: Callable[[int], int]) -> dict[int, Array]:
    """For each squarefree q in [first, last] whose terms are not all 0, the
    amplitudes c a(m^2 q) (m^2 q)^(-3/4) of cos(m theta + phase), for m = 1
    to harmonics(q). d(n) is the product of (e_p + 1), r(n)/4 that over the
    primes 1 mod 4 when every prime 3 mod 4 has an even exponent, 0
    otherwise; so a(m^2 q) is a(m^2) times (2 v_p(m) + 2)/(2 v_p(m) + 1) for
    each p of q that counts."""
    most = max(harmonics(q) for q in range(first, min(last, first + 64) + 1))
    smallest = _factor_table(max(last, most, 2))
    primes = [p for p in range(2, len(smallest)) if smallest[p] == p]
    squares = _square_values(kind, most, primes)
    ratios: dict[int, Array] = {}
    scale = _SERIES[kind].scale
    found: dict[int, Array] = {}
    for q in range(first, last + 1):
        of_q = _exponents(q, smallest)
        if any(e > 1 for e in of_q.values()):
            continue
        if kind == "circle" and any(p % 4 == 3 for p in of_q):
            continue  # then p has an odd exponent in every m^2 q
        count = min(most, harmonics(q))
        row = squares[1:count + 1].copy()
        for p in of_q:
            if not _contributes(kind, p):
                continue
            if p > count:
                row *= 2.0
                continue
            if p not in ratios:
                ratios[p] = _stepwise(most, p, 2.0,
                                      lambda k: (2 * k + 2) * (2 * k - 1) / ((2 * k + 1) * (2 * k)))
            row *= ratios[p][1:count + 1]
        m = np.arange(1, count + 1, dtype=np.float64)
        found[q] = scale * row * (m * m * q) ** -0.75
    return found


def _one_phase(row: Array, phase: float, points: int) -> Array:
    """g_q on points angles evenly spread over [0, 2 pi), points > 2 M: the
    real part of sum a_m e^(i phase) e^(i m theta), one inverse FFT."""
    spectrum = np.zeros(points // 2 + 1, dtype=np.complex128)
    spectrum[1:len(row) + 1] = row * np.exp(1j * phase)
    values: Array = np.fft.irfft(spectrum, n=points) * (points / 2)
    return values


class Moments(NamedTuple):
    """The mean and the central moments E (t - mean)^j, j = 2, 3, 4."""

    mean: float
    variance: float
    third: float
    fourth: float


@dataclass(frozen=True)
class _Grid:
    """The law on one grid: the density at -REACH + j h, j = 0 to points - 1,
    and the characteristic function at s_k = 2 pi k / (2 REACH), k >= 0."""

    density: Array
    characteristic: npt.NDArray[np.complex128]
    cumulant_moments: Moments
    tail_variance: float


def _cumulants(row: Array, phase: float) -> tuple[float, float, float]:
    """The second, third and fourth cumulant of g_q(theta), theta uniform,
    exact on 8 M angles (g^4 has frequencies up to 4 M); the first is 0."""
    g = _one_phase(row, phase, 8 * len(row))
    square = g * g
    mu2, mu3, mu4 = (float(np.mean(power)) for power in (square, square * g, square * square))
    return mu2, mu3, mu4 - 3 * mu2 * mu2


def _band_cumulants(kind: str, cutoff: int) -> tuple[float, float, float]:
    """The cumulants of the q past the cut-off, up to _BAND times it, with
    their first _BAND_HARMONICS m, all at once."""
    rows = amplitudes(kind, cutoff + 1, _BAND * cutoff, lambda q: _BAND_HARMONICS)
    if not rows:
        return 0.0, 0.0, 0.0
    table = np.stack([row[:_BAND_HARMONICS] for row in rows.values()])
    angles = 8 * _BAND_HARMONICS
    theta = 2 * math.pi * np.arange(angles) / angles
    m = np.arange(1, _BAND_HARMONICS + 1)
    g = table @ np.cos(np.outer(m, theta) + _SERIES[kind].phase)
    mu2, mu3, mu4 = (np.mean(g**j, axis=1) for j in (2, 3, 4))
    return float(np.sum(mu2)), float(np.sum(mu3)), float(np.sum(mu4 - 3 * mu2 * mu2))


def _compute(kind: str, cutoff: int, points: int) -> _Grid:
    phase = _SERIES[kind].phase
    rows = amplitudes(kind, 1, cutoff, lambda q: max(
        _FEWEST_HARMONICS, int(_CUMULANT_HARMONICS_PER_Q * cutoff * q**-0.6)))
    length = 2 * REACH
    step_s = 2 * math.pi / length
    taken = {q: row[:max(_FEWEST_HARMONICS, math.isqrt(_REACH_PER_Q * cutoff // q))]
             for q, row in rows.items()}
    second = third = fourth = 0.0
    extra3 = extra4 = 0.0  # the cumulants of the farther m, beyond what is taken
    for q, row in rows.items():
        k2, k3, k4 = _cumulants(taken[q], phase)
        f2, f3, f4 = _cumulants(row, phase)
        second, third, fourth = second + k2, third + f3, fourth + f4
        extra3, extra4 = extra3 + f3 - k3, extra4 + f4 - k4
    band2, band3, band4 = _band_cumulants(kind, cutoff)
    # What is left after the terms taken one by one is a Gaussian of the
    # variance left, corrected by the third and fourth cumulants of the
    # farther m and of the band of q past the cut-off.
    tail = series_variance(kind) - second
    if tail <= band2:
        raise ArithmeticError(f"the terms taken hold more than the law's variance ({tail})")
    variance = second + tail
    third += band3
    fourth += band4
    extra3 += band3
    extra4 += band4
    moments = Moments(0.0, variance, third, fourth + 3 * variance * variance)
    top = min(points // 2 - 1, int(math.sqrt(2 * _NEGLIGIBLE_EXPONENT / tail) / step_s) + 1)
    s = step_s * np.arange(top + 1)
    # A third cumulant is a phase. A negative fourth (a cosine's is
    # -3 a^4/8) only hastens the fall; a positive one enters to first order,
    # so that it cannot outgrow the Gaussian.
    log_phi = -tail * s * s / 2 - 1j * extra3 * s**3 / 6
    if extra4 <= 0:
        log_phi = log_phi + extra4 * s**4 / 24
    else:
        log_phi = log_phi + np.log1p(extra4 * s**4 / 24)
    for row in taken.values():
        # exp(i s g) holds frequencies up to about s max|g'|; the trapezoid
        # rule needs more points than that.
        slope = float(np.max(np.abs(_one_phase(np.arange(1, len(row) + 1) * row,
                                                phase + math.pi / 2, 8 * len(row)))))
        angles = 1 << max(6, math.ceil(math.log2(1.5 * s[-1] * slope + 4 * len(row) + 64)))
        g = _one_phase(row, phase, angles)
        # exp(i s_k g) for a block of 64 k at a time, from the first block
        # by products: a multiplication in place of an exponential.
        first = np.exp(1j * np.outer(s[:64], g))
        stride = np.exp(1j * 64 * step_s * g)
        start = np.ones_like(stride)
        phi = np.empty(top + 1, dtype=np.complex128)
        for begin in range(0, top + 1, 64):
            count = min(64, top + 1 - begin)
            phi[begin:begin + count] = (first[:count] @ start) / angles
            start *= stride
        log_phi += np.log(phi)
    characteristic = np.zeros(points // 2, dtype=np.complex128)
    characteristic[:top + 1] = np.exp(log_phi)
    # f(-REACH + j h) = (1/L) sum over all k of phi_k e^(-i s_k x), with
    # e^(i s_k REACH) = (-1)^k, and phi_-k the conjugate of phi_k.
    shifted = np.zeros(points, dtype=np.complex128)
    shifted[:points // 2] = characteristic * (-1.0) ** np.arange(points // 2)
    density = (2 * np.fft.fft(shifted).real - characteristic[0].real) / length
    return _Grid(density, characteristic, moments, tail)


@dataclass(frozen=True)
class LimitLaw:
    """The limiting law of P(x)/x^(1/4) (kind "circle") or of
    Delta(x)/x^(1/4) (kind "divisor")."""

    kind: str
    cutoff: int  # the q taken one by one, up to this
    points: int  # the grid's points over [-REACH, REACH)
    x: Array
    density: Array
    error: float  # the largest change of the density from half the points and half the cut-off
    moments: Moments  # from the density
    cumulant_moments: Moments  # from the one-phase factors' cumulants and the Gaussian's
    series_variance: float  # (c^2/2) sum a(n)^2 n^(-3/2) in closed form
    tail_variance: float  # the Gaussian's, for the terms past the cut-off
    share_above_zero: float
    peak: float  # where the density is largest
    peak_density: float
    characteristic: npt.NDArray[np.complex128]  # at 2 pi k / (2 REACH), k >= 0

    def cdf(self, at: npt.ArrayLike) -> Array:
        """The mass below each point of at, from the characteristic function:
        (x + R)/L + (1/L) sum over k != 0 of phi_k (e^(i s_k R) - e^(-i s_k x)) / (i s_k)."""
        points = np.clip(np.asarray(at, dtype=np.float64), -REACH, REACH)
        length = 2 * REACH
        k = np.arange(1, len(self.characteristic))
        s = 2 * math.pi * k / length
        phi = self.characteristic[1:]
        terms = (((-1.0) ** k)[None, :] - np.exp(-1j * np.outer(points.ravel(), s))) \
            * (phi / (1j * s))[None, :]
        mass = (points.ravel() + REACH) / length + 2 * terms.sum(axis=1).real / length
        result: Array = np.clip(mass, 0.0, 1.0).reshape(points.shape)
        return result


def _density_moments(x: Array, density: Array) -> Moments:
    step = float(x[1] - x[0])
    mean = float(step * np.sum(x * density))
    centred = x - mean
    return Moments(mean, *(float(step * np.sum(centred**j * density)) for j in (2, 3, 4)))


def _share_above_zero(characteristic: npt.NDArray[np.complex128]) -> float:
    """1/2 + (1/L) sum over odd k of 4 Im(phi_k)/s_k: the density's
    Fourier series integrated over [0, REACH]."""
    length = 2 * REACH
    k = np.arange(1, len(characteristic), 2)
    s = 2 * math.pi * k / length
    return float(0.5 + 4 * np.sum(characteristic[k].imag / s) / length)


def _density_at(characteristic: npt.NDArray[np.complex128], at: float) -> float:
    """f(at) from its Fourier series, between the grid's points too."""
    s = 2 * math.pi * np.arange(len(characteristic)) / (2 * REACH)
    terms = characteristic * np.exp(-1j * s * at)
    return float((2 * np.sum(terms).real - characteristic[0].real) / (2 * REACH))


def _peak(x: Array, density: Array, characteristic: npt.NDArray[np.complex128]) -> float:
    """The grid's highest point, then Newton's steps on f' from the Fourier
    series."""
    length = 2 * REACH
    k = np.arange(1, len(characteristic))
    s = 2 * math.pi * k / length
    phi = characteristic[1:]
    at = float(x[int(np.argmax(density))])
    for _ in range(8):
        turn = np.exp(-1j * s * at)
        first = float(2 * np.sum(phi * (-1j * s) * turn).real / length)
        second = float(2 * np.sum(phi * (-s * s) * turn).real / length)
        if second >= 0:
            break
        at -= first / second
    return at


def _cache_path(kind: str, cutoff: int, points: int) -> str:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "lattice_counter", f"limit_law-{kind}-{cutoff}-{points}-{_FORMAT}.json")


def _to_json(law: LimitLaw) -> str:
    fields: dict[str, Any] = {
        "format": _FORMAT,
        "kind": law.kind,
        "cutoff": law.cutoff,
        "points": law.points,
        "density": law.density.tolist(),
        "real": law.characteristic.real.tolist(),
        "imag": law.characteristic.imag.tolist(),
        "error": law.error,
        "moments": list(law.moments),
        "cumulant_moments": list(law.cumulant_moments),
        "series_variance": law.series_variance,
        "tail_variance": law.tail_variance,
        "share_above_zero": law.share_above_zero,
        "peak": law.peak,
        "peak_density": law.peak_density,
    }
    return json.dumps(fields)


def _from_json(text: str, kind: str, cutoff: int, points: int) -> Optional[LimitLaw]:
    """The law a cache file holds, or None if it is not whole or not this one."""
    try:
        fields = json.loads(text)
        if (fields["format"], fields["kind"], fields["cutoff"], fields["points"]) != \
                (_FORMAT, kind, cutoff, points):
            return None
        density = np.array(fields["density"], dtype=np.float64)
        characteristic = np.array(fields["real"], dtype=np.float64) \
            + 1j * np.array(fields["imag"], dtype=np.float64)
        if density.shape != (points,) or characteristic.shape != (points // 2,):
            return None
        scalars = [float(fields[name]) for name in ("error", "series_variance", "tail_variance",
                                                    "share_above_zero", "peak", "peak_density")]
        moments = Moments(*(float(value) for value in fields["moments"]))
        cumulant = Moments(*(float(value) for value in fields["cumulant_moments"]))
    except (ValueError, KeyError, TypeError, IndexError):
        return None
    if not all(map(math.isfinite, [*scalars, *moments, *cumulant])) \
            or not np.all(np.isfinite(density)):
        return None
    error, variance, tail, share, peak, peak_density = scalars
    return LimitLaw(kind, cutoff, points, _grid(points), density, error, moments, cumulant,
                    variance, tail, share, peak, peak_density, characteristic)


def _grid(points: int) -> Array:
    return -REACH + 2 * REACH * np.arange(points) / points


def _store(path: str, text: str) -> None:
    """Written whole or not at all: a file of its own beside, then renamed.
    A cache that cannot be written only costs the next call its time."""
    directory = os.path.dirname(path)
    try:
        os.makedirs(directory, exist_ok=True)
        handle, part = tempfile.mkstemp(dir=directory, prefix=".limit_law-", suffix=".tmp")
    except OSError:
        return
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        os.replace(part, path)
    except OSError:
        try:
            os.unlink(part)
        except OSError:
            pass


def limit_law(kind: str = "circle", *, cutoff: int = DEFAULT_CUTOFF,
              points: int = DEFAULT_POINTS, cache: bool = True) -> LimitLaw:
    """The limiting law of P(x)/x^(1/4) ("circle") or Delta(x)/x^(1/4)
    ("divisor") on points grid points over [-12, 12), the q up to cutoff
    taken one by one. Its error is the largest change of the density from
    the same law on half the points with half the cut-off, which bounds the
    coarser law's error and so, the error falling with both, this one's. Cached under the user's cache
    directory ($XDG_CACHE_HOME, or ~/.cache), so the second call reads it."""
    if kind not in _SERIES:
        raise ValueError(f"limit_law takes 'circle' or 'divisor', not {kind!r}")
    if isinstance(cutoff, bool) or not isinstance(cutoff, int) or cutoff < 1:
        raise ValueError(f"limit_law takes a whole cutoff >= 1, not {cutoff!r}")
    if isinstance(points, bool) or not isinstance(points, int) or points < 128 \
            or points & (points - 1):
        raise ValueError(f"limit_law takes points a power of 2 from 128 on, not {points!r}")
    path = _cache_path(kind, cutoff, points)
    if cache:
        try:
            with open(path, encoding="utf-8") as file:
                found = _from_json(file.read(), kind, cutoff, points)
        except (OSError, UnicodeDecodeError):
            found = None
        if found is not None:
            return found
    fine = _compute(kind, cutoff, points)
    coarse = _compute(kind, max(1, cutoff // 2), points // 2)
    x = _grid(points)
    error = float(np.max(np.abs(fine.density[::2] - coarse.density)))
    peak = _peak(x, fine.density, fine.characteristic)
    law = LimitLaw(
        kind, cutoff, points, x, fine.density, error, _density_moments(x, fine.density),
        fine.cumulant_moments, series_variance(kind), fine.tail_variance,
        _share_above_zero(fine.characteristic), peak, _density_at(fine.characteristic, peak),
        fine.characteristic)
    if cache:
        _store(path, _to_json(law))
    return law
