"""The checkpoint of a spread count: one line for each finished slice,
written as it ends and on the disk within a second, so that a count started
again with the same file counts only the slices not yet in it. The syncs are
grouped, one for all the lines written in a fifth of a second, by a thread
of the file's own: a sync for each line capped the count at some thousands
of slices a second, fewer than a large cluster ends.

The file is text. Its first line names n and the plan (and the method, for
any but the hull walk, whose first line has no method in it; and for a count
of the whole disc or of the closed bound, the convention and its bound x,
whose count the slices of n make); each line after it
is one slice: the plan it belongs to (0 the plain plan, 1 the shifted one),
its columns, its count, and a CRC-32 of all of that and n, so that a line
damaged or copied from another file is caught rather than added in. A last
line without its line feed is one the process was killed in the middle of
writing: it is left out, and cut off before the next line is written. The
file is read a line at a time, and only a regular file is read: a file that
is no checkpoint is refused after its first line, a FIFO or a device at once.

When every slice of a plan is in, a line "result PLAN COUNT CRC" states the
count of n that they make, with its CRC made the same way, and the file is
a certificate of it: the slices, their counts and the result, which anyone
can check, and recount slice by slice (_certificate.py). A count started
again on a file with every slice counts nothing, and adds the line if it is
not there.
"""

from __future__ import annotations

import os
import zlib
from typing import Iterable, NamedTuple, Optional, Union

from ._checkpoint_file import COMPRESSED, CheckpointFile
from ._conventions import Convention
from ._plan import PLAN_VERSION
from ._signals import uninterrupted

_MAGIC = "lattice_counter checkpoint"
_FORMAT = 1

SliceKey = tuple[int, int, int]  # (plan, a_begin, a_end)



def _crc(n: int, line: str) -> str:
    return format(zlib.crc32(f"{n} {line}".encode("ascii")), "08x")


def _line(n: int, body: str) -> str:
    return f"{body} {_crc(n, body)}\n"


_RESULT = "result"

# The fields of a first line (and a packed certificate's ends=).
_HEADER_KEYS = ("n", "plan", "method", "convention", "x", "ends")


class SliceLine(NamedTuple):
    plan: int
    a_begin: int
    a_end: int
    counted: int


class ResultLine(NamedTuple):
    plan: int
    result: int


def _fields(body: str) -> Optional[Union[SliceLine, ResultLine]]:
    fields = body.split(" ")
    if fields[0] == _RESULT:
        fields = fields[1:]
        if len(fields) != 2 or not all(field.isdigit() for field in fields):
            return None
        return ResultLine(int(fields[0]), int(fields[1]))
    if len(fields) != 4 or not all(field.isdigit() for field in fields):
        return None
    return SliceLine(*(int(field) for field in fields))


def parse_line(
    n: int, line: str, *, crc: bool = True
) -> Optional[Union[SliceLine, ResultLine]]:
    """A line after the first one (without its line feed), if its fields are
    whole numbers and its CRC is that of them and n; None if not. With
    crc=False the line may also come without its CRC (as in a compressed
    certificate, whose format checks the whole file instead)."""
    body, _, check = line.rpartition(" ")
    entry = _fields(body) if check == _crc(n, body) else None
    if entry is None and not crc:
        entry = _fields(line)
    return entry


