"""The check of a certificate: a finished checkpoint, plain or compressed
with xz or gzip, whose slices, counts and result are checked without trusting
whoever made it.

It is read line by line (a count near 2**128 leaves some 360,000 of them),
and holds only the runs of adjacent slices seen so far and the few chosen
for a recount, so that no file, however long, takes more than some 100 MB.
Every field must be a number in its canonical form and in its range (a
slice's count within the bounds its columns allow, a result within a proven
bound of pi n / 4); every CRC must be right, and the header's and each
result line's at least, which cover n; the slices of each plan must tile the
method's range exactly, as the lines themselves have them, whatever plan cut
them; their sum must make the result that the file states; the plans there
must agree and be two plans, not one twice; and slices chosen at random, or
all of them, are counted again, by the library's reference walk (or the fast
walk, or the divisor sum for a count by divisors), and must give the counts
in the file. A CRC catches a line damaged by accident; the total, a slice's
count changed with its CRC made to match; the other plan, one plan changed
along with its total; and only a recount, a change made alike in both.
"""

from __future__ import annotations

import concurrent.futures as futures
import hashlib
import lzma
import os
import random
import re
import stat
import zlib
from dataclasses import dataclass
from itertools import pairwise
from math import isqrt
from typing import BinaryIO, Callable, Iterator, NamedTuple, Optional, Union

from . import _core, _methods, _spread
from ._checkpoint import _FORMAT, _MAGIC, _crc
from ._checkpoint_file import _kind
from ._conventions import FIELDS, Convention
from ._logarithm import gamma_fixed, ln_fixed
from ._pi import pi_scaled as _pi_scaled
from ._spread import Progress, Stopped, _Reporter, _workers, task_stop


def count_slice_reference(n: int, a_begin: int, a_end: int) -> int:
    """A hull slice recounted by the library's reference walk, which shares
    no code with the fast walk that counted it (a function of this module,
    so that it travels to another process by name); stopped as the fast
    walk's slices are, when the recount is."""
    counted = _core.count_columns_reference(n, a_begin, a_end, task_stop())
    if counted is None:
        raise Stopped
    return counted


def count_hyperbola_slice_reference(x: int, k_begin: int, k_end: int) -> int:
    """A slice of D(x)'s columns recounted by the library's reference walk,
    plain code apart from the fast walk that counted it; stopped as the
    hull's reference slices are."""
    counted: Optional[int] = _core.count_hyperbola_columns_reference(
        x, k_begin, k_end, task_stop())
    if counted is None:
        raise Stopped
    return counted


