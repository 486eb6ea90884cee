"""The extension's hyperbola count: its slices against a sum written here,
D(x) against the pairs counted, the checks of its arguments, and its stop."""

import threading
from math import isqrt

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from lattice_counter import _core


def columns(x, k_begin, k_end):
    """The sum of x // k over k_begin <= k < k_end, 1 <= k <= isqrt(x)."""
    return sum(x // k for k in range(max(k_begin, 1), min(k_end, isqrt(x) + 1)))


@settings(max_examples=200, deadline=None)
@given(
    x=st.one_of(st.integers(0, 10**15), st.integers(0, 2**256 - 1)),
    k_begin=st.integers(0, 2**64 + 2),
    width=st.integers(-3, 1500),
)
def test_slices_match_the_sum(x, k_begin, width):
    s = isqrt(x)
    # Half the slices near s, where the columns end, the rest anywhere.
    if k_begin % 2 and s > 1500:
        k_begin = s - k_begin % 1500
    k_end = max(0, k_begin + width)
    assert _core.count_hyperbola_columns(x, k_begin, k_end) == columns(x, k_begin, k_end)


@pytest.mark.parametrize("x", [0, 1, 2, 3, 10, 1000, 99_991])
def test_count_is_the_pairs(x):
    assert _core.count_hyperbola(x) == sum(x // a for a in range(1, x + 1))


def test_count_is_the_fold_past_64_bits():
    x = 10**19 * 3 + 7
    s = isqrt(x)
    assert _core.count_hyperbola(x) == 2 * _core.count_hyperbola_columns(x, 1, s + 1) - s * s
    assert _core.count_hyperbola(10**19) == 439035480966899467508


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((-1, 0, 1), ValueError, "x is negative"),
        ((2**256, 0, 1), ValueError, "x is 2\\*\\*256 or larger"),
        ((10, 2**256, 1), ValueError, "k_begin is 2\\*\\*256 or larger"),
        ((10, 0, -2), ValueError, "k_end is negative"),
        ((10, 0, 1.5), TypeError, "not float"),
    ],
)
def test_errors_name_the_argument(arguments, error, message):
    with pytest.raises(error, match=message):
        _core.count_hyperbola_columns(*arguments)
    if arguments[1:] == (0, 1):
        with pytest.raises(error, match=message):
            _core.count_hyperbola(arguments[0])


def test_a_set_stop_gives_none_and_an_unset_one_the_sum():
    x = 2**90 + 1
    stop = _core.Stop()
    assert _core.count_hyperbola_columns(x, 10**6, 10**6 + 500, stop) == columns(
        x, 10**6, 10**6 + 500
    )
    stop.set()
    assert _core.count_hyperbola_columns(x, 1, isqrt(x) + 1, stop) is None


def test_a_stop_set_from_another_thread_ends_a_long_slice():
    # A slice of hours, in the walk from its first column on.
    x = 2**126
    stop = _core.Stop()
    timer = threading.Timer(0.2, stop.set)
    timer.start()
    try:
        assert _core.count_hyperbola_columns(x, 2**45, isqrt(x) + 1, stop) is None
    finally:
        timer.cancel()
