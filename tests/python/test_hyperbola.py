"""D(x), the points under the hyperbola ab = x: counts against plain sums and
A057494, the plans, the spread count's checkpoints and certificates (never
taken for a circle's), the error term's rounding, and the command."""

import concurrent.futures
import decimal
import lzma
import os
import re
from math import isqrt

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import lattice_counter
from lattice_counter import (_certificate, _command, _core, _hyperbola_error, _hyperbola_plan,
                             _spread)
from lattice_counter._checkpoint import _line
from lattice_counter._logarithm import gamma_fixed, ln_fixed

# D(10^n) for n = 0 .. 19 (OEIS A057494; from A174425's totals of the
# divisors of the n-digit numbers, plus d(10^n) = (n + 1)^2).
A057494 = [
    1, 27, 482, 7069, 93668, 1166750, 13970034, 162725364, 1857511568, 20877697634,
    231802823220, 2548286736297, 27785452449086, 300880375389757, 3239062263181054,
    34693207724724246, 369957928177109416, 3929837791070240368, 41600963003695964400,
    439035480966899467508,
]

# Sliced in some fifteen slices once counts are spread from 10^15 on.
X = 10**16 + 7


def plain_columns(x, k_begin, k_end):
    """The sum of floor(x / k) over 1 <= k <= isqrt(x) in [k_begin, k_end)."""
    return sum(x // k for k in range(max(k_begin, 1), min(k_end, isqrt(x) + 1)))


def plain_count(x):
    """D(x) by its definition: the points (a, b), a, b >= 1, ab <= x, column by column."""
    return sum(x // a for a in range(1, x + 1))


@pytest.fixture
def spread(spread_from):
    spread_from(10**15)


@pytest.mark.parametrize("x", [0, 1, 2, 3, 4, 5, 8, 9, 10, 99, 100, 1000, 4096, 9999])
def test_small_counts_against_the_definition(x):
    assert lattice_counter.count_hyperbola(x) == plain_count(x)


@settings(max_examples=60, deadline=None)
@given(st.integers(min_value=0, max_value=10**10))
def test_counts_against_the_sum_of_the_first_columns(x):
    s = isqrt(x)
    assert lattice_counter.count_hyperbola(x) == 2 * plain_columns(x, 1, s + 1) - s * s


def test_a057494(spread):
    # From 10^16 on the counts are spread over their plans, on two threads.
    assert [lattice_counter.count_hyperbola(10**n, jobs=2) for n in range(20)] == A057494
    assert lattice_counter.count_hyperbola(10**19, jobs=2, shifted=True) == A057494[19]


@pytest.mark.parametrize(
    "x, k_begin, k_end",
    [
        (10**12, 1, 1001),
        (10**12, 999_000, 1_000_001),  # the last column is s = 10^6
        (10**12, 999_000, 5_000_000),  # columns past s hold none
        (10**12, 0, 3),  # nor does column 0
        (10**12, 500, 500),
        (10**12, 700, 600),
        (2**64 + 3, 4_000_000_000, 4_000_001_000),
        (2**130 + 5, 2**60, 2**60 + 2000),
        (2**256 - 1, 2**127, 2**127 + 500),
        (2**256 - 1, 2**128 - 300, 2**128 + 5),
    ],
)
def test_column_slices_against_a_plain_sum(x, k_begin, k_end):
    want = plain_columns(x, k_begin, k_end)
    assert lattice_counter.count_hyperbola_columns(x, k_begin, k_end) == want
    assert _core.count_hyperbola_columns_reference(x, k_begin, k_end) == want


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: lattice_counter.count_hyperbola(True), TypeError, "not bool"),
        (lambda: lattice_counter.count_hyperbola(10.0), TypeError, "not float"),
        (lambda: lattice_counter.count_hyperbola("10"), TypeError, "not str"),
        (lambda: lattice_counter.count_hyperbola(-1), ValueError, "negative"),
        (lambda: lattice_counter.count_hyperbola(2**256), ValueError, "2\\*\\*256 or larger"),
        (lambda: lattice_counter.count_hyperbola(10, jobs=0), ValueError, "jobs >= 1"),
        (lambda: lattice_counter.count_hyperbola(10, jobs=True), TypeError, "jobs"),
        (lambda: lattice_counter.count_hyperbola(10, executor=4), TypeError, "Executor"),
        (lambda: lattice_counter.count_hyperbola(10, shifted=1), TypeError, "shifted"),
        (lambda: lattice_counter.count_hyperbola_columns(10, False, 3), TypeError, "k_begin"),
        (lambda: lattice_counter.count_hyperbola_columns(10, 1, -3), ValueError, "k_end"),
        (lambda: lattice_counter.count_table([10], hyperbola=1), TypeError, "hyperbola"),
        (lambda: lattice_counter.count_table([10, True], hyperbola=True), TypeError,
         "bounds\\[1\\]"),
        (lambda: lattice_counter.count_table([10], hyperbola=True, disc=True), ValueError,
         "alone"),
        (lambda: lattice_counter.count_table([10], hyperbola=True, method="divisors"),
         ValueError, "alone"),
    ],
)
def test_arguments_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()