def hyperbola_in_bounds(x: int, count: int) -> bool:
    """Whether count can be D(x) at all. With s = isqrt(x), D(x) = 2 S - s^2
    for S the sum of floor(x / k) over k <= s, which lies in (x H_s - s,
    x H_s]; and 1 / (2s + 1) < H_s - ln s - gamma < 1 / (2s). So D(x) lies
    in (2x (ln s + gamma) - 2s - s^2, 2x (ln s + gamma) + x / s - s^2], a
    window of some 3 sqrt(x). ln s and gamma come to more bits than x has,
    each within 2 units, and a count is refused only when it lies outside
    whatever those units hide."""
    s = isqrt(x)
    bits = x.bit_length() + 16
    one = 1 << bits
    smooth = 2 * x * (ln_fixed(s, bits) + gamma_fixed(bits))  # within 8x units
    scaled = count * one
    lowest = smooth - 8 * x - (2 * s + s * s) * one
    highest = smooth + 8 * x + (x // s + 1 - s * s) * one
    return lowest <= scaled <= highest


@dataclass(frozen=True)
class Method:
    """What a check needs of a way of counting, all in one place."""

    name: str
    # The range [begin, end) of n that the slices of a plan tile, and what
    # its numbers are, for the messages.
    extent: Callable[[int], tuple[int, int]]
    unit: str
    # A slice counted again, by the code that counted it and by other code
    # where there is some: functions of a module, which travel to another
    # process by name, each with what the line says of it.
    count_slice: Callable[[int, int, int], int]
    # The count of n from the sum of a plan's slices.
    whole_count: Callable[[int, int], int]
    # The version of the plan that this program cuts, its cut points (for
    # a packed certificate, whose lines leave the slices' ends out) and what
    # such a certificate's counts are stored against.
    plan_version: int
    cut_points: Callable[..., Iterator[int]]
    approximate: Callable[[int, int, int], int]
    reference_slice: Optional[Callable[[int, int, int], int]] = None
    # What the result is called, as in "Q(n) = ...", whether a result can be
    # the count of n at all, and in words the bound it must lie within.
    counted: str = "Q"
    plausible: Callable[[int, int], bool] = lambda n, count: result_in_bounds(n, count)
    plausible_said: str = "not within 3 sqrt(n) of pi n / 4"


def _checked(method: _methods.Method) -> Method:
    """What the check needs of a method of the count's table."""
    worker = getattr(_spread, method.count_slice)
    reference = count_slice_reference if method.name == "hull" else None
    if method is _methods.HYPERBOLA:
        return Method(method.name, method.tiled, method.unit, worker, method.whole_count,
                      method.plan_version, method.cut_points, method.approximate,
                      count_hyperbola_slice_reference, "D", hyperbola_in_bounds,
                      "not within the bounds by 2 x (ln s + gamma) - s^2 that every D(x) lies in")
    return Method(
        method.name,
        method.tiled,
        method.unit,
        worker,
        method.whole_count,
        method.plan_version,
        method.cut_points,
        method.approximate,
        reference,
    )


# By the name in a checkpoint's first line; a line without one is the hull's.
METHODS = {name: _checked(method) for name, method in _methods.METHODS.items()}
METHODS[_methods.HYPERBOLA.name] = _checked(_methods.HYPERBOLA)
HULL = METHODS["hull"]
_UNNAMED_METHOD = HULL.name

# What recounts the sample: the reference walk (the default) or the fast
# walk, for a count along the hull; a count by divisors is recounted by the
# divisor sum either way.
RECOUNTS = ("reference", "fast")
_RECOUNTED_BY = {"reference": "the reference walk", "fast": "the fast walk"}

# A line longer than this is no line of a certificate (the longest, of a
# slice near 2**128, has about 100 characters; near 2**256, some 190): a file
# without line feeds is not read into memory whole.
_LONGEST_LINE = 1024

# The slices a plan may have: the largest plan of this program has 2**20 + 1
# (a count by divisors near 2**128, and a hull plan near 2**256; near
# 2**128 a hull plan has some 180,000).
MAX_PLAN_SLICES = 2**22

# The runs of adjacent slices kept apart at once, in all plans. The program
# writes the slices nearly in order (from both ends of the range inwards,
# some thousands out of order at most), so that they join into a few runs
# as they are read; a file whose slices stay this scattered is refused
# rather than held in memory (some 400 bytes a run).
MAX_RUNS = 2**18

# Slices recounted unless the caller says how many.
DEFAULT_SAMPLE = 64

_XZ_MAGIC = b"\xfd7zXZ\x00"
_GZIP_MAGIC = b"\x1f\x8b"
_CHUNK = 1 << 16

_PLANS = (0, 1)
_NUMBER = re.compile(r"0|[1-9][0-9]*")
_NUMBERS = re.compile(r"(?:0|[1-9][0-9]*)(?: (?:0|[1-9][0-9]*))*")
# A packed line "plan difference": the count less its approximation.
_PACKED_SLICE = re.compile(r"(?:0|[1-9][0-9]*) (?:0|-?[1-9][0-9]*)")
# The header's field of a packed certificate whose slices' lines leave their
# ends out: they are the slices of this version's plans, in order.
_ENDS_FROM_PLAN = "ends=plan"
_CRC = re.compile(r"[0-9a-f]{8}")

Path = Union[str, "os.PathLike[str]"]


class CertificateError(ValueError):
    """A certificate that does not hold: a line damaged, a number out of its
    range, slices that do not tile, a total or a recount that differs. The
    message names the file and the line, the slice or the total."""


class NotACertificate(CertificateError):
    """A file that is no certificate at all: no checkpoint, another format,
    plan or method, not a regular file, or the checkpoint of a count not
    finished."""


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
    recounted_by: str = "the reference walk"
    ends_from_plan: bool = False  # the slices' ends those of this version's plans
    # What the count is of: the quadrant's Q(n) itself, or the count of x in
    # another convention that Q(n) makes (n = x + 1 for the closed bound).
    convention: Convention = Convention()
    x: Optional[int] = None

    @property
    def count(self) -> int:
        """The count in the certificate's convention: result where it is Q(n)."""
        return self.convention.from_quarter(self.n if self.x is None else self.x, self.result)

    def __str__(self) -> str:
        plans = sorted(self.slices)
        sizes = " and ".join(str(self.slices[plan]) for plan in plans)
        if len(plans) == 1:
            what = f"plan {plans[0]}'s {sizes} slices tile"
        else:
            numbers = ", ".join(str(plan) for plan in plans[:-1]) + f" and {plans[-1]}"
            what = f"plans {numbers} agree, their {sizes} slices each tile"
        by = f"by {self.recounted_by}, "
        if self.seed is None:
            recount = f"{by}every one recounted, the same"
        elif self.recounted == 0:
            recount = "none recounted"
        else:
            recount = f"{by}{self.recounted} chosen at random (seed {self.seed}) recounted, the same"
        if self.without_crc:
            carry = "neither CRCs nor ends" if self.ends_from_plan else "no CRCs"
            crcs = (
                "the CRCs of the header and the results right and the compressed file's own "
                f"check (its slices' lines carry {carry})"
            )
        else:
            crcs = "every CRC right"
        begin, end = self.extent
        counted = ""
        if not self.convention.plain:
            x = self.n if self.x is None else self.x
            counted = f"{self.convention.describe(x)} = {self.count}, from "
        return (
            f"{self.path}: {counted}{METHODS[self.method].counted}({self.n}) = {self.result}: "
            f"{what} the "
            f"{METHODS[self.method].unit} [{begin}, {end}) and add up to it, {crcs}; "
            f"{recount}"
        )


class _Slice(NamedTuple):
    plan: int
    begin: int
    end: int
    counted: int
    line: int


def result_in_bounds(n: int, count: int) -> bool:
    """Whether count can be Q(n) at all: |Q(n) - pi n / 4| <= 3 sqrt(n) for
    every n >= 1 (doc/certificates.md gives the proof). Exact, in integers,
    for any n: pi is taken to more digits than n has, and a count is refused
    only when it lies outside the bound whatever the digits that follow."""
    digits = len(str(n)) + 10
    low_pi = _pi_scaled(digits)
    scale = 10**digits
    # 4 Q - pi n lies in (high - n, high] / scale.
    high = 4 * scale * count - low_pi * n
    low = high - n
    limit = 144 * n * scale * scale  # (12 sqrt(n) scale)^2
    return not ((low > 0 and low * low > limit) or (high < 0 and high * high > limit))


class _Runs:
    """The slices of one plan as runs of adjacent slices, joined as they are
    read: the slices tile the range exactly when they end as one run from
    its first number to its end. Each run is kept by its two ends, with the
    lines of its first and last slices."""

    def __init__(self) -> None:
        self.by_begin: dict[int, list[int]] = {}  # begin: [end, first line, last line]
        self.by_end: dict[int, int] = {}  # end: begin
        self.slices = 0
        self.total = 0
        # The cut points, as a sum of their hashes: the same for two plans
        # with the same cuts, in whatever order their lines come.
        self.cuts = 0

    def add(self, begin: int, end: int, line: int, where: str) -> None:
        if begin in self.by_begin:
            first = self.by_begin[begin][1]
            raise CertificateError(
                f"{where}: the slice on line {line}, [{begin}, {end}), overlaps the one on "
                f"line {first}"
            )
        if end in self.by_end:
            last = self.by_begin[self.by_end[end]][2]
            raise CertificateError(
                f"{where}: the slice on line {line}, [{begin}, {end}), overlaps the one on "
                f"line {last}"
            )
        run = [end, line, line]
        start = begin
        if begin in self.by_end:  # a run ends where this slice begins
            start = self.by_end.pop(begin)
            before = self.by_begin.pop(start)
            run[1] = before[1]
        if end in self.by_begin:  # and another begins where it ends
            after = self.by_begin.pop(end)
            del self.by_end[after[0]]
            run[0], run[2] = after[0], after[2]
        self.by_begin[start] = run
        self.by_end[run[0]] = start
        digest = hashlib.blake2b(str(begin).encode("ascii"), digest_size=16).digest()
        self.cuts += int.from_bytes(digest, "big")

    def check_tiling(self, begin: int, end: int, unit: str, where: str) -> None:
        at, previous = begin, 0
        for a in sorted(self.by_begin):
            b, first, last = self.by_begin[a]
            if a < at:
                raise CertificateError(
                    f"{where}: the slice on line {first}, which begins at {a}, overlaps "
                    f"another: the slices up to line {previous} reach {at} already"
                )
            if a > at:
                raise CertificateError(f"{where}: no slice holds the {unit} [{at}, {a})")
            at, previous = b, last
        if at < end:
            raise CertificateError(f"{where}: no slice holds the {unit} [{at}, {end})")


class _Contents:
    """What the check keeps of a file as it reads it."""

    def __init__(self, n: int, method: Method, packed: bool, ends_from_plan: bool,
                 convention: Convention, x: Optional[int]) -> None:
        self.n = n
        self.convention = convention
        self.x = x
        self.method = method
        self.packed = packed  # a header with its CRC: the slices' lines may leave theirs out
        # The slices' lines leave their ends out too, and these are the
        # slices of each plan still to come.
        self.ends_from_plan = ends_from_plan
        self.planned: dict[int, Iterator[tuple[int, int]]] = {}
        self.extent = method.extent(n)
        # No more slices than the range has numbers, each slice holding one.
        self.cap = min(MAX_PLAN_SLICES, self.extent[1] - self.extent[0])
        self.plans: dict[int, _Runs] = {}
        self.results: dict[int, tuple[int, int]] = {}  # plan: (count, line)
        self.chosen: list[_Slice] = []
        self.without_crc = 0  # lines of a compressed file that leave their CRC out
        self.runs = 0


def _open(path: str) -> BinaryIO:
    """The file, if it is a regular one: a FIFO would wait for a writer for
    ever, a device give bytes without end, and a directory or a socket none;
    they are refused before they are opened, and again once open (opened
    without waiting), as the checkpoint refuses them."""
    mode = os.stat(path).st_mode
    if not stat.S_ISREG(mode):
        raise NotACertificate(f"{path}: not a certificate (not a regular file: {_kind(mode)})")
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
    flags |= getattr(os, "O_BINARY", 0)
    fd = os.open(path, flags)
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise NotACertificate(
                f"{path}: not a certificate (not a regular file: {_kind(mode)})"
            )
        if hasattr(os, "set_blocking"):
            os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def _chunks(file: BinaryIO, kind: str, path: str) -> Iterator[bytes]:
    """The file's bytes in chunks, uncompressed where kind is "xz" or "gzip"
    (in pieces of a bounded size, however well the input packs), and nothing
    after the compressed stream: both formats check the whole of it (xz with
    a CRC-64, gzip with a CRC-32 and the length), and bytes after it would
    be checked by nothing."""
    if kind == "plain":
        while data := file.read(_CHUNK):
            yield data
        return
    early = CertificateError(f"{path}: the compressed file is damaged (it ends early)")
    try:
        if kind == "xz":
            xz = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
            while not xz.eof:
                data = b""
                if xz.needs_input:
                    data = file.read(_CHUNK)
                    if not data:
                        raise early
                if out := xz.decompress(data, _CHUNK):
                    yield out
            trailing = xz.unused_data
        else:
            gz = zlib.decompressobj(wbits=31)
            data = b""
            while not gz.eof:
                if not data:
                    data = file.read(_CHUNK)
                out = gz.decompress(data, _CHUNK)
                if not out and not data and not gz.unconsumed_tail:
                    raise early
                data = gz.unconsumed_tail
                if out:
                    yield out
            trailing = gz.unused_data
    except (lzma.LZMAError, zlib.error) as error:
        raise CertificateError(f"{path}: the compressed file is damaged ({error})") from None
    if trailing or file.read(1):
        raise CertificateError(f"{path}: bytes after the end of the compressed stream")


def _lines(chunks: Iterator[bytes], path: str) -> Iterator[tuple[int, str]]:
    """The lines with their numbers, without line feeds; CertificateError for
    one too long or cut short, NotACertificate for one that is not text."""
    number = 0
    pending = b""
    for chunk in chunks:
        pending += chunk
        start = 0
        while (feed := pending.find(b"\n", start)) >= 0:
            number += 1
            yield number, _text(pending[start:feed], number, path)
            start = feed + 1
        pending = pending[start:]
        if len(pending) > _LONGEST_LINE:
            if number == 0:
                raise NotACertificate(f"{path}: not a certificate (its first line is too long)")
            raise CertificateError(
                f"{path}: line {number + 1} is too long (over {_LONGEST_LINE} characters)"
            )
    if pending:
        if number == 0:
            raise NotACertificate(f"{path}: not a certificate (no first line)")
        raise CertificateError(f"{path}: line {number + 1} is cut short: the file is not whole")


def _text(raw: bytes, number: int, path: str) -> str:
    if len(raw) > _LONGEST_LINE:
        if number == 1:
            raise NotACertificate(f"{path}: not a certificate (its first line is too long)")
        raise CertificateError(
            f"{path}: line {number} is too long (over {_LONGEST_LINE} characters)"
        )
    try:
        return raw.decode("ascii")
    except UnicodeDecodeError:
        if number == 1:
            raise NotACertificate(f"{path}: not a certificate (not text)") from None
        raise CertificateError(f"{path}: line {number} is damaged (not text)") from None


def _header(
    line: str, path: str
) -> tuple[int, Method, bool, bool, Convention, Optional[int]]:
    """n, the method, whether the line carries its CRC and whether the slices'
    lines leave their ends out, from the first line, "lattice_counter
    checkpoint 1 n=N plan=P", with " method=NAME" where it is not the hull's,
    " convention=disc,closed x=X" for a count of another convention than
    Q(n) and, in a packed certificate, its CRC, after " ends=plan" where the
    slices are those of this version's plans; and the convention and x."""
    fields = line.split(" ")
    magic = _MAGIC.split(" ")
    crc = None
    if len(fields) > len(magic) + 1 and _CRC.fullmatch(fields[-1]):
        crc = fields.pop()
    if fields[: len(magic)] != magic or len(fields) == len(magic):
        raise NotACertificate(f"{path}: not a certificate (its first line is not a checkpoint's)")
    if fields[len(magic)] != str(_FORMAT):
        raise NotACertificate(f"{path}: not a certificate of this version (another format)")
    named: dict[str, str] = {}
    for field in fields[len(magic) + 1 :]:
        key, equals, value = field.partition("=")
        if not equals or key not in ("n", "plan", "method", "convention", "x", "ends"):
            raise NotACertificate(f"{path}: not a certificate (line 1 has a field {field!r})")
        if key in named:
            raise NotACertificate(f"{path}: not a certificate (line 1 has {key}= twice)")
        named[key] = value
    if not {"n", "plan"} <= set(named):
        raise NotACertificate(f"{path}: not a certificate (its first line is not a checkpoint's)")
    text = named["n"]
    if not _NUMBER.fullmatch(text) or not 0 < int(text):
        raise NotACertificate(f"{path}: not a certificate (n = {text} is not a number >= 1)")
    n = int(text)
    try:
        _core.index(n, "verify", "n")
    except ValueError:
        raise NotACertificate(
            f"{path}: not a certificate (n = {text} is past the counts of this version)"
        ) from None
    name = named.get("method", _UNNAMED_METHOD)
    if name not in METHODS:
        raise NotACertificate(f"{path}: counted by a method this version does not know, {name}")
    method = METHODS[name]
    if method.reference_slice is None and n >= 2**128:
        # The divisor sum's slices are counted below 2**128 alone.
        raise NotACertificate(
            f"{path}: not a certificate of this version (a count by {name} of n >= 2**128)"
        )
    if named["plan"] != str(method.plan_version):
        raise NotACertificate(
            f"{path}: not a certificate of this version (plan={named['plan']}, a plan this "
            "version does not know)"
        )
    ends_from_plan = "ends" in named
    if ends_from_plan and f"ends={named['ends']}" != _ENDS_FROM_PLAN:
        raise NotACertificate(
            f"{path}: not a certificate of this version (ends={named['ends']}, a form this "
            "version does not know)"
        )
    if crc is not None and crc != _crc(n, " ".join(fields)):
        raise CertificateError(f"{path}: line 1 is damaged (its CRC)")
    if ends_from_plan and crc is None:
        # Nothing else would bind n to lines that carry no CRCs.
        raise CertificateError(f"{path}: line 1 is damaged (ends=plan without its CRC)")
    convention, x = _convention(named, n, path)
    return n, method, crc is not None, ends_from_plan, convention, x


def _convention(named: dict[str, str], n: int, path: str) -> tuple[Convention, Optional[int]]:
    """The convention and its bound x that the header names, where it names
    one: x must be the bound whose count the slices of n make."""
    if "convention" not in named and "x" not in named:
        return Convention(), None
    field = named.get("convention", "")
    if field not in FIELDS:
        raise NotACertificate(
            f"{path}: not a certificate of this version (convention={field}, a convention "
            "this version does not know)"
        )
    convention = FIELDS[field]
    text = named.get("x", "")
    if not _NUMBER.fullmatch(text) or int(text).bit_length() > 256:
        raise NotACertificate(f"{path}: not a certificate (x = {text} is not a bound)")
    x = int(text)
    if convention.strict_bound(x) != n:
        raise CertificateError(
            f"{path}: line 1 is damaged: the count of x = {x} ({field}) is made from the slices "
            f"of {convention.strict_bound(x)}, not of n = {n}"
        )
    return convention, x


def _fields(line: str, compressed: bool, contents: _Contents) -> tuple[list[int], bool, bool]:
    """The numbers of a line after the first, whether it is a result line and
    whether it carries its CRC; ValueError for a line that is none."""
    fields = line.split(" ")
    result = fields[0] == "result"
    if result:
        fields = fields[1:]
    elif contents.ends_from_plan:
        # "plan difference", in a compressed file alone (the header, with
        # its CRC, said so).
        if not compressed or len(fields) != 2:
            raise ValueError("its CRC or its fields")
        if not _PACKED_SLICE.fullmatch(line):
            raise ValueError("a field that is not a number in plain decimal")
        return [int(field) for field in fields], False, False
    width = 2 if result else 4
    with_crc = len(fields) == width + 1
    if with_crc:
        if not _CRC.fullmatch(fields[-1]):
            raise ValueError("its CRC")
        body = line.rpartition(" ")[0]
        if fields[-1] != _crc(contents.n, body):
            raise ValueError("its CRC")
        fields = fields[:-1]
    elif len(fields) != width or result or not (compressed and contents.packed):
        raise ValueError("its CRC or its fields")
    if not _NUMBERS.fullmatch(" ".join(fields)):
        raise ValueError("a field that is not a number in plain decimal")
    return [int(field) for field in fields], result, with_crc


def _column_top(m: int, a: int) -> int:
    return isqrt(m - a * a)


def _check_slice(contents: _Contents, plan: int, a: int, b: int, counted: int, line: int,
                 where: str) -> None:
    """A slice's columns and count in their ranges: within the range the
    plans tile, and a count between the fewest and the most points that its
    columns can hold."""
    begin, end = contents.extent
    unit = contents.method.unit
    if a >= b:
        raise CertificateError(f"{where}: the slice on line {line}, [{a}, {b}), is empty")
    if a < begin:
        raise CertificateError(
            f"{where}: the slice on line {line}, [{a}, {b}), starts before {begin}"
        )
    if b > end:
        raise CertificateError(
            f"{where}: the slice on line {line} reaches past the {unit} [{begin}, {end})"
        )
    if contents.method.name == "hull":
        # Column a holds F(a) + 1 points, and F falls as a grows.
        m = contents.n - 1
        fewest = (b - a) * (_column_top(m, b - 1) + 1)
        most = (b - a) * (_column_top(m, a) + 1)
        if not fewest <= counted <= most:
            raise CertificateError(
                f"{where}: the slice on line {line}, {unit} [{a}, {b}), states {counted} "
                f"points, which its columns cannot hold (between {fewest} and {most})"
            )
    elif contents.method.counted == "D":
        # Column k holds floor(x / k) points, which falls as k grows.
        fewest = (b - a) * (contents.n // (b - 1))
        most = (b - a) * (contents.n // a)
        if not fewest <= counted <= most:
            raise CertificateError(
                f"{where}: the slice on line {line}, {unit} [{a}, {b}), states {counted} "
                f"points, which its columns cannot hold (between {fewest} and {most})"
            )
    elif counted >= 2**128:
        raise CertificateError(
            f"{where}: the slice on line {line}, {unit} [{a}, {b}), states {counted}, past the "
            "range of a slice's sum (below 2**128)"
        )


def _planned_slice(contents: _Contents, plan: int, difference: int, line: int, runs: _Runs,
                   where: str) -> tuple[int, int, int]:
    """The next slice of the plan, and its count, for a packed line that
    leaves the ends out."""
    if plan not in contents.planned:
        cuts = contents.method.cut_points(contents.n, shifted=plan == 1)
        contents.planned[plan] = pairwise(cuts)
    ends = next(contents.planned[plan], None)
    if ends is None:
        raise CertificateError(
            f"{where}: line {line} is a slice more than the plan has ({runs.slices})"
        )
    a, b = ends
    return a, b, contents.method.approximate(contents.n, a, b) + difference


def _read(
    path: str,
    sample: int,
    chooser: random.Random,
    every: Optional[Callable[[_Slice], None]] = None,
) -> _Contents:
    """The file read and checked line by line, sample slices chosen at
    random as they stream past, and every slice handed to `every` where
    there is one."""
    with _open(path) as raw:
        start = raw.read(len(_XZ_MAGIC))
        raw.seek(0)
        kind = "xz" if start == _XZ_MAGIC else "gzip" if start.startswith(_GZIP_MAGIC) else "plain"
        compressed = kind != "plain"
        lines = _lines(_chunks(raw, kind, path), path)
        first = next(lines, None)
        if first is None:
            raise NotACertificate(f"{path}: not a certificate (empty)")
        contents = _Contents(*_header(first[1], path))
        seen = 0
        for number, line in lines:
            try:
                numbers, result, with_crc = _fields(line, compressed, contents)
            except ValueError as error:
                raise CertificateError(f"{path}: line {number} is damaged ({error})") from None
            contents.without_crc += not with_crc
            plan = numbers[0]
            if plan not in _PLANS:
                raise CertificateError(f"{path}: line {number} is of plan {plan}, not 0 or 1")
            where = f"{path}: plan {plan}"
            if result:
                if plan in contents.results:
                    earlier = contents.results[plan][1]
                    raise CertificateError(
                        f"{path}: line {number} states the result of plan {plan} "
                        f"again (line {earlier})"
                    )
                if not contents.method.plausible(contents.n, numbers[1]):
                    raise CertificateError(
                        f"{path}: line {number} states a count that no n = {contents.n} can "
                        f"have, {numbers[1]} ({contents.method.plausible_said})"
                    )
                contents.results[plan] = (numbers[1], number)
                continue
            runs = contents.plans.setdefault(plan, _Runs())
            if contents.ends_from_plan:
                a, b, counted = _planned_slice(contents, plan, numbers[1], number, runs, where)
            else:
                _, a, b, counted = numbers
            _check_slice(contents, plan, a, b, counted, number, where)
            if runs.slices >= contents.cap:
                raise CertificateError(
                    f"{where}: line {number} is a slice more than a plan can have "
                    f"({contents.cap})"
                )
            before = len(runs.by_begin)
            runs.add(a, b, number, where)
            contents.runs += len(runs.by_begin) - before
            if contents.runs > MAX_RUNS:
                raise CertificateError(
                    f"{path}: line {number}: the slices are too scattered to check (more "
                    f"than {MAX_RUNS} runs of them apart at once)"
                )
            runs.slices += 1
            runs.total += counted
            # The slices to recount, sampled as they stream past (each of the
            # slices seen so far is kept with the same chance).
            chosen = _Slice(plan, a, b, counted, number)
            seen += 1
            if every is not None:
                every(chosen)
            elif len(contents.chosen) < sample:
                contents.chosen.append(chosen)
            else:
                place = chooser.randrange(seen)
                if place < sample:
                    contents.chosen[place] = chosen
    return contents


def _check_totals(contents: _Contents, path: str) -> int:
    """The result, once every plan's slices tile the range and make the
    count stated, and the plans agree."""
    for plan in sorted(contents.plans):
        if plan not in contents.results:
            raise NotACertificate(
                f"{path}: not a certificate: plan {plan} has no result line "
                "(the checkpoint of a count not finished)"
            )
    if not contents.results:
        raise NotACertificate(
            f"{path}: not a certificate: no result line (the checkpoint of a count not finished)"
        )
    begin, end = contents.extent
    for plan, (stated, line) in sorted(contents.results.items()):
        runs = contents.plans.get(plan, _Runs())
        runs.check_tiling(begin, end, contents.method.unit, f"{path}: plan {plan}")
        made = contents.method.whole_count(contents.n, runs.total)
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
    cuts = {(runs.slices, runs.cuts) for runs in contents.plans.values()}
    if len(contents.plans) > 1 and len(cuts) == 1 and end > begin:
        raise CertificateError(
            f"{path}: plans 0 and 1 are one plan twice (the same cut points), which confirms "
            "nothing"
        )
    return stated_counts.pop()


def _recount(
    n: int,
    method: Method,
    chosen: list[_Slice],
    worker: Callable[[int, int, int], int],
    workers: int,
    executor: Optional[futures.Executor],
    reporter: _Reporter,
    path: str,
) -> None:
    # A key's first number is the slice's place among those chosen: the
    # loop that runs them hands keys back as they are.
    keys = [(place, entry.begin, entry.end) for place, entry in enumerate(chosen)]

    def check(key: tuple[int, int, int], got: int) -> None:
        entry = chosen[key[0]]
        if got != entry.counted:
            raise CertificateError(
                f"{path}: the slice of plan {entry.plan} on line {entry.line}, "
                f"{method.unit} [{entry.begin}, {entry.end}), is wrong: the file says "
                f"{entry.counted}, it counts {got}"
            )
        reporter.advance()

    _spread.run_slices(worker, n, keys, workers, executor, check, None)


# With every slice recounted, the file is read a second time and its slices
# recounted this many at a time, so that they need not all be in memory.
_RECOUNT_BATCH = 1 << 16


def verify(
    path: Path,
    *,
    sample: Optional[int] = DEFAULT_SAMPLE,
    seed: Optional[int] = None,
    jobs: Optional[int] = 1,
    executor: Optional[futures.Executor] = None,
    progress: Progress = False,
    recount: str = "reference",
) -> Verified:
    """Checks the certificate at path: the finished checkpoint of a count,
    plain or compressed with xz or gzip. Every field in its range, every
    CRC, the slices of each plan tiling the range exactly, their sum making
    the count stated, the plans agreeing (and being two, not one twice);
    then sample slices chosen at random (sample=None: every one) counted
    again, which must give the counts in the file.

    recount="reference" (the default) recounts a hull count's slices with
    the library's reference walk, which shares no code with the fast walk
    that counted them; recount="fast" with the fast walk, in about a third
    of the time. A count by divisors is recounted by the divisor sum.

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
    if recount not in RECOUNTS:
        raise ValueError(f"verify() takes recount='reference' or 'fast', not {recount!r}")
    workers = _workers(jobs, "verify")
    if executor is not None and not isinstance(executor, futures.Executor):
        raise TypeError(
            f"verify() takes a concurrent.futures.Executor, not {type(executor).__name__}"
        )
    if sample is None:
        seed = None
    elif seed is None:
        seed = random.SystemRandom().randrange(2**32)
    contents = _read(name, 0 if sample is None else sample, random.Random(seed))
    result = _check_totals(contents, name)
    method = contents.method
    if method.reference_slice is not None and recount == "reference":
        worker, by = method.reference_slice, _RECOUNTED_BY["reference"]
    elif method.reference_slice is not None:
        worker, by = method.count_slice, _RECOUNTED_BY["fast"]
    else:
        worker, by = method.count_slice, "the divisor sum"
    every = sum(runs.slices for runs in contents.plans.values())
    chosen = contents.chosen
    reporter = _Reporter(progress, 0, every if sample is None else len(chosen), "recount")
    try:
        if sample is None:
            # The second reading is checked as the first, line by line, and
            # must come to the same result: the file has not changed.
            batch: list[_Slice] = []

            def take(entry: _Slice) -> None:
                batch.append(entry)
                if len(batch) == _RECOUNT_BATCH:
                    _recount(contents.n, method, batch, worker, workers, executor, reporter, name)
                    batch.clear()

            again = _read(name, 0, random.Random(seed), take)
            _recount(contents.n, method, batch, worker, workers, executor, reporter, name)
            if _check_totals(again, name) != result:
                raise CertificateError(f"{name}: the file changed while it was checked")
            recounted = every
        else:
            _recount(contents.n, method, chosen, worker, workers, executor, reporter, name)
            recounted = len(chosen)
    finally:
        reporter.close()
    return Verified(
        path=name,
        n=contents.n,
        method=method.name,
        result=result,
        extent=contents.extent,
        slices={plan: runs.slices for plan, runs in sorted(contents.plans.items())},
        recounted=recounted,
        seed=seed if recounted < every else None,
        without_crc=contents.without_crc,
        recounted_by=by,
        ends_from_plan=contents.ends_from_plan,
        convention=contents.convention,
        x=contents.x,
    )


def pack(path: Path, packed: Path) -> Verified:
    """Writes the certificate at path (a finished checkpoint, or a
    certificate packed before) to packed in the form kept in results/:
    compressed with xz, whose CRC-64 covers every line; the header with
    " ends=plan" and a CRC of its own; each slice's line "plan difference",
    in the order of this version's plan, without its ends, which the plan
    gives, nor its CRC, the count less the method's approximation of it
    (the few digits by which a count near 10^38 differs from a smooth sum);
    the result lines whole. Near 10^38 that takes a line from some 22 bytes
    to some 3.

    The file is checked as verify() checks it, without a recount, before it
    is packed, and its slices must be those of this version's plans.
    Returns what verify() says of the packed file."""
    name = os.fspath(path)
    counts: dict[int, dict[tuple[int, int], int]] = {}

    def keep(entry: _Slice) -> None:
        counts.setdefault(entry.plan, {})[entry.begin, entry.end] = entry.counted

    contents = _read(name, 0, random.Random(0), keep)
    _check_totals(contents, name)
    method, n = contents.method, contents.n
    header = f"{_MAGIC} {_FORMAT} n={n} plan={method.plan_version}"
    if method.name != _UNNAMED_METHOD:
        header += f" method={method.name}"
    if not contents.convention.plain:
        header += f" convention={contents.convention.field()} x={contents.x}"
    header += f" {_ENDS_FROM_PLAN}"
    lines = [f"{header} {_crc(n, header)}\n"]
    for plan, slices in sorted(counts.items()):
        for a, b in pairwise(method.cut_points(n, shifted=plan == 1)):
            if (a, b) not in slices:
                raise CertificateError(
                    f"{name}: plan {plan} is not this version's plan (it has no slice "
                    f"[{a}, {b})): its slices cannot leave their ends out"
                )
            lines.append(f"{plan} {slices.pop((a, b)) - method.approximate(n, a, b)}\n")
    for plan, (result, _) in sorted(contents.results.items()):
        body = f"result {plan} {result}"
        lines.append(f"{body} {_crc(n, body)}\n")
    target = os.fspath(packed)
    part = target + ".part"
    with lzma.open(part, "wb", preset=9 | lzma.PRESET_EXTREME) as out:
        out.write("".join(lines).encode("ascii"))
    os.replace(part, target)
    return verify(target, sample=0)
