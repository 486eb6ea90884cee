"""The Python module against counts known without it, its errors, and a
pure-Python row sum."""

import threading
from decimal import Decimal, localcontext

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import lattice_counter
from reference import row_sum


# The bounds that the C++ tests check, with the same counts.
KNOWN = [
    (0, 0),
    (1, 1),  # the origin alone
    (2, 3),
    (3, 4),
    (4, 4),  # (2, 0) and (0, 2) lie on the circle of 4
    (5, 6),
    (10, 11),
    (25, 22),  # (5, 0), (0, 5), (3, 4), (4, 3) lie on the circle of 25
    (26, 26),
    (100, 86),
    (999, 815),
    (10**12, 785_399_162_393),
    (2**65, 28_976_077_838_382_411_264),  # past 64 bits, checked row by row there
]


@pytest.mark.parametrize("n, want", KNOWN)
def test_known_counts(n, want):
    got = lattice_counter.count(n)
    assert type(got) is int
    assert got == want


class Index:
    """Not an int, but usable as one: what NumPy's integers look like."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_takes_whatever_has_index():
    assert lattice_counter.count(Index(10)) == row_sum(10)


# A bool has __index__ but is no bound: every integer argument of the API
# refuses it alike.
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: lattice_counter.count(True),
         r"count\(\) takes an integer 0 <= n < 2\*\*256, not bool"),
        (lambda: lattice_counter.count(True, disc=True, closed=True), "not bool"),
        (lambda: lattice_counter.count(10, jobs=True), "not bool"),
        (lambda: lattice_counter.count_table([10, False]), r"bounds\[1\] < 2\*\*256, not bool"),
        (lambda: lattice_counter.count_columns(10, 0, True), r"a_end < 2\*\*256, not bool"),
        (lambda: lattice_counter.count_divisor_terms(False, 1, 2), r"n < 2\*\*128, not bool"),
        (lambda: lattice_counter.scan(True),
         r"scan\(\) takes an integer 1 <= x < 2\*\*52, not bool"),
        (lambda: lattice_counter.checkpoint_name(True, None), r"x < 2\*\*256, not bool"),
        (lambda: lattice_counter.verify("unread", seed=True), "seed as an int or None, not bool"),
    ],
)
def test_bools_are_no_integers(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_takes_numpy_integers():
    np = pytest.importorskip("numpy")
    assert lattice_counter.count(np.uint64(10)) == 11
    assert lattice_counter.count(np.int8(25)) == 22


@pytest.mark.parametrize(
    "n, error",
    [
        (10.0, TypeError),
        ("10", TypeError),
        (None, TypeError),
        (b"10", TypeError),
        (-1, ValueError),
        (-(2**200), ValueError),
        (Index(-1), ValueError),
        (2**256, ValueError),  # one past the largest bound
        (2**1000, ValueError),
    ],
)
def test_errors_name_the_range(n, error):
    with pytest.raises(error, match=r"0 <= n < 2\*\*256") as raised:
        lattice_counter.count(n)
    assert type(raised.value) is error  # not OverflowError, a ValueError's cousin


def test_error_from_index_reaches_the_caller():
    class Broken:
        def __index__(self):
            raise ZeroDivisionError("from __index__")

    with pytest.raises(ZeroDivisionError, match="from __index__"):
        lattice_counter.count(Broken())


def test_row_sum_agrees_with_brute_force():
    # The reference below, checked where trying every point is cheap.
    for n in range(300):
        want = sum(1 for a in range(n) for b in range(n) if a * a + b * b < n)
        assert row_sum(n) == want, n


def of_every_size(bits):
    """Integers below 2**bits, each bit length about as likely as any other."""
    return st.integers(min_value=0, max_value=bits).flatmap(
        lambda size: st.integers(min_value=0, max_value=2**size - 1)
    )


@settings(max_examples=200, deadline=None)
@given(of_every_size(40))
@example(10**12 - 1)  # either side of where the module changes counts
@example(10**12)
def test_matches_row_sum(n):
    assert lattice_counter.count(n) == row_sum(n)


@settings(max_examples=60, deadline=None)
@given(of_every_size(20).map(lambda k: k + 1))
def test_matches_row_sum_around_squares(k):
    # On k*k the circle passes through (k, 0) and (0, k), where < and <=
    # differ.
    for n in (k * k - 1, k * k, k * k + 1):
        assert lattice_counter.count(n) == row_sum(n), n


def test_threads_count_side_by_side():
    bounds = [10**11, 10**11 + 7, 999_999_999, 2**36]
    want = {n: row_sum(n) for n in bounds}
    got = {}
    start = threading.Barrier(len(bounds))

    def count(n):
        start.wait()
        got[n] = lattice_counter.count(n)

    threads = [threading.Thread(target=count, args=(n,)) for n in bounds]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert got == want


def test_version_and_docs():
    assert lattice_counter.__version__.count(".") == 2
    assert all(part.isdigit() for part in lattice_counter.__version__.split("."))
    assert "2**256" in lattice_counter.count.__doc__
    assert lattice_counter.__doc__


# The largest bounds, on both sides of 2^64. These take the wide count and
# need it to be fast; they are labelled slow.

TOP_BOUNDS = [
    (2**64 - 1, 14_488_038_920_449_089_330),  # the program's largest bound
    # 2^64 - 1 = 3 (mod 4) is no sum of two squares, so the circle of 2^64
    # adds no point to the count of 2^64 - 1; that of 2^64 + 1 adds the two
    # points on the circle 2^64 = (2^32)^2 + 0^2, its only ones.
    (2**64, 14_488_038_920_449_089_330),
    (2**64 + 1, 14_488_038_920_449_089_332),
]


@pytest.mark.slow
@pytest.mark.parametrize("n, want", TOP_BOUNDS)
def test_known_counts_at_the_top(n, want):
    assert lattice_counter.count(n) == want


@pytest.mark.slow
@pytest.mark.parametrize("n", [10**24, 2**80 + 1])
def test_near_the_area_past_64_bits(n):
    # The count is pi n / 4 + sqrt(n) + E with |E| far below n^(1/3) (the
    # error in the circle problem is O(n^(131/416)) and of size n^(1/4) in
    # practice): this catches a count that wraps at 2^64, or loses the high
    # half of the bound. (A whole count near 2^128 would take days.)
    with localcontext() as context:
        context.prec = 60
        pi = Decimal("3.14159265358979323846264338327950288419716939937510582097494")
        estimate = pi * n / 4 + Decimal(n).sqrt()
        error = abs(Decimal(lattice_counter.count(n)) - estimate)
    assert error < Decimal(n) ** (Decimal(1) / 3)
