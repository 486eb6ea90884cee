"""Certificates: the result line that ends a finished checkpoint, and the
check of a certificate, in the package and the command, against files
damaged by accident and changed on purpose."""

import concurrent.futures
import contextlib
import dataclasses
import gzip
import lzma
import os
import pathlib
import random
import re
import socket
import subprocess
import sys
import zlib

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import lattice_counter
from lattice_counter import _certificate, _core, _divisor_plan, _plan, _spread
from lattice_counter import CertificateError, NotACertificate
from children import run_command as run

N = 3 * 2**70 + 1  # about 100 slices a plan, counted in milliseconds
WANT = _core.count(N)


def crc(body, n=N):
    return format(zlib.crc32(f"{n} {body}".encode("ascii")), "08x")


def line(*fields, n=N):
    body = " ".join(str(field) for field in fields)
    return f"{body} {crc(body, n)}\n"


def lines(path):
    return path.read_text().splitlines(keepends=True)


def fields(text):
    """A slice line's plan, columns and count, as numbers."""
    return [int(field) for field in text.split(" ")[:4]]


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """The certificate of N counted with both plans, as --double-check leaves
    it: made once, since each line is synced to the disk."""
    path = tmp_path_factory.mktemp("made") / "certificate.txt"
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(_spread, "SPREAD_FROM", 2**64)
        assert lattice_counter.count(N, jobs=3, checkpoint=path) == WANT
        assert lattice_counter.count(N, jobs=3, checkpoint=path, shifted=True) == WANT
    return path.read_bytes()


@pytest.fixture
def certificate(made, tmp_path):
    """A copy of it to change."""
    path = tmp_path / "certificate.txt"
    path.write_bytes(made)
    return path


@pytest.fixture
def one_plan(certificate):
    """The certificate of N with the plain plan alone."""
    kept = lines(certificate)
    certificate.write_text("".join(without(without(kept, "1 "), "result 1 ")))
    return certificate


@pytest.fixture
def recounted(monkeypatch):
    """The slices that the check counts again, by the reference walk (the
    fast walk's are in recounted.fast)."""
    seen = Recorded()

    def recording(into, real):
        def count(n, a_begin, a_end):
            into.append((a_begin, a_end))
            return real(n, a_begin, a_end)

        return count

    monkeypatch.setitem(
        _certificate.METHODS,
        "hull",
        dataclasses.replace(
            _certificate.HULL,
            reference_slice=recording(seen, _certificate.HULL.reference_slice),
            count_slice=recording(seen.fast, _certificate.HULL.count_slice),
        ),
    )
    monkeypatch.setattr(_certificate, "HULL", _certificate.METHODS["hull"])
    return seen


class Recorded(list):
    def __init__(self):
        super().__init__()
        self.fast = []


def test_finished_count_ends_with_its_result(spread_from, certificate):
    kept = lines(certificate)
    plain, shifted = len(_plan.slices(N)), len(_plan.slices(N, shifted=True))
    # Each plan's result after its slices, the file ending with the count.
    assert kept[1 + plain] == line("result", 0, WANT)
    assert kept[-1] == line("result", 1, WANT)
    assert len(kept) == 1 + plain + 1 + shifted + 1
    # Counted again, it counts nothing and adds nothing.
    assert lattice_counter.count(N, checkpoint=certificate, shifted=True) == WANT
    assert lattice_counter.count(N, checkpoint=certificate) == WANT
    assert lines(certificate) == kept


@pytest.mark.parametrize("plans", [[False], [False, True]], ids=["one plan", "both plans"])
def test_checkpoint_without_result_gains_it_without_counting(
    spread_from, certificate, monkeypatch, plans
):
    # A checkpoint with every slice and no result line, as counts written
    # before result lines leave it: its lines are kept byte for byte.
    kept = without(lines(certificate), "result ")
    if plans == [False]:
        kept = without(kept, "1 ")
    before = "".join(kept)
    certificate.write_text(before)
    monkeypatch.setattr(_spread, "count_slice", lambda *slice: pytest.fail("counted again"))
    for shifted in plans:
        assert lattice_counter.count(N, checkpoint=certificate, shifted=shifted) == WANT
    added = "".join(line("result", plan, WANT) for plan in range(len(plans)))
    assert certificate.read_text() == before + added
    assert lattice_counter.verify(certificate).slices.keys() == set(range(len(plans)))


def test_result_that_its_slices_do_not_make_is_refused(spread_from, tmp_path):
    path = tmp_path / "count.txt"
    lattice_counter.count(N, checkpoint=path)
    text = "".join(lines(path)[:-1]) + line("result", 0, WANT + 1)  # its CRC right
    path.write_text(text)
    with pytest.raises(ValueError, match=f"states {WANT + 1} as the count of plan 0"):
        lattice_counter.count(N, checkpoint=path)
    assert path.read_text() == text


def test_answer_kept_where_stdout_cannot_take_it(tmp_path):
    path = tmp_path / "q22.txt"
    with open("/dev/full", "w") as full:
        subprocess.run(
            [sys.executable, "-m", "lattice_counter", "1e22", "-j", "2", "--checkpoint", str(path)],
            stdout=full,
            stderr=subprocess.DEVNULL,
            timeout=120,
        )
    assert lines(path)[-1] == line("result", 0, lattice_counter.count(10**22), n=10**22)


def xz(path):
    packed = path.with_name(path.name + ".xz")
    packed.write_bytes(lzma.compress(path.read_bytes()))
    return packed


def gz(path):
    packed = path.with_name(path.name + ".gz")
    packed.write_bytes(gzip.compress(path.read_bytes()))
    return packed


