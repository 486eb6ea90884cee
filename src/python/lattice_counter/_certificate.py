"""The check of a certificate: a finished checkpoint, plain or compressed
with xz or gzip, whose slices, counts and result are checked without trusting
whoever made it.

It is read line by line (a count near 2**128 leaves some 360,000 of them),
and holds only the slices' bounds and the few chosen for a recount. Every
line's CRC must be right; the slices of each plan must tile the method's
range exactly, as the lines themselves have them, whatever plan cut them;
their sum must make the result that the file states; the plans there must
agree; and slices chosen at random, or all of them, are counted again and
must give the counts in the file. A CRC catches a line damaged by accident;
the total, a slice's count changed with its CRC made to match; the other
plan, one plan changed along with its total; and only a recount, a change
made alike in both.
"""

from __future__ import annotations

import concurrent.futures as futures
import gzip
import io
import lzma
import os
import random
import zlib
from dataclasses import dataclass
from typing import IO, Callable, Iterator, NamedTuple, Optional, Union

from . import _methods, _spread
from ._checkpoint import _FORMAT, _MAGIC, ResultLine, SliceKey, parse_line
from ._spread import Progress, _Reporter, _workers


@dataclass(frozen=True)
class Method:
    """What a check needs of a way of counting, all in one place."""

    name: str
    # The range [begin, end) of n that the slices of a plan tile, and what
    # its numbers are, for the messages.
    extent: Callable[[int], tuple[int, int]]
    unit: str
    # A slice counted again: a function of a module, which travels to another
    # process by name.
    count_slice: Callable[[int, int, int], int]
    # The count of n from the sum of a plan's slices.
    whole_count: Callable[[int, int], int]


def _checked(method: _methods.Method) -> Method:
    """What the check needs of a method of the count's table."""
    worker = getattr(_spread, method.count_slice)
    return Method(method.name, method.tiled, method.unit, worker, method.whole_count)


# By the name in a checkpoint's first line; a line without one is the hull's.
METHODS = {name: _checked(method) for name, method in _methods.METHODS.items()}
HULL = METHODS["hull"]
_UNNAMED_METHOD = HULL.name

# A line longer than this is no line of a certificate (the longest, of a
# slice near 2**128, has about 100 characters): a file without line feeds is
# not read into memory whole.
_LONGEST_LINE = 1024

# Slices recounted unless the caller says how many.
DEFAULT_SAMPLE = 64

_XZ_MAGIC = b"\xfd7zXZ\x00"
_GZIP_MAGIC = b"\x1f\x8b"

Path = Union[str, "os.PathLike[str]"]


class CertificateError(ValueError):
    """A certificate that does not hold: a line damaged, slices that do not
    tile, a total or a recount that differs. The message names the file and
    the line, the slice or the total."""


class NotACertificate(CertificateError):
    """A file that is no certificate at all: no checkpoint, another format or
    method, or the checkpoint of a count not finished."""


@dataclass(frozen=True)
class Verified:
    """What verify() checked, and found right."""

    path: str
    n: int
    method: str
    result: int
    extent: tuple[int, int]
    slices: dict[int, int]  # plan: its slices
    recounted: int
    seed: Optional[int]  # None: every slice recounted
    without_crc: int = 0  # lines checked by the compressed file's own check alone

    def __str__(self) -> str:
        plans = sorted(self.slices)
        sizes = " and ".join(str(self.slices[plan]) for plan in plans)
        if len(plans) == 1:
            what = f"plan {plans[0]}'s {sizes} slices tile"
        else:
            numbers = ", ".join(str(plan) for plan in plans[:-1]) + f" and {plans[-1]}"
            what = f"plans {numbers} agree, their {sizes} slices each tile"
        if self.seed is None:
            recount = "every one recounted, the same"
        elif self.recounted == 0:
            recount = "none recounted"
        else:
            recount = f"{self.recounted} chosen at random (seed {self.seed}) recounted, the same"
        if self.without_crc:
            crcs = "the compressed file's own check right (its lines carry no CRCs)"
        else:
            crcs = "every CRC right"
        begin, end = self.extent
        return (
            f"{self.path}: Q({self.n}) = {self.result}: {what} the "
            f"{METHODS[self.method].unit} [{begin}, {end}) and add up to it, {crcs}; "
            f"{recount}"
        )


class _Slice(NamedTuple):
    plan: int
    begin: int
    end: int
    counted: int
    line: int


class _Contents:
    """What the check keeps of a file as it reads it."""

    def __init__(self, n: int, method: Method) -> None:
        self.n = n
        self.method = method
        self.bounds: dict[int, list[tuple[int, int, int]]] = {}  # plan: (begin, end, line)
        self.sums: dict[int, int] = {}
        self.results: dict[int, tuple[int, int]] = {}  # plan: (count, line)
        self.chosen: list[_Slice] = []
        self.without_crc = 0  # lines of a compressed file that leave their CRC out