def check_plans(x):
    """Both plans of x tile the columns 1 .. s in order, and share no slice."""
    s = isqrt(x)
    plans = [_hyperbola_plan.slices(x, shifted=shifted) for shifted in (False, True)]
    for plan in plans:
        assert plan[0][0] == 1 and plan[-1][1] == s + 1
        assert all(a < b == c for (a, b), (c, _) in zip(plan, plan[1:]))
        assert all(a < b for a, b in plan)
        assert len(plan) <= _hyperbola_plan.MAX_SLICES + 1
    if s > 1:  # one column has one slice in any plan
        assert not set(plans[0]) & set(plans[1])


# The plans of a million slices take a second each to make and compare.
# 3600 and 2704: a hull part of one and of two columns, which no cut can split.
@pytest.mark.parametrize("x", [1, 3, 2704, 3600, 10**15, X, 10**24] + [
    pytest.param(x, marks=pytest.mark.slow) for x in (2**128 + 1, 10**37, 2**256 - 1)])
def test_both_plans_tile_the_columns_and_share_no_slice(x):
    check_plans(x)


@settings(max_examples=40, deadline=None)
@given(st.integers(min_value=1, max_value=10**26))
def test_every_plan_tiles_its_columns(x):
    check_plans(x)


def test_the_slices_of_a_plan_make_the_count():
    x = 10**18 + 1
    want = _core.count_hyperbola(x)
    for shifted in (False, True):
        total = sum(_core.count_hyperbola_columns(x, a, b)
                    for a, b in _hyperbola_plan.slices(x, shifted=shifted))
        assert _hyperbola_plan.whole_count(x, total) == want


@pytest.fixture
def counted(monkeypatch):
    """The slices counted to their end, not taken from a checkpoint."""
    seen = []
    real = _spread.count_hyperbola_slice

    def counting(x, k_begin, k_end):
        result = real(x, k_begin, k_end)
        seen.append((k_begin, k_end))
        return result

    monkeypatch.setattr(_spread, "count_hyperbola_slice", counting)
    return seen


def test_checkpoint_interrupted_and_resumed(spread, tmp_path, counted):
    path = tmp_path / "d.checkpoint"
    want = _core.count_hyperbola(X)

    def interrupt(done, total):
        if done == 3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        lattice_counter.count_hyperbola(X, jobs=3, checkpoint=path, progress=interrupt)
    lines = path.read_text().splitlines()
    assert lines[0].endswith(f"n={X} plan={_hyperbola_plan.PLAN_VERSION} method=hyperbola")
    assert len(lines) - 1 == len(counted) >= 3
    counted.clear()
    assert lattice_counter.count_hyperbola(X, jobs=3, checkpoint=path) == want
    plan = _hyperbola_plan.slices(X)
    assert len(counted) == len(plan) - (len(lines) - 1)
    assert path.read_text().splitlines()[-1].startswith(f"result 0 {want} ")
    # The second plan in the same file confirms it.
    assert lattice_counter.count_hyperbola(X, jobs=3, checkpoint=path, shifted=True) == want
    verified = lattice_counter.verify(path, sample=5, seed=1)
    assert (verified.method, verified.count, verified.recounted) == ("hyperbola", want, 5)
    assert f"D({X}) = {want}: plans 0 and 1 agree" in str(verified)
    assert "by the reference walk" in str(verified)


@pytest.fixture
def certificates(spread, tmp_path):
    """A finished checkpoint of the hyperbola's and one of the circle's, of X."""
    hyperbola, circle = tmp_path / "d.checkpoint", tmp_path / "q.checkpoint"
    lattice_counter.count_hyperbola(X, jobs=2, checkpoint=hyperbola)
    lattice_counter.count(X, jobs=2, checkpoint=circle)
    return hyperbola, circle


def test_a_checkpoint_is_never_taken_for_the_other_count(certificates):
    hyperbola, circle = certificates
    with pytest.raises(ValueError, match="another method \\(hull, not hyperbola\\)"):
        lattice_counter.count_hyperbola(X, checkpoint=circle)
    with pytest.raises(ValueError, match="another method \\(hyperbola, not hull\\)"):
        lattice_counter.count(X, checkpoint=hyperbola)
    assert str(lattice_counter.verify(hyperbola, sample=0)).split(": ")[1].startswith("D(")
    assert str(lattice_counter.verify(circle, sample=0)).split(": ")[1].startswith("Q(")


