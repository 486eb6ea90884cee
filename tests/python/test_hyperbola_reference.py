"""The hyperbola's reference walk as the package's code calls it: against a
sum of x // k written here and against the fast walk, with its stop and its
errors."""

from math import isqrt

import pytest
from hypothesis import given
from hypothesis import strategies as st

from lattice_counter import _core


def column_sum(x, k_begin, k_end):
    return sum(x // k for k in range(max(k_begin, 1), min(k_end, isqrt(x) + 1)))


@given(st.integers(0, 10**9), st.integers(0, 40_000), st.integers(0, 40_000))
def test_slices_against_a_column_sum(x, k_begin, k_end):
    got = _core.count_hyperbola_columns_reference(x, k_begin, k_end)
    assert type(got) is int
    assert got == column_sum(x, k_begin, k_end)


@pytest.mark.parametrize(
    "x, k_begin, k_end",
    [
        (10**24, 10**8, 10**8 + 10**5),  # from cbrt(x), every column a vertex
        (10**24, 10**12 - 10**9, 10**12 + 1),  # to sqrt(x), a vertex in thousands
        (2**128 - 1, 2**43, 2**43 + 10**5),
        (2**256 - 1, 2**86, 2**86 + 10**4),
        (2**256 - 1, 2**128 - 10**4, 2**128),
        (2**256 - 1, 1, 3),  # past 2**256 at once
    ],
)
def test_wide_slices_against_the_fast_walk(x, k_begin, k_end):
    assert _core.count_hyperbola_columns_reference(
        x, k_begin, k_end
    ) == _core.count_hyperbola_columns(x, k_begin, k_end)


def test_a_set_stop_gives_none():
    stop = _core.Stop()
    assert _core.count_hyperbola_columns_reference(10**12, 1, 10**6, stop) > 0
    stop.set()
    assert _core.count_hyperbola_columns_reference(10**12, 1, 10**6, stop) is None


@pytest.mark.parametrize(
    "args, error",
    [((-1, 0, 10), ValueError), ((10, 2**256, 10), ValueError), ((10, 0.5, 10), TypeError)],
)
def test_bad_arguments(args, error):
    with pytest.raises(error):
        _core.count_hyperbola_columns_reference(*args)
