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
import re
import subprocess
import sys
import zlib

import pytest

import lattice_counter
from lattice_counter import _certificate, _core, _plan, _spread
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
    """The slices that the check counts again."""
    seen = []
    real = _certificate.HULL.count_slice

    def recording(n, a_begin, a_end):
        seen.append((a_begin, a_end))
        return real(n, a_begin, a_end)

    monkeypatch.setitem(
        _certificate.METHODS, "hull", dataclasses.replace(_certificate.HULL, count_slice=recording)
    )
    return seen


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
            "n = 0 is not in",
        ),
        (lambda kept: ["shopping list\n", "eggs\n"], NotACertificate, "its first line is not"),
        (lambda kept: [], NotACertificate, "empty"),
        (lambda kept: ["x" * 5000], NotACertificate, "no first line"),
    ],
)
def test_what_is_wrong_is_named(certificate, rewrite, error, message):
    certificate.write_text("".join(rewrite(lines(certificate))))
    with pytest.raises(error, match=message) as raised:
        lattice_counter.verify(certificate, sample=0)
    assert str(raised.value).startswith(f"{certificate}: ")
    assert "\n" not in str(raised.value)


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


def without_crcs(kept):
    """The lines as results/pack.sh keeps them: the first, then the rest with
    their CRCs left out."""
    return kept[:1] + [text.rsplit(" ", 1)[0] + "\n" for text in kept[1:]]


def test_lines_without_crcs_are_taken_in_compressed_files_alone(certificate):
    kept = without_crcs(lines(certificate))
    certificate.write_text("".join(kept))
    with pytest.raises(CertificateError, match="line 2 is damaged"):
        lattice_counter.verify(certificate, sample=0)
    for pack in (xz, gz):
        verified = lattice_counter.verify(pack(certificate), sample=8)
        assert verified.result == WANT
        assert "the compressed file's own check right" in str(verified)
    # Such a file still holds what the check compares: a changed count (no
    # CRC to make match) is caught by the total.
    plan, a, b, counted = fields(kept[4])
    kept[4] = f"{plan} {a} {b} {counted + 1}\n"
    certificate.write_text("".join(kept))
    with pytest.raises(CertificateError, match="the total of plan 0 is wrong"):
        lattice_counter.verify(xz(certificate), sample=0)


def test_pack_script_keeps_a_certificate(made, tmp_path):
    checkpoint = tmp_path / "checkpoint.txt"
    checkpoint.write_bytes(made)
    packed = tmp_path / "packed.txt.xz"
    script = pathlib.Path(__file__).parents[2] / "results" / "pack.sh"
    command = f"{sys.executable} -m lattice_counter"
    env = dict(os.environ, LATTICE_COUNTER_WIDE=command)
    done = subprocess.run(
        ["sh", str(script), str(checkpoint), str(packed)],
        env=env, capture_output=True, text=True, timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert lzma.decompress(packed.read_bytes()).decode("ascii").splitlines() == [
        text.rstrip("\n") for text in without_crcs(lines(checkpoint))
    ]
    assert lattice_counter.verify(packed, sample=4).result == WANT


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


@pytest.mark.parametrize("where", ["thread", "threads", "processes", "batches"])
def test_recount_finds_the_forged_slice(forged, where, monkeypatch):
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
            lattice_counter.verify(path, sample=None, **keywords)


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"sample": -1}, ValueError, "sample >= 0"),
        ({"sample": 2.0}, TypeError, "not float"),
        ({"sample": True}, TypeError, "not bool"),
        ({"jobs": 0}, ValueError, "verify\\(\\) takes jobs >= 1"),
        ({"executor": object()}, TypeError, "Executor"),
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
        "right; 4 chosen at random (seed 7) recounted, the same\n"
    )
    every = run("--verify", str(path), "--sample", "all", "-j", "2")
    assert every.returncode == 0
    assert every.stdout.endswith("right; every one recounted, the same\n")


def test_command_exit_statuses(forged, tmp_path):
    path, message = forged
    (tmp_path / "list.txt").write_text("eggs\n")
    for arguments, status, said in [
        (["--verify", str(path), "--sample", "all", "-j", "2"], 1, message),
        (["--verify", str(tmp_path / "missing")], 1, "missing: No such file"),
        (["--verify", str(tmp_path)], 1, "Is a directory"),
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
    ],
)
def test_command_usage_errors(arguments, message):
    done = run(*arguments)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and message in done.stderr