@pytest.mark.parametrize("pack", [lambda path: path, xz, gz], ids=["plain", "xz", "gzip"])
def test_verify_reads_plain_and_compressed(certificate, pack, recounted):
    path = pack(certificate)
    verified = lattice_counter.verify(path, jobs=2)
    assert verified.result == WANT
    assert verified.slices == {0: len(_plan.slices(N)), 1: len(_plan.slices(N, shifted=True))}
    assert verified.extent == (0, _plan.diagonal_column(N) + 1)
    assert verified.recounted == len(set(recounted)) == len(recounted) == 64
    assert recounted.fast == []  # the reference walk, not the code that counted
    said = str(verified)
    assert "\n" not in said
    assert said.startswith(f"{path}: Q({N}) = {WANT}: plans 0 and 1 agree")
    assert f"(seed {verified.seed})" in said


def test_same_seed_same_slices(one_plan, recounted):
    first = lattice_counter.verify(one_plan, sample=5)
    chosen = sorted(recounted)
    recounted.clear()
    assert lattice_counter.verify(one_plan, sample=5, seed=first.seed).seed == first.seed
    assert sorted(recounted) == chosen and len(set(chosen)) == 5
    recounted.clear()
    lattice_counter.verify(one_plan, sample=5, seed=first.seed + 1)
    assert sorted(recounted) != chosen  # one in about 10^7 would be the same


@pytest.mark.parametrize("sample", [None, 10**6])
def test_every_slice_recounted(one_plan, recounted, sample):
    verified = lattice_counter.verify(one_plan, sample=sample)
    assert sorted(recounted) == _plan.slices(N)
    assert verified.seed is None
    assert "every one recounted" in str(verified)


def forge_slice(kept, number, change, fix_crc=True):
    """Line number (1 = the header) with its count changed by change."""
    plan, a, b, counted = fields(kept[number - 1])
    changed = line(plan, a, b, counted + change)
    if not fix_crc:
        changed = changed[:-10] + kept[number - 1][-10:]
    return kept[: number - 1] + [changed] + kept[number:]


def forge_result(kept, plan, change):
    prefix = f"result {plan} "
    return [
        line("result", plan, int(text.split(" ")[2]) + change) if text.startswith(prefix) else text
        for text in kept
    ]


def merge(kept, number):
    """Lines number and the one with the following columns as one slice (the
    lines come in the order the slices ended, so line number must not be a
    plan's last slice)."""
    plan, a, b, counted = fields(kept[number - 1])
    after = next(i for i, text in enumerate(kept) if text.startswith(f"{plan} {b} "))
    _, _, c, more = fields(kept[after])
    merged = line(plan, a, c, counted + more)
    return [merged if i == number - 1 else text for i, text in enumerate(kept) if i != after]


def without(kept, start):
    return [text for text in kept if not text.startswith(start)]


def reaching_past(kept):
    last = max((text for text in kept if text.startswith("0 ")), key=lambda text: fields(text)[1])
    plan, a, b, counted = fields(last)
    return [line(plan, a, b + 1, counted + 1) if text == last else text for text in kept]


def reformat(text, field, prefix):
    """A slice line with a field written with a prefix, its CRC made to match."""
    numbers = text.split(" ")[:4]
    numbers[field] = prefix + numbers[field]
    return line(*numbers)


def one_plan_twice(kept):
    """Plan 1 replaced by plan 0's slices and result, relabelled."""
    plain = [text for text in kept[1:] if text.startswith(("0 ", "result 0 "))]
    copied = [line(*text.split(" ")[:-1]).replace("0 ", "1 ", 1) for text in plain]
    copied = [line(*text.split(" ")[:-1]) for text in copied]
    return kept[:1] + plain + copied


HEADER = f"lattice_counter checkpoint 1 n={N} plan=1\n"