def _uncompressed(file: io.BufferedReader) -> IO[bytes]:
    """The file's bytes, uncompressed if they are xz's or gzip's (closing
    what this returns leaves file open). Both formats check the whole file
    (xz with a CRC-64, gzip with a CRC-32 and the length), so the lines of a
    compressed certificate may leave out their own CRCs: results/pack.sh
    does, which makes the certificates of the records a fifth smaller."""
    start = file.peek(len(_XZ_MAGIC))[: len(_XZ_MAGIC)]
    if start.startswith(_XZ_MAGIC):
        return lzma.LZMAFile(file)
    if start.startswith(_GZIP_MAGIC):
        return gzip.GzipFile(fileobj=file, mode="rb")  # type: ignore[return-value]
    return file


def _lines(file: IO[bytes], path: str) -> Iterator[tuple[int, str]]:
    """The lines with their numbers, without line feeds; CertificateError for
    one cut short, NotACertificate for one that is not text."""
    number = 0
    while raw := file.readline(_LONGEST_LINE):
        number += 1
        try:
            text = raw.decode("ascii")
        except UnicodeDecodeError:
            if number == 1:
                raise NotACertificate(f"{path}: not a certificate (not text)") from None
            raise CertificateError(f"{path}: line {number} is damaged (not text)") from None
        if not text.endswith("\n"):
            if number == 1:
                raise NotACertificate(f"{path}: not a certificate (no first line)")
            raise CertificateError(f"{path}: line {number} is cut short: the file is not whole")
        yield number, text[:-1]


def _header(line: str, path: str) -> tuple[int, Method]:
    """n and the method from the first line, "lattice_counter checkpoint 1
    n=N plan=P", with " method=NAME" where it is not the hull's."""
    fields = line.split(" ")
    magic = _MAGIC.split(" ")
    named = {}
    for field in fields[len(magic) + 1 :]:
        key, _, value = field.partition("=")
        named[key] = value
    if fields[: len(magic)] != magic or not {"n", "plan"} <= set(named) <= {"n", "plan", "method"}:
        raise NotACertificate(f"{path}: not a certificate (its first line is not a checkpoint's)")
    if fields[len(magic)] != str(_FORMAT):
        raise NotACertificate(f"{path}: not a certificate of this version (another format)")
    text = named["n"]
    if not text.isdigit() or not 0 < int(text) < 2**256:
        raise NotACertificate(f"{path}: not a certificate (n = {text} is not in 1 .. 2**256 - 1)")
    name = named.get("method", _UNNAMED_METHOD)
    if name not in METHODS:
        raise NotACertificate(f"{path}: counted by a method this version does not know, {name}")
    return int(text), METHODS[name]


def _read(path: str, sample: Optional[int], chooser: random.Random) -> _Contents:
    with open(path, "rb") as raw, _uncompressed(raw) as file:
        compressed = file is not raw
        lines = _lines(file, path)
        first = next(lines, None)
        if first is None:
            raise NotACertificate(f"{path}: not a certificate (empty)")
        contents = _Contents(*_header(first[1], path))
        seen = 0
        for number, line in lines:
            entry = parse_line(contents.n, line)
            if entry is None and compressed:
                entry = parse_line(contents.n, line, crc=False)
                contents.without_crc += entry is not None
            if entry is None:
                raise CertificateError(f"{path}: line {number} is damaged (its CRC or its fields)")
            if isinstance(entry, ResultLine):
                if entry.plan in contents.results:
                    earlier = contents.results[entry.plan][1]
                    raise CertificateError(
                        f"{path}: line {number} states the result of plan {entry.plan} "
                        f"again (line {earlier})"
                    )
                contents.results[entry.plan] = (entry.result, number)
                continue
            plan = entry.plan
            contents.bounds.setdefault(plan, []).append((entry.a_begin, entry.a_end, number))
            contents.sums[plan] = contents.sums.get(plan, 0) + entry.counted
            # The slices to recount, sampled as they stream past (each of the
            # slices seen so far is kept with the same chance).
            chosen = _Slice(plan, entry.a_begin, entry.a_end, entry.counted, number)
            seen += 1
            if sample is None or len(contents.chosen) < sample:
                contents.chosen.append(chosen)
            else:
                place = chooser.randrange(seen)
                if place < sample:
                    contents.chosen[place] = chosen
    return contents


def _check_tiling(contents: _Contents, plan: int, path: str) -> None:
    begin, end = contents.method.extent(contents.n)
    unit = contents.method.unit
    where = f"{path}: plan {plan}"
    at, previous = begin, 0
    for a, b, line in sorted(contents.bounds.get(plan, [])):
        if a >= b:
            raise CertificateError(f"{where}: the slice on line {line}, [{a}, {b}), is empty")
        if a < at:
            other = f"overlaps the one on line {previous}" if previous else f"starts before {begin}"
            raise CertificateError(f"{where}: the slice on line {line}, [{a}, {b}), {other}")
        if a > at:
            raise CertificateError(f"{where}: no slice holds the {unit} [{at}, {a})")
        at, previous = b, line
    if at < end:
        raise CertificateError(f"{where}: no slice holds the {unit} [{at}, {end})")
    if at > end:
        raise CertificateError(
            f"{where}: the slice on line {previous} reaches past the {unit} [{begin}, {end})"
        )