def test_a_packed_certificate_keeps_the_few_digits_past_its_approximation(certificates, tmp_path):
    hyperbola, _ = certificates
    packed = tmp_path / "d.txt.xz"
    _certificate.pack(hyperbola, packed)
    verified = lattice_counter.verify(packed, sample=3, seed=4)
    assert (verified.count, verified.ends_from_plan, verified.recounted) == (
        _core.count_hyperbola(X), True, 3)
    slices = lzma.open(packed).read().decode().splitlines()[1:-1]
    # All but the first slice, whose columns from 1 on the midpoints' rule
    # meets worst, lie within some sqrt(width) of the approximation.
    assert all(len(line) < 10 for line in slices[1:]), slices


def test_a_header_changed_to_name_the_other_count_is_refused(certificates):
    # The header of a plain checkpoint carries no CRC: the slices' columns
    # and counts, and the result's range, tell the two counts apart.
    hyperbola, circle = certificates
    text = hyperbola.read_text()
    hyperbola.write_text(text.replace(" method=hyperbola", "", 1))
    with pytest.raises(lattice_counter.CertificateError):
        lattice_counter.verify(hyperbola, sample=0)
    text = circle.read_text()
    first, rest = text.split("\n", 1)
    circle.write_text(f"{first} method=hyperbola\n{rest}")
    with pytest.raises(lattice_counter.CertificateError):
        lattice_counter.verify(circle, sample=0)


def test_a_doctored_certificate_is_caught(certificates):
    hyperbola, _ = certificates
    lines = hyperbola.read_text().splitlines(keepends=True)
    # The last slice's columns, whose sums are nearly alike, in whatever
    # order the threads wrote the lines.
    place = max(range(1, len(lines) - 1), key=lambda number: int(lines[number].split(" ")[1]))
    plan, a, b, counted, _ = lines[place].split(" ")
    cases = [
        # A slice one point more, with its CRC made to match: the total.
        (place, _line(X, f"{plan} {a} {b} {int(counted) + 1}"), "the total of plan 0 is wrong"),
        # A slice more than its columns can hold.
        (place, _line(X, f"{plan} {a} {b} {int(counted) * 2}"), "cannot hold"),
        # A result far from x (ln x + 2 gamma - 1), with its CRC.
        (-1, _line(X, f"result 0 {X * X}"), "that no n ="),
    ]
    for place, line, message in cases:
        changed = list(lines)
        changed[place] = line
        hyperbola.write_text("".join(changed))
        with pytest.raises(lattice_counter.CertificateError, match=message):
            lattice_counter.verify(hyperbola, sample=0)


def test_table_of_the_hyperbola_on_two_plans(spread, tmp_path):
    bounds = [X, 10, 10**15, X]
    seen = []
    # On an executor of someone else's, as a cluster's would be.
    with concurrent.futures.ThreadPoolExecutor(3) as threads:
        got = lattice_counter.count_table(bounds, hyperbola=True, executor=threads,
                                          double_check=True, checkpoint=tmp_path,
                                          counted=lambda *entry: seen.append(entry))
    want = [_core.count_hyperbola(x) for x in bounds]
    assert got == want
    assert seen == [(place, x, count) for place, (x, count) in enumerate(zip(bounds, want))]
    # Every bound keeps its slices, those below 10**17 too.
    assert sorted(os.listdir(tmp_path)) == sorted(f"{x}-hyperbola.checkpoint" for x in set(bounds))


# gamma to 100 places (OEIS A001620), for the error term's own check.
GAMMA = decimal.Decimal(
    "0.5772156649015328606065120900824024310421593359399235988057672348848677267776646709369470632917467495"
)


def reference_error_term(x, count, places):
    """Delta(x) and Delta(x) / x^(1/4) rounded half away from zero to four
    decimals, by the decimal module's ln and powers at places digits."""
    with decimal.localcontext() as context:
        context.prec = places
        big = decimal.Decimal(x)
        delta = count - big * (big.ln() + 2 * GAMMA - 1) - decimal.Decimal("0.25")
        ratio = delta / big.sqrt().sqrt()
        four = decimal.Decimal("0.0001")
        return tuple(str(v.quantize(four, rounding=decimal.ROUND_HALF_UP)) for v in (delta, ratio))


@pytest.mark.parametrize(
    "x, count", [(1, 1), (2, 3), (10, 27), (10**12, A057494[12]), (10**19, A057494[19])]
)
def test_error_term_of_known_counts(x, count):
    assert _hyperbola_error.error_term(x, count) == reference_error_term(x, count, 90)