@pytest.mark.parametrize(
    "rewrite, error, message",
    [
        # Damaged by accident: the CRC catches it.
        (
            lambda kept: forge_slice(kept, 3, 1, fix_crc=False),
            CertificateError,
            "line 3 is damaged",
        ),
        (lambda kept: kept[:4] + ["0 12 34\n"] + kept[4:], CertificateError, "line 5 is damaged"),
        (lambda kept: kept[:-1] + [kept[-1][:-1]], CertificateError, r"line \d+ is cut short"),
        # A slice's count changed and its CRC made to match: the total.
        (lambda kept: forge_slice(kept, 3, 1), CertificateError, "total of plan 0 is wrong: line"),
        (lambda kept: forge_result(kept, 1, -1), CertificateError, "total of plan 1 is wrong"),
        # The total changed to match too (a point more in the columns is two
        # in the quadrant, mirrored at the diagonal): the other plan.
        (
            lambda kept: forge_result(forge_slice(kept, 3, 1), 0, 2),
            CertificateError,
            rf"plans disagree on the total: plan 0 {WANT + 2} \(line \d+\), plan 1 {WANT}",
        ),
        # Slices that do not tile the columns.
        (
            lambda kept: kept[:2] + kept[3:],
            CertificateError,
            r"plan 0: no slice holds the columns \[\d+, \d+\)",
        ),
        (
            lambda kept: kept[:3] + [kept[2]] + kept[3:],
            CertificateError,
            "line 4, .* overlaps the one on line 3",
        ),
        (reaching_past, CertificateError, r"plan 0: the slice on line \d+ reaches past the"),
        (
            lambda kept: kept + [line(1, 0, 0, 0)],
            CertificateError,
            r"plan 1: the slice on line \d+, \[0, 0\), is empty",
        ),
        (
            lambda kept: without(kept, "1 "),
            CertificateError,
            r"plan 1: no slice holds the columns \[0, \d+\)",
        ),
        (
            lambda kept: kept + [kept[-1]],
            CertificateError,
            r"states the result of plan 1 again \(line \d+\)",
        ),
        # No certificate at all.
        (lambda kept: without(kept, "result 1 "), NotACertificate, "plan 1 has no result line"),
        (lambda kept: without(kept, "result "), NotACertificate, "plan 0 has no result line"),
        (lambda kept: kept[:1], NotACertificate, "no result line"),
        (
            lambda kept: [HEADER.replace(" 1 n=", " 2 n=")] + kept[1:],
            NotACertificate,
            "another format",
        ),
        (
            lambda kept: [HEADER.replace("plan=1", "plan=1 method=guess")] + kept[1:],
            NotACertificate,
            "method this version does not know, guess",
        ),
        (
            lambda kept: ["lattice_counter checkpoint 1 n=0 plan=1\n"],
            NotACertificate,
            "n = 0 is not a number >= 1",
        ),
        (
            lambda kept: [HEADER.replace(f"n={N}", f"n=0{N}")] + kept[1:],
            NotACertificate,
            f"n = 0{N} is not a number",
        ),
        (
            lambda kept: [HEADER.replace(f"n={N}", f"n={2**256}")] + kept[1:],
            NotACertificate,
            "past the counts of this version",
        ),
        (
            lambda kept: [HEADER.replace("plan=1", "plan=banana")] + kept[1:],
            NotACertificate,
            "plan=banana, a plan this version does not know",
        ),
        (
            lambda kept: [HEADER.replace("plan=1", "plan=2")] + kept[1:],
            NotACertificate,
            "plan=2, a plan this version does not know",
        ),
        (
            lambda kept: [HEADER.replace("plan=1", f"plan=1 n={N}")] + kept[1:],
            NotACertificate,
            "line 1 has n= twice",
        ),
        (
            lambda kept: [HEADER.replace("plan=1", "plan=1 colour=blue")] + kept[1:],
            NotACertificate,
            "line 1 has a field 'colour=blue'",
        ),
        # Numbers in their canonical form only, each line's fields its own.
        (
            lambda kept: kept[:2] + [reformat(kept[2], 1, "0")] + kept[3:],
            CertificateError,
            "line 3 is damaged [(]a field that is not a number in plain decimal",
        ),
        (
            lambda kept: kept[:2] + [reformat(kept[2], 3, "+")] + kept[3:],
            CertificateError,
            "line 3 is damaged",
        ),
        (
            lambda kept: kept + [line(2, 0, 1, 1)],
            CertificateError,
            r"line \d+ is of plan 2, not 0 or 1",
        ),
        (
            lambda kept: kept[:2] + ["9" * 2000 + "\n"] + kept[2:],
            CertificateError,
            "line 3 is too long [(]over 1024 characters[)]",
        ),
        (lambda kept: [HEADER[:-1] + " x" * 1000 + "\n"], NotACertificate, "first line is too long"),
        # Numbers out of their range, with every CRC and total made to match
        # (in both plans): a slice's count, below what its columns hold or
        # far past it, and a result that no n can have.
        (
            lambda kept: forge_result(forge_slice(kept, 3, 10**400), 0, 2 * 10**400),
            CertificateError,
            r"plan 0: the slice on line 3, columns \[\d+, \d+\), states \d+ points, which its "
            r"columns cannot hold \(between \d+ and \d+\)",
        ),
        (
            lambda kept: forge_slice(kept, 3, -fields(kept[2])[3] // 2),
            CertificateError,
            "plan 0: the slice on line 3, .* which its columns cannot hold",
        ),
        (
            lambda kept: forge_result(kept, 0, 10**30),
            CertificateError,
            rf"line \d+ states a count that no n = {N} can have, {WANT + 10**30}",
        ),
        # Both plans the same cut points: nothing confirmed.
        (one_plan_twice, CertificateError, "plans 0 and 1 are one plan twice"),
        (lambda kept: ["shopping list\n", "eggs\n"], NotACertificate, "its first line is not"),
        (lambda kept: [], NotACertificate, "empty"),
        (lambda kept: ["x" * 500], NotACertificate, "no first line"),
        (lambda kept: ["x" * 5000], NotACertificate, "first line is too long"),
    ],
)
def test_what_is_wrong_is_named(certificate, rewrite, error, message):
    certificate.write_text("".join(rewrite(lines(certificate))))
    with pytest.raises(error, match=message) as raised:
        lattice_counter.verify(certificate, sample=0)
    assert str(raised.value).startswith(f"{certificate}: ")
    assert "\n" not in str(raised.value)


@pytest.mark.parametrize("kind", ["FIFO", "directory", "device", "socket"])
def test_files_that_are_not_regular_are_refused_at_once(tmp_path, kind):
    # A FIFO with no writer would wait for ever, a device give bytes without
    # end: each is refused before anything is read, by verify() and the
    # command alike.
    path = tmp_path / "thing"
    with contextlib.ExitStack() as stack:
        if kind == "FIFO":
            os.mkfifo(path)
        elif kind == "directory":
            path.mkdir()
        elif kind == "device":
            path = pathlib.Path("/dev/zero")
        else:
            server = stack.enter_context(socket.socket(socket.AF_UNIX))
            server.bind(str(path))
        with pytest.raises(NotACertificate, match=f"not a regular file: an? {kind}"):
            lattice_counter.verify(path)
        done = run("--verify", str(path))
        assert (done.returncode, done.stdout) == (2, "")
        assert re.search(f"not a regular file: an? {kind}", done.stderr) and done.stderr.count("\n") == 1


@pytest.mark.parametrize(
    "after",
    [b"garbage", b"\0" * 8, "stream"],
    ids=["garbage", "padding", "a second stream"],
)
@pytest.mark.parametrize("pack", [xz, gz], ids=["xz", "gzip"])
def test_nothing_after_the_compressed_stream(certificate, pack, after):
    packed = pack(certificate)
    data = packed.read_bytes()
    packed.write_bytes(data + (data if after == "stream" else after))
    with pytest.raises(CertificateError, match="bytes after the end of the compressed stream"):
        lattice_counter.verify(packed, sample=0)


def test_damaged_compression_in_the_middle(certificate):
    packed = xz(certificate)
    data = bytearray(packed.read_bytes())
    data[len(data) // 2] ^= 0xFF
    packed.write_bytes(bytes(data))
    with pytest.raises(CertificateError, match="compressed file is damaged"):
        lattice_counter.verify(packed, sample=0)


def xz_bomb(path, n, lines_of_it, body=b"0 0 1 1\n"):
    """A packed header and the same line again and again, compressed as it
    is made: some 12 KB of xz for 10 million lines."""
    header = f"lattice_counter checkpoint 1 n={n} plan=1"
    compressor = lzma.LZMACompressor()
    with open(path, "wb") as out:
        out.write(compressor.compress(f"{header} {crc(header, n)}\n".encode("ascii")))
        block = body * 100_000
        for _ in range(lines_of_it // 100_000):
            out.write(compressor.compress(block))
        out.write(compressor.flush())


@pytest.mark.parametrize(
    "n, message",
    [
        (1, r"plan 0: line 3 is a slice more than a plan can have \(1\)"),
        (N, r"plan 0: the slice on line 2, .* which its columns cannot hold"),
    ],
)
def test_repeated_lines_are_refused_as_soon_as_they_cannot_be(tmp_path, n, message):
    # 10 million lines "0 0 1 1" (80 MB), 12 KB compressed: a plan of n = 1
    # has a single column, so the second slice is past its cap; for a
    # larger n one column holds more than one point.
    bomb = tmp_path / "bomb.txt.xz"
    xz_bomb(bomb, n, 10_000_000)
    assert bomb.stat().st_size < 20_000
    with pytest.raises(CertificateError, match=message):
        lattice_counter.verify(bomb)


def test_caps_on_slices_and_runs(one_plan, monkeypatch):
    kept = lines(one_plan)
    slices = [text for text in kept[1:] if not text.startswith("result")]
    monkeypatch.setattr(_certificate, "MAX_PLAN_SLICES", len(slices) - 1)
    with pytest.raises(CertificateError, match=rf"line {len(slices) + 1} is a slice more than a plan can have"):
        lattice_counter.verify(one_plan, sample=0)
    monkeypatch.setattr(_certificate, "MAX_PLAN_SLICES", len(slices))
    assert lattice_counter.verify(one_plan, sample=0).slices == {0: len(slices)}
    # Every other slice first: they stay apart until the rest come.
    ordered = sorted(slices, key=lambda text: fields(text)[1])
    one_plan.write_text("".join(kept[:1] + ordered[::2] + ordered[1::2] + kept[-1:]))
    runs = (len(slices) + 1) // 2
    monkeypatch.setattr(_certificate, "MAX_RUNS", runs)
    assert lattice_counter.verify(one_plan, sample=0).slices == {0: len(slices)}
    monkeypatch.setattr(_certificate, "MAX_RUNS", runs - 1)
    with pytest.raises(CertificateError, match=f"the slices are too scattered to check"):
        lattice_counter.verify(one_plan, sample=0)


@pytest.mark.parametrize("order", ["shuffled", "reversed"])
def test_slices_in_any_order_tile(one_plan, order):
    kept = lines(one_plan)
    slices = kept[1:-1]
    if order == "shuffled":
        random.Random(5).shuffle(slices)
    else:
        slices.reverse()
    one_plan.write_text("".join(kept[:1] + slices + kept[-1:]))
    assert lattice_counter.verify(one_plan, sample=2).result == WANT


DIVISORS_N = 10**14 + 7


@pytest.fixture(scope="module")
def by_divisors(tmp_path_factory):
    """The certificate of DIVISORS_N counted by divisors, both plans."""
    path = tmp_path_factory.mktemp("divisors") / "certificate.txt"
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(_spread, "SPREAD_FROM", 10**9)
        patch.setattr(_divisor_plan, "MIN_SLICE_VERTICES", 2**6)
        for shifted in (False, True):
            assert lattice_counter.count(
                DIVISORS_N, method="divisors", jobs=2, checkpoint=path, shifted=shifted
            ) == _core.count(DIVISORS_N)
    return path.read_text().splitlines(keepends=True)


def test_divisor_certificate_recounted_by_the_divisor_sum(by_divisors, tmp_path):
    path = tmp_path / "certificate.txt"
    path.write_text("".join(by_divisors))
    for recount in _certificate.RECOUNTS:
        verified = lattice_counter.verify(path, sample=3, recount=recount)
        assert verified.result == _core.count(DIVISORS_N)
        assert "by the divisor sum, 3 chosen at random" in str(verified)


def test_divisor_slice_raised_by_2_to_the_128_is_out_of_range(by_divisors, tmp_path):
    # The sums are taken modulo 2**128, so the totals and the other plan
    # would agree: the slice's own range does not.
    path = tmp_path / "certificate.txt"
    number = next(i for i, text in enumerate(by_divisors) if text.startswith("0 ")) + 1
    plan, a, b, counted = fields(by_divisors[number - 1])
    forged = line(plan, a, b, counted + 2**128, n=DIVISORS_N)
    path.write_text("".join(by_divisors[: number - 1] + [forged] + by_divisors[number:]))
    with pytest.raises(
        CertificateError, match=rf"plan 0: the slice on line {number}, .* past the range"
    ):
        lattice_counter.verify(path, sample=0)


def test_divisor_certificate_of_1_without_slices(tmp_path):
    # n = 1 has no terms at all: each plan correctly has no slices, and its
    # result line alone makes the count.
    path = tmp_path / "certificate.txt"
    header = "lattice_counter checkpoint 1 n=1 plan=1 method=divisors\n"
    results = [line("result", plan, _core.count(1), n=1) for plan in (0, 1)]
    path.write_text(header + "".join(results))
    verified = lattice_counter.verify(path)
    assert (verified.result, verified.slices, verified.extent) == (1, {}, (1, 1))
    path.write_text(header + line("result", 0, 2, n=1))
    with pytest.raises(CertificateError, match="the total of plan 0 is wrong"):
        lattice_counter.verify(path)
    # A hull plan has at least column 0, so a result alone does not do.
    path.write_text(header.replace(" method=divisors", "") + results[0])
    with pytest.raises(CertificateError, match=r"plan 0: no slice holds the columns \[0, 1\)"):
        lattice_counter.verify(path)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_every_error_is_a_certificate_error(made, packed_both, tmp_path, data):
    # Whatever is done to a file, verify() answers with the count or with
    # CertificateError (of which NotACertificate is a kind), and nothing
    # else: bytes changed, cut out or put in, of a plain file or of either
    # packed form.
    forms = [
        made,
        "".join(packed_lines(made.decode("ascii").splitlines(keepends=True))).encode("ascii"),
        "".join(packed_both).encode("ascii"),
    ]
    text = bytearray(data.draw(st.sampled_from(forms)))
    for _ in range(data.draw(st.integers(1, 4))):
        where = data.draw(st.integers(0, len(text)))
        what = data.draw(st.sampled_from(["change", "cut", "insert"]))
        byte = data.draw(st.sampled_from(list(b"0123456789 \nabcdefrsulnt=x\xff")))
        if what == "change" and where < len(text):
            text[where] = byte
        elif what == "cut":
            del text[where : where + data.draw(st.integers(1, 40))]
        else:
            text[where:where] = bytes([byte])
    path = tmp_path / "changed.txt"
    packing = data.draw(st.sampled_from([bytes, lzma.compress, gzip.compress]))
    path.write_bytes(packing(bytes(text)))
    try:
        verified = lattice_counter.verify(path, sample=2)
    except CertificateError:
        return
    assert verified.result == WANT


def test_slices_that_another_plan_cut_are_checked_as_they_are(certificate):
    # Two neighbouring slices as one: a certificate of other cut points, right.
    kept = lines(certificate)
    first = next(i for i, text in enumerate(kept) if text.startswith("0 0 ")) + 1
    certificate.write_text("".join(merge(kept, first)))
    verified = lattice_counter.verify(certificate, sample=None)
    assert verified.slices[0] == len(_plan.slices(N)) - 1


def test_binary_file_is_no_certificate(tmp_path):
    path = tmp_path / "picture.png"
    path.write_bytes(b"\x89PNG\r\n\x1a\n\xff\xfe\n")
    with pytest.raises(NotACertificate, match="not text"):
        lattice_counter.verify(path)


def test_damaged_compression(certificate):
    packed = xz(certificate)
    packed.write_bytes(packed.read_bytes()[:-40])
    with pytest.raises(CertificateError, match="compressed file is damaged"):
        lattice_counter.verify(packed, sample=0)


def packed_lines(kept, n=N):
    """The lines as results/pack.sh keeps them: the header with a CRC of its
    own, the slices without theirs, the result lines whole."""
    header = kept[0].rstrip("\n")
    return [f"{header} {crc(header, n)}\n"] + [
        text if text.startswith("result ") else text.rsplit(" ", 1)[0] + "\n"
        for text in kept[1:]
    ]


def test_lines_without_crcs_are_taken_in_packed_compressed_files_alone(certificate):
    kept = packed_lines(lines(certificate))
    certificate.write_text("".join(kept))
    with pytest.raises(CertificateError, match="line 2 is damaged"):
        lattice_counter.verify(certificate, sample=0)
    for pack in (xz, gz):
        verified = lattice_counter.verify(pack(certificate), sample=8)
        assert verified.result == WANT
        assert "the CRCs of the header and the results right" in str(verified)
    # Without the header's CRC (the form that packed certificates had
    # before), or with a result line without its own, nothing binds n.
    for changed in (
        [lines(certificate)[0].rsplit(" ", 1)[0] + "\n"] + kept[1:],
        [text.rsplit(" ", 1)[0] + "\n" if text.startswith("result") else text for text in kept],
    ):
        certificate.write_text("".join(changed))
        with pytest.raises(CertificateError, match=r"line \d+ is damaged"):
            lattice_counter.verify(xz(certificate), sample=0)
    # Such a file still holds what the check compares: a changed count (no
    # CRC to make match) is caught by the total.
    plan, a, b, counted = fields(kept[4])
    kept[4] = f"{plan} {a} {b} {counted + 1}\n"
    certificate.write_text("".join(kept))
    with pytest.raises(CertificateError, match="the total of plan 0 is wrong"):
        lattice_counter.verify(xz(certificate), sample=0)


def relabel(kept, n, *, header_crc, result_crcs):
    """A packed certificate's lines with n changed in the header, and the
    CRCs of the header and the results made again for it, or not."""
    header = kept[0].rsplit(" ", 1)[0].replace(f"n={N}", f"n={n}")
    first = f"{header} {crc(header, n if header_crc else N)}\n"
    rest = [
        line(*text.split(" ")[:3], n=n) if text.startswith("result") and result_crcs else text
        for text in kept[1:]
    ]
    return [first] + rest


@pytest.mark.parametrize(
    "header_crc, result_crcs, message",
    [
        (False, False, "line 1 is damaged [(]its CRC[)]"),
        (True, False, r"line \d+ is damaged [(]its CRC[)]"),
    ],
    ids=["header alone", "header and its CRC"],
)
def test_relabelled_packed_certificate_is_damaged(certificate, header_crc, result_crcs, message):
    # The points on the circle of N + 1 make Q(N + 1) differ from Q(N), yet
    # every slice and the total formula are the same: only the CRCs that
    # cover n, or a recount of the slices that hold those points, tell.
    kept = relabel(packed_lines(lines(certificate)), N + 1, header_crc=header_crc,
                   result_crcs=result_crcs)
    certificate.write_text("".join(kept))
    with pytest.raises(CertificateError, match=message):
        lattice_counter.verify(xz(certificate), sample=0)


def test_relabel_with_every_crc_made_again_takes_the_slices_of_the_points_between(certificate):
    # Made on purpose, with every CRC made again: the four points with
    # a^2 + b^2 = N + 1 make Q(N + 2) = Q(N) + 4, and only a recount of the
    # slices that hold them finds it (every slice recounted here).
    assert _core.count(N + 2) == WANT + 4
    kept = relabel(packed_lines(lines(certificate)), N + 2, header_crc=True, result_crcs=True)
    certificate.write_text("".join(kept))
    packed = xz(certificate)
    assert lattice_counter.verify(packed, sample=0).result == WANT  # the checks without a recount
    with pytest.raises(CertificateError, match="is wrong: the file says"):
        lattice_counter.verify(packed, sample=None)


def pack_with_script(checkpoint, packed):
    script = pathlib.Path(__file__).parents[2] / "results" / "pack.sh"
    command = f"{sys.executable} -B -m lattice_counter"
    env = dict(os.environ, LATTICE_COUNTER_WIDE=command, PYTHON=sys.executable)
    return subprocess.run(
        ["sh", str(script), str(checkpoint), str(packed)],
        env=env, capture_output=True, text=True, timeout=600,
    )


def unxz(path):
    return lzma.decompress(path.read_bytes()).decode("ascii").splitlines(keepends=True)


@pytest.fixture(scope="module")
def packed_both(made, tmp_path_factory):
    """The lines of the certificate of N as results/pack.sh packs it: each
    slice's line its plan and its count less the approximation, in the
    plan's order."""
    folder = tmp_path_factory.mktemp("packed")
    (folder / "checkpoint.txt").write_bytes(made)
    _certificate.pack(folder / "checkpoint.txt", folder / "packed.txt.xz")
    return unxz(folder / "packed.txt.xz")


def test_pack_script_keeps_a_certificate(made, packed_both, tmp_path):
    checkpoint = tmp_path / "checkpoint.txt"
    checkpoint.write_bytes(made)
    packed = tmp_path / "packed.txt.xz"
    done = pack_with_script(checkpoint, packed)
    assert done.returncode == 0, done.stderr
    assert unxz(packed) == packed_both
    header = f"lattice_counter checkpoint 1 n={N} plan=1 ends=plan"
    assert packed_both[0] == f"{header} {crc(header)}\n"
    # The plans' slices in order, each line its plan and the count less the
    # approximation: a few digits where the counts have twenty.
    plans = [_plan.slices(N), _plan.slices(N, shifted=True)]
    want = [f"{plan}" for plan, cut in enumerate(plans) for _ in cut]
    assert [text.split(" ")[0] for text in packed_both[1:-2]] == want
    slices = map(fields, without(lines(checkpoint)[1:], "result "))
    kept = {(plan, a): counted for plan, a, b, counted in slices}
    for text, (plan, (a, b)) in zip(packed_both[1:], [(p, s) for p in (0, 1) for s in plans[p]]):
        difference = int(text.split(" ")[1])
        assert difference + _plan.approximate_count(N, a, b) == kept[plan, a]
        assert abs(difference) < 10**8 < kept[plan, a] // 10**10
    assert packed_both[-2:] == [line("result", 0, WANT), line("result", 1, WANT)]
    verified = lattice_counter.verify(packed, sample=None)
    assert verified.result == WANT
    assert "carry neither CRCs nor ends); by the reference walk, every one" in str(verified)
    # Packed again, the same file.
    again = tmp_path / "again.txt.xz"
    _certificate.pack(packed, again)
    assert unxz(again) == packed_both


def replace_line(number, text):
    return lambda kept: kept[: number - 1] + [text] + kept[number:]


def with_difference(number, change):
    def rewrite(kept):
        plan, difference = kept[number - 1].split(" ")
        return replace_line(number, f"{plan} {int(difference) + change}\n")(kept)

    return rewrite


def header_made(text):
    """A header of text, with its CRC."""
    return lambda kept: [f"{text} {crc(text)}\n"] + kept[1:]


FIRST_SHIFTED = len(_plan.slices(N)) + 2  # the line of plan 1's first slice


@pytest.mark.parametrize(
    "rewrite, error, message",
    [
        (with_difference(5, 1), CertificateError, "the total of plan 0 is wrong"),
        (with_difference(5, -(10**25)), CertificateError,
         "plan 0: the slice on line 5, .* which its columns cannot hold"),
        # A line lost: the slices after it take the ends of the next.
        (lambda kept: kept[:4] + kept[5:], CertificateError,
         r"plan 0: no slice holds the columns \[\d+, \d+\)$"),
        (lambda kept: kept[:FIRST_SHIFTED] + kept[FIRST_SHIFTED - 2 :], CertificateError,
         rf"plan 0: line {FIRST_SHIFTED + 1} is a slice more than the plan has "
         rf"\({FIRST_SHIFTED - 2}\)"),
        (replace_line(5, "0 -0\n"), CertificateError, "line 5 is damaged .a field that is not"),
        (replace_line(5, "0 +5\n"), CertificateError, "line 5 is damaged .a field that is not"),
        (replace_line(5, "0 05\n"), CertificateError, "line 5 is damaged .a field that is not"),
        (replace_line(5, "00 5\n"), CertificateError, "line 5 is damaged .a field that is not"),
        (replace_line(5, "0 1 5\n"), CertificateError, "line 5 is damaged .its CRC or its fields"),
        (replace_line(5, "2 5\n"), CertificateError, "line 5 is of plan 2, not 0 or 1"),
        (lambda kept: kept[:-1] + [kept[-1].rsplit(" ", 1)[0] + "\n"], CertificateError,
         r"line \d+ is damaged"),
        (lambda kept: [kept[0].rsplit(" ", 1)[0] + "\n"] + kept[1:], CertificateError,
         r"line 1 is damaged .ends=plan without its CRC"),
        (lambda kept: [kept[0].replace(f"n={N}", f"n={N + 2}")] + kept[1:], CertificateError,
         r"line 1 is damaged .its CRC"),
        (header_made(f"lattice_counter checkpoint 1 n={N} plan=1 ends=columns"), NotACertificate,
         "ends=columns, a form this version does not know"),
        (header_made(f"lattice_counter checkpoint 1 n={N} plan=1 ends=plan ends=plan"),
         NotACertificate, "line 1 has ends= twice"),
    ],
    ids=["difference changed", "count out of range", "line lost", "line added", "-0", "+5",
         "leading zero", "plan with a leading zero", "the ends put back", "plan 2",
         "result without its CRC", "header without its CRC", "relabelled", "ends=columns",
         "ends twice"],
)
def test_what_is_wrong_in_a_packed_file_is_named(packed_both, tmp_path, rewrite, error, message):
    path = tmp_path / "changed.txt"
    path.write_text("".join(rewrite(list(packed_both))))
    with pytest.raises(error, match=message):
        lattice_counter.verify(xz(path), sample=0)


def test_packed_lines_in_a_plain_file_are_damaged(packed_both, tmp_path):
    # Nothing but the compressed file's own check covers those lines.
    path = tmp_path / "packed.txt"
    path.write_text("".join(packed_both))
    with pytest.raises(CertificateError, match=r"line 2 is damaged .its CRC or its fields"):
        lattice_counter.verify(path, sample=0)


def test_pack_takes_the_slices_of_this_versions_plan_alone(certificate, tmp_path):
    # A certificate of other cut points holds, but its ends cannot be left
    # out: pack refuses it, and writes nothing.
    kept = lines(certificate)
    first = next(i for i, text in enumerate(kept) if text.startswith("0 0 ")) + 1
    certificate.write_text("".join(merge(kept, first)))
    packed = tmp_path / "packed.txt.xz"
    with pytest.raises(CertificateError, match=r"plan 0 is not this version's plan .it has no "
                       r"slice \[0, \d+\)"):
        _certificate.pack(certificate, packed)
    assert list(tmp_path.iterdir()) == [certificate]


def test_divisor_certificate_packed(by_divisors, tmp_path, monkeypatch):
    # The divisor sum's lines keep their sums (taken modulo 2**128): they
    # leave out their ends alone, which the plan that cut them gives.
    monkeypatch.setattr(_divisor_plan, "MIN_SLICE_VERTICES", 2**6)
    path = tmp_path / "certificate.txt"
    path.write_text("".join(by_divisors))
    packed = tmp_path / "packed.txt.xz"
    _certificate.pack(path, packed)
    kept = unxz(packed)
    header = f"lattice_counter checkpoint 1 n={DIVISORS_N} plan=1 method=divisors ends=plan"
    assert kept[0] == f"{header} {crc(header, DIVISORS_N)}\n"
    sums = sorted(f"{text.split(' ')[0]} {text.split(' ')[3]}\n" for text in by_divisors[1:]
                  if not text.startswith("result"))
    assert sorted(kept[1:-2]) == sums
    verified = lattice_counter.verify(packed, sample=None)
    assert verified.result == _core.count(DIVISORS_N)


RESULTS = sorted((pathlib.Path(__file__).parents[2] / "results").glob("*.txt.xz"))


@pytest.mark.slow
@pytest.mark.parametrize("kept", RESULTS, ids=[path.name for path in RESULTS])
def test_repacking_the_kept_certificates_changes_no_count(kept, tmp_path):
    # Each certificate of results/ packed again: the same file's content,
    # line for line, and the count of doc/results/counts.tsv.
    packed = tmp_path / kept.name
    verified = _certificate.pack(kept, packed)
    assert unxz(packed) == unxz(kept)
    table = pathlib.Path(__file__).parents[2] / "doc" / "results" / "counts.tsv"
    counts = {}
    for row in table.read_text().splitlines():
        if row and not row.startswith("#"):
            bound, count = row.split("\t")[:2]
            counts[bound] = count
    stated = {str(verified.result)} & set(counts.values())
    assert stated, f"{kept.name}: {verified.result} is no count of {table.name}"


@pytest.fixture
def forged(one_plan):
    """A slice's count and the total changed alike, every CRC made to match:
    only a recount of that slice finds it."""
    kept = forge_result(forge_slice(lines(one_plan), 7, 3), 0, 6)
    one_plan.write_text("".join(kept))
    plan, a, b, counted = fields(kept[6])
    return one_plan, (
        rf"the slice of plan 0 on line 7, columns \[{a}, {b}\), is wrong: the file says "
        rf"{counted}, it counts {counted - 3}$"
    )


@pytest.mark.parametrize("recount", _certificate.RECOUNTS)
@pytest.mark.parametrize("where", ["thread", "threads", "processes", "batches"])
def test_recount_finds_the_forged_slice(forged, where, recount, monkeypatch):
    path, message = forged
    if where == "batches":
        # So few tasks out at a time that each holds several slices.
        monkeypatch.setattr(_spread, "_IN_FLIGHT_EXECUTOR", 2)
    with contextlib.ExitStack() as stack:
        if where in ("processes", "batches"):
            pool = concurrent.futures.ProcessPoolExecutor(2)
            keywords = {"executor": stack.enter_context(pool)}
        else:
            keywords = {"jobs": 1 if where == "thread" else 3}
        with pytest.raises(CertificateError, match=message):
            lattice_counter.verify(path, sample=None, recount=recount, **keywords)


def test_recount_by_the_fast_walk_on_request(one_plan, recounted):
    verified = lattice_counter.verify(one_plan, sample=5, recount="fast")
    assert (len(recounted), len(recounted.fast)) == (0, 5)
    assert "by the fast walk, 5 chosen at random" in str(verified)
    verified = lattice_counter.verify(one_plan, sample=5)
    assert (len(recounted), len(recounted.fast)) == (5, 5)
    assert "by the reference walk, 5 chosen at random" in str(verified)


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"sample": -1}, ValueError, "sample >= 0"),
        ({"sample": 2.0}, TypeError, "not float"),
        ({"sample": True}, TypeError, "not bool"),
        ({"jobs": 0}, ValueError, "verify\\(\\) takes jobs >= 1"),
        ({"executor": object()}, TypeError, "Executor"),
        ({"recount": "slow"}, ValueError, "recount='reference' or 'fast', not 'slow'"),
    ],
)
def test_argument_errors(certificate, keywords, error, message):
    with pytest.raises(error, match=message):
        lattice_counter.verify(certificate, **keywords)