def _check_totals(contents: _Contents, path: str) -> int:
    """The result, once every plan's slices tile the range and make the
    count stated, and the plans agree."""
    for plan in sorted(contents.bounds):
        if plan not in contents.results:
            raise NotACertificate(
                f"{path}: not a certificate: plan {plan} has no result line "
                "(the checkpoint of a count not finished)"
            )
    if not contents.results:
        raise NotACertificate(
            f"{path}: not a certificate: no result line (the checkpoint of a count not finished)"
        )
    for plan, (stated, line) in sorted(contents.results.items()):
        _check_tiling(contents, plan, path)
        made = contents.method.whole_count(contents.n, contents.sums[plan])
        if made != stated:
            raise CertificateError(
                f"{path}: the total of plan {plan} is wrong: line {line} states {stated}, "
                f"its slices make {made}"
            )
    stated_counts = {stated for stated, _ in contents.results.values()}
    if len(stated_counts) > 1:
        told = ", ".join(
            f"plan {plan} {stated} (line {line})"
            for plan, (stated, line) in sorted(contents.results.items())
        )
        raise CertificateError(f"{path}: the plans disagree on the total: {told}")
    return stated_counts.pop()


def _recount(
    contents: _Contents,
    workers: int,
    executor: Optional[futures.Executor],
    progress: Progress,
    path: str,
) -> None:
    n, method = contents.n, contents.method
    reporter = _Reporter(progress, 0, len(contents.chosen), "recount")

    # A key's first number is the slice's place among those chosen: the
    # loop that runs them hands keys back as they are.
    keys = [(place, chosen.begin, chosen.end) for place, chosen in enumerate(contents.chosen)]

    def check(key: SliceKey, got: int) -> None:
        chosen = contents.chosen[key[0]]
        if got != chosen.counted:
            raise CertificateError(
                f"{path}: the slice of plan {chosen.plan} on line {chosen.line}, "
                f"{method.unit} [{chosen.begin}, {chosen.end}), is wrong: the file says "
                f"{chosen.counted}, it counts {got}"
            )
        reporter.advance()

    try:
        _spread.run_slices(method.count_slice, n, keys, workers, executor, check, None)
    finally:
        reporter.close()


def verify(
    path: Path,
    *,
    sample: Optional[int] = DEFAULT_SAMPLE,
    seed: Optional[int] = None,
    jobs: Optional[int] = 1,
    executor: Optional[futures.Executor] = None,
    progress: Progress = False,
) -> Verified:
    """Checks the certificate at path: the finished checkpoint of a count,
    plain or compressed with xz or gzip. Every line's CRC, the slices of each
    plan tiling the range exactly, their sum making the count stated, the
    plans agreeing; then sample slices chosen at random (sample=None: every
    one) counted again, which must give the counts in the file.

    The slices are chosen by random.Random(seed); seed=None draws a seed from
    the system's random source, and the answer names it, so that the same
    seed chooses the same slices again. jobs, executor and progress are those
    of count(): jobs=1 recounts in the calling thread, jobs=J on J threads,
    jobs=None on every core, executor=E on any concurrent.futures executor
    (a Dask client's get_executor()).

    Returns what it checked (its str() says it in one line). Raises
    NotACertificate for a file that is none, CertificateError (of which that
    is a kind) for the first thing found wrong, naming the line, the slice or
    the total, and OSError for a file that cannot be read."""
    name = os.fspath(path)
    if sample is not None and (isinstance(sample, bool) or not isinstance(sample, int)):
        raise TypeError(f"verify() takes sample as an int or None, not {type(sample).__name__}")
    if sample is not None and sample < 0:
        raise ValueError(f"verify() takes sample >= 0 (or None for every slice), not {sample}")
    workers = _workers(jobs, "verify")
    if executor is not None and not isinstance(executor, futures.Executor):
        raise TypeError(
            f"verify() takes a concurrent.futures.Executor, not {type(executor).__name__}"
        )
    if sample is None:
        seed = None
    elif seed is None:
        seed = random.SystemRandom().randrange(2**32)
    try:
        contents = _read(name, sample, random.Random(seed))
    except (lzma.LZMAError, EOFError, zlib.error, gzip.BadGzipFile) as error:
        raise CertificateError(f"{name}: the compressed file is damaged ({error})") from None
    result = _check_totals(contents, name)
    _recount(contents, workers, executor, progress, name)
    recounted = len(contents.chosen)
    every = sum(len(bounds) for bounds in contents.bounds.values())
    return Verified(
        path=name,
        n=contents.n,
        method=contents.method.name,
        result=result,
        extent=contents.method.extent(contents.n),
        slices={plan: len(bounds) for plan, bounds in sorted(contents.bounds.items())},
        recounted=recounted,
        seed=seed if recounted < every else None,
        without_crc=contents.without_crc,
    )