@settings(max_examples=200, deadline=None)
@given(st.integers(min_value=1, max_value=2**256 - 1), st.integers(-10**40, 10**40))
def test_error_term_rounds_exactly(x, offset):
    # Any count near D(x) will do: the rounding is what is checked. The
    # reference is taken at two precisions, both far past the 4 decimals.
    smooth = int(ln_fixed(x, 300) * x >> 300) + x * (2 * gamma_fixed(300) >> 300)
    count = max(0, smooth + offset % (isqrt(x) + 2))
    want = reference_error_term(x, count, 120)
    assert want == reference_error_term(x, count, 140)
    assert _hyperbola_error.error_term(x, count) == want


@pytest.mark.parametrize("x, count", [(10**30, 10**30 * 69), (2**200 + 1, 3), (7, 16)])
def test_error_term_narrows_an_interval_too_wide_to_decide(x, count, monkeypatch):
    # From a few bits, far too few for four decimals, the interval is
    # narrowed until both ends round alike, to the right figures.
    widths = []
    real = _hyperbola_error.interval

    def recorded(*arguments):
        widths.append(arguments[2])
        return real(*arguments)

    monkeypatch.setattr(_hyperbola_error, "_START_BITS", 2 - x.bit_length())
    monkeypatch.setattr(_hyperbola_error, "interval", recorded)
    assert _hyperbola_error.error_term(x, count) == reference_error_term(x, count, 120)
    assert len(widths) > 3


def run(argv, capsys):
    """The command in this process: its status, stdout and stderr."""
    try:
        status = _command.main(argv)
    except SystemExit as end:  # argparse's errors end so
        status = end.code
    out, err = capsys.readouterr()
    return status, out, err


@pytest.mark.parametrize(
    "argv, message",
    [
        (["--hyperbola", "10", "--disc"], "--hyperbola takes no --disc"),
        (["--hyperbola", "10", "--closed"], "--hyperbola takes no --closed"),
        (["--hyperbola", "10", "--method", "divisors"], "takes no --method"),
        (["--hyperbola", "10", "--method", "hull"], "takes no --method"),
        (["--hyperbola", "--scan", "100", "--error-term"], "--scan takes no --error-term"),
        (["--hyperbola", "--verify", "file"], "--hyperbola takes no --verify"),
        (["--hyperbola", "2^256"], "2\\*\\*256 or larger"),
        (["--hyperbola", "-5"], "negative"),
        (["--hyperbola", "10", "ten"], "unexpected"),
        (["--hyperbola"], "required: N"),
        (["--hyperbola", "10", "-j", "0"], "jobs"),
        (["--hyperbola", "10", "--estimate", "--checkpoint", "f"], "no --checkpoint"),
        (["10", "--error-term"], "--error-term goes with --disc"),
    ],
)
def test_command_refuses_in_one_line(argv, message, capsys, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    status, out, err = run(argv, capsys)
    assert (status, out, err.count("\n")) == (2, "", 1)
    assert re.search(message, err)
    assert os.listdir(tmp_path) == []  # nothing counted, no checkpoint begun


def test_command_table_with_the_error_term(spread, capsys, tmp_path):
    argv = ["--hyperbola", "1", "10", "1e12", str(X), "--error-term", "--double-check", "-j", "2",
            "--checkpoint", str(tmp_path)]
    status, out, err = run(argv, capsys)
    lines = [f"{x} {c} {' '.join(_hyperbola_error.error_term(x, c))}"
             for x, c in [(1, 1), (10, 27), (10**12, A057494[12]), (X, _core.count_hyperbola(X))]]
    assert (status, out, err) == (0, "\n".join(lines) + "\n", "")
    assert lines[1] == "10 27 2.1798 1.2258"
    # The one certificate is checked by the reference walk, and says so.
    status, out, err = run(["--verify", str(tmp_path / f"{X}-hyperbola.checkpoint"),
                            "--sample", "3", "--seed", "2"], capsys)
    assert (status, err) == (0, "")
    assert f": D({X}) = " in out and "3 chosen at random (seed 2)" in out


def test_command_count_and_estimate(spread, capsys):
    status, out, err = run(["--hyperbola", str(X), "-j", "2", "--time"], capsys)
    assert (status, out) == (0, f"{_core.count_hyperbola(X)}\n")
    assert err.startswith("time: ")
    status, out, err = run(["--hyperbola", "10^20", "--estimate", "-j", "2"], capsys)
    assert (status, err) == (0, "")
    assert out.startswith("D(10^20) by the hull under the hyperbola: 1 plan of ")
