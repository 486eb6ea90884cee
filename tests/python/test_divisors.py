"""The count by divisors: its terms against a sum written here, its plan, and
count(method="divisors") with every option against the hull walk. Spread
counts start at 10**9 here and slices are small, so that plans of hundreds
of slices take milliseconds."""

import concurrent.futures
import subprocess
import sys
import threading
import zlib
from math import isqrt

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import lattice_counter
from lattice_counter import _core, _divisor_plan, _spread
from children import run_command as command

N = 10**14 + 7
WIDE = 2**66 + 12345  # past 64 bits, where the terms' sum passes 2**64


def terms(n, k_begin, k_end):
    """T(n, k_begin, k_end) as it is defined, one term at a time."""
    if n == 0:
        return 0
    m = n - 1
    total = 0
    for k in range(max(k_begin, 1), min(k_end, isqrt(m) + 1)):
        q = m // k
        total += (0, 1, 0, -1)[k % 4] * q + (q % 4 in (1, 2))
    return total % 2**128


@pytest.fixture
def small_slices(spread_from, monkeypatch):
    spread_from(10**9)
    monkeypatch.setattr(_divisor_plan, "MIN_SLICE_VERTICES", 2**6)


@settings(max_examples=200, deadline=None)
@given(
    n=st.integers(0, 2**128 - 1),
    k_begin=st.integers(0, 2**64 + 2),
    width=st.integers(-3, 2000),
)
def test_terms_match_the_sum(n, k_begin, width):
    s = isqrt(n - 1) if n else 0
    # Half the slices near s, where the terms end, the rest anywhere.
    if k_begin % 2 and s > 2000:
        k_begin = s - k_begin % 2000
    k_end = max(0, k_begin + width)
    assert lattice_counter.count_divisor_terms(n, k_begin, k_end) == terms(n, k_begin, k_end)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((-1, 0, 1), ValueError, "n is negative"),
        ((2**128, 0, 1), ValueError, "n is 2\\*\\*128 or larger"),
        ((10, 2**128, 1), ValueError, "k_begin is 2\\*\\*128 or larger"),
        ((10, 0, 1.5), TypeError, "not float"),
    ],
)
def test_terms_errors_name_the_argument(arguments, error, message):
    with pytest.raises(error, match=message):
        lattice_counter.count_divisor_terms(*arguments)


@pytest.mark.parametrize("n", [0, 1, 2, 10, 10**6 + 3, 10**12 + 1])
def test_one_call_matches_the_hull(n):
    assert _core.count_by_divisors(n) == _core.count(n)


@pytest.mark.slow
def test_one_call_past_64_bits():
    assert _core.count_by_divisors(WIDE) == _core.count(WIDE)


@pytest.mark.parametrize("n", [1, 2, 5, 26, 10**6 + 3, N, WIDE, 10**30, 2**128 - 1])
@pytest.mark.parametrize("shifted", [False, True])
def test_plan_tiles_every_term_once(n, shifted):
    plan = _divisor_plan.slices(n, shifted=shifted)
    if n == 1:
        assert plan == []  # s = 0: no terms
        return
    assert plan[0][0] == 1 and plan[-1][1] == isqrt(n - 1) + 1
    assert all(begin < end for begin, end in plan)
    assert all(a[1] == b[0] for a, b in zip(plan, plan[1:]))


@pytest.mark.parametrize("n", [10**6 + 3, 10**22, 10**33])
def test_plans_share_no_slice(n):
    assert not set(_divisor_plan.slices(n)) & set(_divisor_plan.slices(n, shifted=True))


def test_plan_of_about_equal_work():
    # Along the hulls each slice is the same ratio k_end / k_begin, to a part
    # in a million; one by one, the same width (but for the last one, which
    # ends where the hulls start).
    n = 10**30
    start = _divisor_plan.hull_from(n)
    plan = _divisor_plan.slices(n)[:-1]  # the last one ends at s + 1
    ratios = [end / begin for begin, end in plan if begin >= start]
    widths = {end - begin for begin, end in plan if end < start}
    assert len(ratios) > 1000 and max(ratios) / min(ratios) < 1 + 1e-6
    assert max(widths) - min(widths) <= 1


def test_plan_depends_on_n_alone():
    code = "from lattice_counter import _divisor_plan; print(_divisor_plan.slices(10**33 + 1)[::97])"
    other = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert other.stdout == f"{_divisor_plan.slices(10**33 + 1)[::97]}\n"


@pytest.mark.parametrize("n", [1, 2, 5, 26, 10**6 + 3, N, pytest.param(WIDE, marks=pytest.mark.slow)])
def test_whole_count_from_the_slices(n):
    total = sum(lattice_counter.count_divisor_terms(n, a, b) for a, b in _divisor_plan.slices(n))
    assert _divisor_plan.whole_count(n, total) == _core.count(n)


@pytest.mark.parametrize(
    "keywords",
    [{}, {"jobs": 3}, {"jobs": 2, "shifted": True}, {"progress": lambda done, total: None}],
)
def test_count_by_divisors_matches_the_hull(small_slices, keywords):
    assert len(_divisor_plan.slices(N)) >= 100
    assert lattice_counter.count(N, method="divisors", **keywords) == _core.count(N)