def test_command_certifies_and_verifies_its_own_count(tmp_path):
    path = tmp_path / "q22.txt"
    counted = run("1e22", "-j", "2", "--double-check", "--checkpoint", str(path))
    assert counted.returncode == 0
    packed = xz(path)
    done = run("--verify", str(packed), "--sample", "4", "--seed", "7", "-j", "2")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == (
        f"{packed}: Q({10**22}) = {counted.stdout.strip()}: plans 0 and 1 agree, their "
        f"{len(_plan.slices(10**22))} and {len(_plan.slices(10**22, shifted=True))} slices each "
        f"tile the columns [0, {_plan.diagonal_column(10**22) + 1}) and add up to it, every CRC "
        "right; by the reference walk, 4 chosen at random (seed 7) recounted, the same\n"
    )
    every = run("--verify", str(path), "--sample", "all", "-j", "2", "--recount", "fast")
    assert every.returncode == 0
    assert every.stdout.endswith("right; by the fast walk, every one recounted, the same\n")


def test_command_exit_statuses(forged, tmp_path):
    path, message = forged
    (tmp_path / "list.txt").write_text("eggs\n")
    for arguments, status, said in [
        (["--verify", str(path), "--sample", "all", "-j", "2"], 1, message),
        (["--verify", str(tmp_path / "missing")], 1, "missing: No such file"),
        (["--verify", str(tmp_path)], 2, "not a regular file: a directory"),
        (["--verify", str(tmp_path / "list.txt")], 2, "list.txt: not a certificate"),
    ]:
        done = run(*arguments)
        assert (done.returncode, done.stdout) == (status, ""), arguments
        assert len(done.stderr.splitlines()) == 1 and re.search(said, done.stderr), arguments


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--verify", "FILE", "10"], "takes no N"),
        (["--verify", "FILE", "--checkpoint", "other"], "no --checkpoint"),
        (["--verify", "FILE", "--double-check"], "no --checkpoint or --double-check"),
        (["10", "--sample", "3"], "go with --verify"),
        (["10", "--seed", "3"], "go with --verify"),
        (["--verify", "FILE", "--sample", "-1"], "neither a whole number"),
        (["--verify", "FILE", "--sample", "some"], "neither a whole number"),
        (["--verify", "FILE", "--seed", "x"], "not a whole number"),
        (["--verify"], "expected one argument"),
        (["10", "--recount", "fast"], "--recount goes with --verify"),
        (["--verify", "FILE", "--recount", "slow"], "invalid choice: 'slow'"),
    ],
)
def test_command_usage_errors(arguments, message):
    done = run(*arguments)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and message in done.stderr
