"""limit_law(): the density of the limit of P(x)/x^(1/4) and of
Delta(x)/x^(1/4), against its own sums, a coarser grid, the Dirichlet series
summed term by term, and a Monte Carlo draw of the random model."""

import math
import os

import numpy as np
import pytest

from lattice_counter import _limit_law
from lattice_counter._limit_law import limit_law

KINDS = ["circle", "divisor"]
SMALL = {"cutoff": 128, "points": 256}


@pytest.fixture(scope="module")
def laws(tmp_path_factory):
    """Each kind on a small grid, and on one with twice the points and
    cut-off, computed once for the module with the cache out of the way."""
    found = {}
    for kind in KINDS:
        found[kind] = (limit_law(kind, **SMALL, cache=False),
                       limit_law(kind, cutoff=256, points=512, cache=False))
    return found


@pytest.fixture
def cache_folder(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    return tmp_path / "lattice_counter"


@pytest.mark.parametrize("kind", KINDS)
def test_density_is_a_law_with_the_series_variance(laws, kind):
    law, _ = laws[kind]
    step = law.x[1] - law.x[0]
    assert law.x[0] == -12 and len(law.x) == law.points
    assert step * law.density.sum() == pytest.approx(1, abs=1e-12)
    assert law.density.min() > -1e-12
    assert abs(law.moments.mean) < 1e-12
    # The variance from the density against the closed form of the series.
    assert law.moments.variance == pytest.approx(law.series_variance, rel=1e-12)
    # The third and fourth moments from the density against those from the
    # one-phase factors' cumulants.
    for from_density, from_cumulants in zip(law.moments[2:], law.cumulant_moments[2:]):
        assert from_density == pytest.approx(from_cumulants, rel=1e-10)


@pytest.mark.parametrize("kind", KINDS)
def test_coarse_grid_within_its_stated_error_of_a_fine_one(laws, kind):
    coarse, fine = laws[kind]
    change = np.max(np.abs(fine.density[::2] - coarse.density))
    # The stated error is the change from a grid coarser still; the error
    # falls with the cut-off, so the next change is smaller.
    assert 0 < change <= coarse.error
    assert fine.error < coarse.error
    for a, b in zip(coarse.moments[1:], fine.moments[1:]):
        assert a == pytest.approx(b, rel=1e-2)


@pytest.mark.parametrize("kind", KINDS)
def test_share_above_zero_peak_and_cdf(laws, kind):
    law, _ = laws[kind]
    step = law.x[1] - law.x[0]
    middle = len(law.x) // 2
    assert law.x[middle] == 0
    trapezoid = step * (law.density[middle:].sum() - law.density[middle] / 2)
    assert law.share_above_zero == pytest.approx(trapezoid, abs=1e-4)
    assert law.cdf([0.0])[0] == pytest.approx(1 - law.share_above_zero, abs=1e-12)
    edges = law.cdf(law.x)
    assert edges[0] == pytest.approx(0, abs=1e-12)
    assert law.cdf([12.0])[0] == pytest.approx(1, abs=1e-12)
    assert np.all(np.diff(edges) > -1e-12)
    # The mass between two grid points against the trapezoid rule.
    low, high = law.x[middle - 8], law.x[middle + 8]
    inside = law.cdf([high])[0] - law.cdf([low])[0]
    between = law.density[middle - 8:middle + 9]
    assert inside == pytest.approx(step * (between.sum() - (between[0] + between[-1]) / 2),
                                   abs=5e-4)
    assert law.peak_density >= law.density.max() - 1e-12
    assert abs(law.peak - law.x[np.argmax(law.density)]) < step


@pytest.mark.parametrize("kind, known", [
    ("circle", -1.39),  # P leans to the negative side (Tsang's third moment)
    ("divisor", 0.30),  # Delta to the positive
])
def test_sign_of_the_third_moment(laws, kind, known):
    law, _ = laws[kind]
    assert law.moments.third == pytest.approx(known, abs=0.01)


@pytest.mark.parametrize("value, want", [
    (_limit_law.zeta(2), math.pi**2 / 6),
    (_limit_law.zeta(3), 1.2020569031595942854),  # Apery's constant
    (_limit_law.zeta(1.5), 2.6123753486854883433),
    (_limit_law.beta(2), 0.91596559417721901505),  # Catalan's constant
    (_limit_law.beta(3), math.pi**3 / 32),
    (_limit_law.hurwitz_zeta(2, 0.5), math.pi**2 / 2),
])
def test_zeta_values(value, want):
    assert value == pytest.approx(want, rel=1e-14)


def _brute(limit):
    """r(n) by its points, d(n) by its divisors, n = 0 to limit."""
    reach = np.arange(-math.isqrt(limit), math.isqrt(limit) + 1)
    norms = (reach[:, None] ** 2 + reach[None, :] ** 2).ravel()
    r = np.bincount(norms[norms <= limit], minlength=limit + 1).astype(np.float64)
    d = np.zeros(limit + 1)
    for k in range(1, math.isqrt(limit) + 1):
        # k and limit // j for each divisor pair k * j, k < j counted twice
        d[k * k::k] += 2
        d[k * k] -= 1
    return {"circle": r, "divisor": d}


@pytest.mark.parametrize("kind", KINDS)
def test_closed_form_against_the_series_summed(kind):
    # At s = 4 the terms past 20000 add less than 1e-10 of the sum.
    terms = _brute(20000)[kind][1:]
    n = np.arange(1, len(terms) + 1, dtype=np.float64)
    summed = math.fsum(terms**2 / n**4)
    assert _limit_law.squares_series(kind, 4) == pytest.approx(summed, rel=1e-10)


@pytest.mark.parametrize("kind, scale, phase", [
    ("circle", 1 / math.pi, -3 * math.pi / 4),
    ("divisor", 1 / (math.pi * math.sqrt(2)), -math.pi / 4),
])
def test_moments_match_a_monte_carlo_draw_of_the_model(laws, kind, scale, phase):
    """The random model drawn: one uniform angle for each squarefree q up to
    300, with its terms n = m^2 q up to 2 * 10^5, and the rest of the
    variance as a Gaussian. Each q's sum is tabulated at 2^13 angles, more
    than 4 times its highest m, so that a uniform index stands for a
    uniform angle in every moment up to the fourth."""
    law, _ = laws[kind]
    limit = 200_000
    a = _brute(limit)[kind]
    draws = 200_000
    rng = np.random.default_rng(48)
    angles = 1 << 13
    theta = 2 * math.pi * np.arange(angles) / angles
    total = np.zeros(draws)
    taken = 0.0
    for q in range(1, 301):
        if any(q % (p * p) == 0 for p in range(2, 18)):
            continue
        m = np.arange(1, math.isqrt(limit // q) + 1)
        amplitude = scale * a[m * m * q] * (m * m * q) ** -0.75
        if not amplitude.any():
            continue
        table = np.cos(np.outer(theta, m) + phase) @ amplitude
        total += table[rng.integers(0, angles, draws)]
        taken += float(np.sum(amplitude**2)) / 2
    total += rng.normal(0, math.sqrt(law.series_variance - taken), draws)
    sigma = math.sqrt(law.moments.variance)
    centred = total - total.mean()
    assert abs(total.mean()) < 4 * sigma / math.sqrt(draws)
    assert np.mean(centred**2) == pytest.approx(law.moments.variance, rel=0.015)
    assert np.mean(centred**3) == pytest.approx(law.moments.third, abs=0.04 * sigma**3)
    assert np.mean(centred**4) == pytest.approx(law.moments.fourth, abs=0.1 * sigma**4)


def test_cache_read_again_and_a_corrupt_one_recomputed(cache_folder, monkeypatch):
    first = limit_law("circle", **SMALL)
    files = os.listdir(cache_folder)
    assert len(files) == 1 and files[0].endswith(".json")
    path = cache_folder / files[0]

    def refused(*_):
        raise AssertionError("computed again in place of the cache")

    with monkeypatch.context() as patched:
        patched.setattr(_limit_law, "_compute", refused)
        again = limit_law("circle", **SMALL)
    assert np.array_equal(again.density, first.density)
    assert again.moments == first.moments and again.error == first.error
    assert again.peak == first.peak and again.share_above_zero == first.share_above_zero
    assert np.array_equal(again.cdf([-1.0, 0.5]), first.cdf([-1.0, 0.5]))
    # Another law's parameters are another file.
    limit_law("circle", cutoff=64, points=128)
    assert len(os.listdir(cache_folder)) == 2
    whole = path.read_text()
    for damaged in (whole[: len(whole) // 2], "", whole.replace('"density": [', '"density": [1e999, ')):
        path.write_text(damaged)
        recomputed = limit_law("circle", **SMALL)
        assert np.array_equal(recomputed.density, first.density)
        assert path.read_text() == whole
    # Written through files of their own, none left behind.
    assert len(os.listdir(cache_folder)) == 2


def test_cache_that_cannot_be_written_costs_only_time(tmp_path, monkeypatch):
    blocked = tmp_path / "file"
    blocked.write_text("")
    monkeypatch.setenv("XDG_CACHE_HOME", str(blocked))
    assert limit_law("circle", cutoff=64, points=128).moments.mean == pytest.approx(0, abs=1e-12)


@pytest.mark.parametrize("arguments, message", [
    ({"kind": "sphere"}, "'circle' or 'divisor'"),
    ({"cutoff": 0}, "cutoff >= 1"),
    ({"cutoff": True}, "cutoff >= 1"),
    ({"points": 1000}, "power of 2"),
    ({"points": 64}, "power of 2"),
])
def test_refused_parameters(arguments, message):
    with pytest.raises(ValueError, match=message):
        limit_law(**arguments, cache=False)
