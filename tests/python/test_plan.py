"""Column slices against row sums, and the plan that cuts a count into them."""

import hashlib
import math
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import lattice_counter
from lattice_counter import _plan
from reference import row_sum


@settings(max_examples=200, deadline=None)
@given(
    st.integers(min_value=0, max_value=2**36),
    st.integers(min_value=0, max_value=2**19),
    st.integers(min_value=0, max_value=2**19),
)
def test_slices_match_row_sums(n, a_begin, a_end):
    # Columns on either side of the diagonal, past the disc, and empty slices.
    assert lattice_counter.count_columns(n, a_begin, a_end) == row_sum(n, a_begin, a_end)


def test_slices_past_64_bits_add_up():
    n = 2**80 + 12345
    d = _plan.diagonal_column(n)
    cuts = [0, 1, 999, d // 3, d, d + 1, 2 * d, 2**40 + 1]
    parts = [lattice_counter.count_columns(n, a, b) for a, b in zip(cuts, cuts[1:])]
    assert sum(parts) == lattice_counter.count(n)
    assert lattice_counter.count_columns(n, 999, 1003) == row_sum(n, 999, 1003)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((10.0, 0, 1), TypeError, r"0 <= n < 2\*\*256, not float"),
        ((10, "0", 1), TypeError, r"0 <= a_begin < 2\*\*256, not str"),
        ((10, 0, None), TypeError, r"0 <= a_end < 2\*\*256, not NoneType"),
        ((-1, 0, 1), ValueError, r"0 <= n < 2\*\*256; n is negative"),
        ((10, 2**256, 1), ValueError, r"a_begin is 2\*\*256 or larger"),
        ((2**256, 0, 1), ValueError, r"n is 2\*\*256 or larger"),
        ((10, 0, -5), ValueError, r"a_end is negative"),
    ],
)
def test_slice_errors_name_the_argument(arguments, error, message):
    with pytest.raises(error, match=message) as raised:
        lattice_counter.count_columns(*arguments)
    assert type(raised.value) is error


BOUNDS = [1, 2, 3, 10**6, 2**64 + 1, 10**22, 10**30, 2**100 + 7, 2**128 - 1, 2**128, 10**39]


@pytest.mark.parametrize("n", BOUNDS)
@pytest.mark.parametrize("shifted", [False, True])
def test_plan_covers_every_column_once(n, shifted):
    plan = _plan.slices(n, shifted=shifted)
    assert plan[0][0] == 0
    assert plan[-1][1] == _plan.diagonal_column(n) + 1
    assert all(a < b for a, b in plan)  # no slice empty
    assert all(previous[1] == following[0] for previous, following in zip(plan, plan[1:]))


@pytest.mark.parametrize("n", [10**22, 10**28, 2**128 - 1, 10**39])
def test_plans_share_no_cut(n):
    plain = {a for a, _ in _plan.slices(n)[1:]}
    shifted = {a for a, _ in _plan.slices(n, shifted=True)[1:]}
    assert len(shifted) == len(plain) + 1
    assert not plain & shifted


@pytest.mark.parametrize(
    "n, fewest, most",
    [
        (10**22, 100, 512),  # slices of no fewer than 2**16 vertices
        (10**26, 512, 512),
        (10**30, 512, 512),
        (10**36, 24_000, 28_000),  # about 2**24 vertices, half a second, each
        (2**128 - 1, 160_000, 200_000),
        (10**39, 250_000, 260_000),  # the same vertices a slice past 2**128
        (10**50, _plan.MAX_SLICES, _plan.MAX_SLICES),  # and no more slices than this
        (2**256 - 1, _plan.MAX_SLICES, _plan.MAX_SLICES),
    ],
)
def test_plan_sizes(n, fewest, most):
    assert fewest <= len(_plan.slices(n)) <= most


def test_slices_of_about_equal_width_in_angle():
    # Equal steps of the angle: in the middle of the arc, the widths of
    # neighbouring slices differ by a fraction of a percent.
    plan = _plan.slices(10**30)
    widths = [b - a for a, b in plan[200:210]]
    assert max(widths) / min(widths) < 1.01


def test_plan_depends_on_n_alone():
    # The same cut points in another interpreter, whatever it has done first.
    code = "from lattice_counter import _plan; print(_plan.slices(10**33 + 1)[::97])"
    other = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert other.stdout == f"{_plan.slices(10**33 + 1)[::97]}\n"


@pytest.mark.parametrize("n", [1, 2, 5, 26, 10**6 + 3, 2**64 + 1, 2**70 - 1])
def test_whole_count_from_the_slices(n):
    total = sum(lattice_counter.count_columns(n, a, b) for a, b in _plan.slices(n))
    assert _plan.whole_count(n, total) == lattice_counter.count(n)


# Past 2**128 the slices are the 256-bit walk's: a few thousand columns of
# them, at the axis, around the diagonal and at the end, against the sum of
# a square root per column, here in Python's own integers.
def naive_columns(n, begin, end):
    return sum(math.isqrt(n - 1 - a * a) + 1 for a in range(begin, end) if a * a <= n - 1)


@pytest.mark.parametrize("n", [2**128, 10**39, 3**100 + 1, 2**256 - 1])
def test_slices_past_2_to_128(n):
    d = _plan.diagonal_column(n)
    radius = math.isqrt(n - 1)
    for begin, end in [(0, 2000), (d - 1000, d + 1000), (d // 2, d // 2 + 2000), (radius - 1500, radius + 9)]:
        assert lattice_counter.count_columns(n, begin, end) == naive_columns(n, begin, end)


# The plans of 10**39, whose count runs for days from checkpoints: a change
# to the plan there would leave those checkpoints void. Their length, a few
# slices and a digest of the whole.
@pytest.mark.parametrize(
    "shifted, length, second, last, digest",
    [
        (False, 256_300, (96903904270196, 193807808539483),
         (22360611253485076564, 22360679774997896965), "77ba846ea49282d6"),
        (True, 256_301, (48451952135155, 145355856405010),
         (22360645514267733596, 22360679774997896965), "38e830e2aa6e5301"),
    ],
)
def test_plans_of_1e39_stay_as_they_are(shifted, length, second, last, digest):
    plan = _plan.slices(10**39, shifted=shifted)
    assert (len(plan), plan[1], plan[-1]) == (length, second, last)
    assert hashlib.sha256(repr(plan).encode()).hexdigest()[:16] == digest