class Checkpoint(CheckpointFile):
    """The finished slices of the count of n, read from path (created if it is
    not there), and the file kept open to add to. ValueError, naming the file,
    for a file that is no checkpoint, is for another n or another plan, or is
    damaged; OSError for a file that cannot be read or written."""

    _USER = "count"
    _NOT_OURS = "not a checkpoint (its first line is not a checkpoint's)"
    # A slice's line (four numbers below 2**256 and a CRC) is far shorter.
    _MAX_LINE = 512
    _SYNCER_NAME = "checkpoint sync"

    def __init__(
        self,
        path: str | os.PathLike[str],
        n: int,
        plan: Iterable[SliceKey],
        *,
        method: str = "hull",
        plan_version: int = PLAN_VERSION,
        convention: Convention = Convention(),
        x: Optional[int] = None,
    ) -> None:
        self.n = n
        self.method = method
        self.done: dict[SliceKey, int] = {}
        self.results: dict[int, int] = {}  # plan: the count its result line states
        self.convention = convention
        self.x = n if x is None else x
        self._plan = set(plan)
        self._plans = {key[0] for key in self._plan}
        named_method = "" if method == "hull" else f" method={method}"
        # The plain count's first line is as it has always been.
        counted = "" if convention.plain else f" convention={convention.field()} x={x}"
        header = f"{_MAGIC} {_FORMAT} n={n} plan={plan_version}{named_method}{counted}\n"
        super().__init__(path, header)

    def _check_start(self, start: bytes) -> None:
        """A file compressed with xz or gzip (a certificate as results/
        keeps it, or a checkpoint packed away) is refused with what to do."""
        for magic, tool, suffix in COMPRESSED:
            if start.startswith(magic):
                unpacked = self.path[: -len(suffix)] if self.path.endswith(suffix) else "the file"
                raise self._refuse(
                    f"compressed with {tool}: a count resumes from the unpacked file only "
                    f"({tool} -dk {self.path} writes it to {unpacked}); a certificate is "
                    "checked as it is, with --verify"
                )

    def _header(self, data: bytes, header: str) -> None:
        line = data.decode("ascii", "replace")
        first = line.split(" ")
        if " ".join(first[:2]) != _MAGIC:
            raise self._refuse(self._NOT_OURS)
        if line + "\n" != header:
            named = dict(field.split("=", 1) for field in first[3:] if "=" in field)
            if first[2:3] != [str(_FORMAT)]:
                raise self._refuse("written in another format")
            # A key spelt wrong would read as a field left out: the default
            # convention or method, and a refusal that blames the wrong thing.
            unknown = [key for key in named if key not in _HEADER_KEYS]
            if unknown:
                raise self._refuse(
                    f"its first line has a field {unknown[0]}= that no checkpoint has (it is "
                    "damaged)"
                )
            # Before n: the closed bound's count of x has the slices of x + 1.
            convention = named.get("convention", Convention().field())
            if convention != self.convention.field():
                raise self._refuse(
                    f"of a count of another convention ({convention}, not "
                    f"{self.convention.field()})"
                )
            if not self.convention.plain and "x" not in named:
                raise self._refuse("its first line names no x= (it is damaged)")
            if not self.convention.plain and named.get("x") != str(self.x):
                raise self._refuse(f"for x = {named.get('x')}, not {self.x}")
            if named.get("n") != str(self.n):
                raise self._refuse(f"for n = {named.get('n')}, not {self.n}")
            if named.get("method", "hull") != self.method:
                raise self._refuse(
                    f"of a count by another method ({named.get('method', 'hull')}, not {self.method})"
                )
            last = first[-1]
            if "ends" in named or (len(last) == 8 and all(c in "0123456789abcdef" for c in last)):
                # A header with a CRC of its own is a packed certificate's,
                # whose lines leave out what a count resumes from.
                raise self._refuse(
                    "a packed certificate, not a checkpoint: a count cannot resume from it "
                    "(check it with --verify)"
                )
            raise self._refuse("for another plan of slices (an older or newer version)")

    def _entry(self, number: int, data: bytes) -> None:
        try:
            line = data.decode("ascii")
        except UnicodeDecodeError:
            raise self._refuse(f"line {number} is damaged (a byte that is not ASCII)") from None
        entry = parse_line(self.n, line)
        if entry is None:
            raise self._refuse(f"line {number} is damaged")
        if isinstance(entry, ResultLine):
            if entry.plan not in self._plans:
                raise self._refuse(f"line {number} is a result of another plan")
            if entry.plan in self.results:
                raise self._refuse(f"line {number} states a result a second time")
            self.results[entry.plan] = entry.result
            return
        key = (entry.plan, entry.a_begin, entry.a_end)
        if key not in self._plan:
            raise self._refuse(f"line {number} is a slice of another plan")
        self.done[key] = entry.counted

    @uninterrupted  # a line written and not noted would be written twice
    def record(self, key: SliceKey, count: int) -> None:
        """Adds a finished slice: written before this returns (a killed
        process keeps it), on the disk within a second. A slice the file
        holds already with that count is not written again: the way out of
        an interrupted count keeps every slice that may not have been kept."""
        if self.done.get(key) == count:
            return
        self._add(_line(self.n, f"{key[0]} {key[1]} {key[2]} {count}"))
        self.done[key] = count

    def finish(self, plan: int, result: int) -> None:
        """States the count of a plan whose every slice is in the file, in a
        line of its own, unless the file states it already; ValueError if it
        states another count than its slices make."""
        stated = self.results.get(plan)
        if stated is None:
            self._write(_line(self.n, f"{_RESULT} {plan} {result}"))
            self.results[plan] = result
        elif stated != result:
            raise self._refuse(
                f"it states {stated} as the count of plan {plan}, its slices make {result}"
            )