def test_count_by_divisors_on_any_executor(small_slices):
    with concurrent.futures.ProcessPoolExecutor(2) as processes:
        assert lattice_counter.count(N, method="divisors", executor=processes) == _core.count(N)


def test_divisors_name_their_bound():
    # The divisor sum counts below 2**128 only; the hull walk goes on to 2**256.
    for n in (2**128, 10**39, 2**256 - 1):
        with pytest.raises(ValueError, match='method="divisors" for 0 <= n < 2\\*\\*128'):
            lattice_counter.count(n, method="divisors")
    with pytest.raises(ValueError, match="n is 2\\*\\*128 or larger"):
        _core.count_by_divisors(2**128)


@pytest.mark.parametrize("method", ["rows", "Hull", None, 1])
def test_other_methods_are_refused(method):
    with pytest.raises(ValueError, match="method='hull', 'divisors'"):
        lattice_counter.count(10, method=method)


def test_interrupt_cancels_the_rest(small_slices, monkeypatch):
    started = []
    lock = threading.Lock()
    real = _spread.count_divisor_slice

    def counting(n, k_begin, k_end):
        with lock:
            started.append(k_begin)
        return real(n, k_begin, k_end)

    def interrupt(done, total):
        if done == 3:
            raise KeyboardInterrupt

    monkeypatch.setattr(_spread, "count_divisor_slice", counting)
    with pytest.raises(KeyboardInterrupt):
        lattice_counter.count(N, method="divisors", jobs=2, progress=interrupt)
    assert len(started) < 0.5 * len(_divisor_plan.slices(N))


def test_checkpoint_resumes_and_keeps_to_its_method(small_slices, tmp_path, monkeypatch):
    path = tmp_path / "count.checkpoint"
    want = _core.count(N)
    assert lattice_counter.count(N, method="divisors", jobs=2, checkpoint=path) == want
    kept = path.read_text().splitlines(keepends=True)
    assert kept[0] == f"lattice_counter checkpoint 1 n={N} plan=1 method=divisors\n"
    assert len(kept) == 1 + len(_divisor_plan.slices(N)) + 1
    assert kept[-1].startswith(f"result 0 {want} ")
    # With lines lost, only those are counted again.
    counted = []
    real = _spread.count_divisor_slice
    monkeypatch.setattr(
        _spread, "count_divisor_slice", lambda *key: counted.append(key) or real(*key)
    )
    path.write_text("".join(kept[:1] + kept[4:]))
    assert lattice_counter.count(N, method="divisors", checkpoint=path) == want
    assert len(counted) == 3
    # The shifted plan shares the file; the hull walk's count refuses it.
    assert lattice_counter.count(N, method="divisors", checkpoint=path, shifted=True) == want
    with pytest.raises(ValueError, match="another method \\(divisors, not hull\\)"):
        lattice_counter.count(N, checkpoint=path)


def test_hull_checkpoint_is_as_it_was_and_refused_by_divisors(small_slices, tmp_path):
    path = tmp_path / "count.checkpoint"
    lattice_counter.count(N, checkpoint=path)
    assert path.read_text().splitlines()[0] == f"lattice_counter checkpoint 1 n={N} plan=1"
    with pytest.raises(ValueError, match="another method \\(hull, not divisors\\)"):
        lattice_counter.count(N, method="divisors", checkpoint=path)


@pytest.mark.parametrize(
    "arguments",
    [["1e18", "--method", "divisors", "-j", "2"], ["1e18", "--method=divisors", "--double-check"]],
)
def test_command_counts_by_divisors(arguments):
    done = command(*arguments)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"{_core.count(10**18)}\n", "")


@pytest.mark.parametrize(
    "arguments", [["10", "--method", "rows"], ["--verify", "some.checkpoint", "--method", "hull"]]
)
def test_command_refuses_another_method(arguments):
    done = command(*arguments)
    assert done.returncode == 2 and done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and "--method" in done.stderr


def test_command_refuses_the_other_methods_checkpoint(tmp_path):
    path = tmp_path / "hull.checkpoint"
    assert command("1e18", "-j", "2", "--checkpoint", str(path)).returncode == 0
    done = command("1e18", "-j", "2", "--method", "divisors", "--checkpoint", str(path))
    assert done.returncode == 1 and done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and "another method" in done.stderr


def test_certificate_of_a_count_by_divisors(small_slices, tmp_path):
    # Both plans, their results, and every slice counted again by divisors;
    # then one slice's count changed, with its CRC made to match.
    path = tmp_path / "count.checkpoint"
    want = _core.count(N)
    lattice_counter.count(N, method="divisors", jobs=2, checkpoint=path)
    lattice_counter.count(N, method="divisors", jobs=2, checkpoint=path, shifted=True)
    verified = lattice_counter.verify(path, sample=None, jobs=2)
    assert (verified.method, verified.result) == ("divisors", want)
    assert verified.extent == (1, isqrt(N - 1) + 1)
    kept = path.read_text().splitlines(keepends=True)
    plan, begin, end, counted, _ = kept[5].split(" ")
    body = f"{plan} {begin} {end} {int(counted) + 1}"
    crc = format(zlib.crc32(f"{N} {body}".encode("ascii")), "08x")
    path.write_text("".join(kept[:5] + [f"{body} {crc}\n"] + kept[6:]))
    with pytest.raises(lattice_counter.CertificateError):
        lattice_counter.verify(path, sample=None)
