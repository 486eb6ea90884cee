"""The checkpoint of a spread count: one line for each finished slice,
appended, flushed and synced to the disk as it ends, so that a count
started again with the same file counts only the slices not yet in it.

The file is text. Its first line names n and the plan (and the method, for
any but the hull walk, whose first line has no method in it); each line after it
is one slice: the plan it belongs to (0 the plain plan, 1 the shifted one),
its columns, its count, and a CRC-32 of all of that and n, so that a line
damaged or copied from another file is caught rather than added in. A last
line without its line feed is one the process was killed in the middle of
writing: it is left out, and cut off before the next line is written.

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
from types import TracebackType
from typing import Iterable, NamedTuple, Optional, Union

from ._plan import PLAN_VERSION

try:
    import fcntl
except ImportError:  # not on Windows: the file is then not locked
    fcntl = None  # type: ignore[assignment]

_MAGIC = "lattice_counter checkpoint"
_FORMAT = 1

SliceKey = tuple[int, int, int]  # (plan, a_begin, a_end)


def _crc(n: int, line: str) -> str:
    return format(zlib.crc32(f"{n} {line}".encode("ascii")), "08x")


def _line(n: int, body: str) -> str:
    return f"{body} {_crc(n, body)}\n"


_RESULT = "result"


class SliceLine(NamedTuple):
    plan: int
    a_begin: int
    a_end: int
    counted: int


class ResultLine(NamedTuple):
    plan: int
    result: int


def parse_line(n: int, line: str) -> Optional[Union[SliceLine, ResultLine]]:
    """A line after the first one (without its line feed), if its fields are
    whole numbers and its CRC is that of them and n; None if not."""
    body, _, crc = line.rpartition(" ")
    fields = body.split(" ")
    if crc != _crc(n, body):
        return None
    if fields[0] == _RESULT:
        fields = fields[1:]
        if len(fields) != 2 or not all(field.isdigit() for field in fields):
            return None
        return ResultLine(int(fields[0]), int(fields[1]))
    if len(fields) != 4 or not all(field.isdigit() for field in fields):
        return None
    return SliceLine(*(int(field) for field in fields))


class Checkpoint:
    """The finished slices of the count of n, read from path (created if it is
    not there), and the file kept open to add to. ValueError, naming the file,
    for a file that is no checkpoint, is for another n or another plan, or is
    damaged; OSError for a file that cannot be read or written."""

    def __init__(
        self,
        path: str | os.PathLike[str],
        n: int,
        plan: Iterable[SliceKey],
        *,
        method: str = "hull",
        plan_version: int = PLAN_VERSION,
    ) -> None:
        self.path = os.fspath(path)
        self.n = n
        self.method = method
        self.done: dict[SliceKey, int] = {}
        self.results: dict[int, int] = {}  # plan: the count its result line states
        named_method = "" if method == "hull" else f" method={method}"
        header = f"{_MAGIC} {_FORMAT} n={n} plan={plan_version}{named_method}\n"
        created = not os.path.exists(self.path)
        self._fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            self._lock()
            data = self._read_all()
            whole = data[: data.rfind(b"\n") + 1]  # a torn last line left out
            if not whole and not header.encode("ascii").startswith(data):
                # Not a header cut short, so not a file of ours to cut.
                raise self._refuse("not a checkpoint (its first line is not a checkpoint's)")
            if whole:
                self._load(whole, header, set(plan))
            if len(whole) != len(data):
                os.ftruncate(self._fd, len(whole))
            os.lseek(self._fd, 0, os.SEEK_END)
            if not whole:
                self._write(header)
            if created:
                self._sync_directory()
        except BaseException:
            os.close(self._fd)
            raise

    def _refuse(self, reason: str) -> ValueError:
        return ValueError(f"checkpoint {self.path}: {reason}")

    def _lock(self) -> None:
        if fcntl is None:
            return
        try:
            fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise self._refuse("in use by another count") from None

    def _read_all(self) -> bytes:
        chunks = []
        while chunk := os.read(self._fd, 1 << 20):
            chunks.append(chunk)
        return b"".join(chunks)

    def _load(self, data: bytes, header: str, plan: set[SliceKey]) -> None:
        try:
            lines = data.decode("ascii").splitlines()
        except UnicodeDecodeError:
            raise self._refuse("not a checkpoint (not text)") from None
        first = lines[0].split(" ")
        if " ".join(first[:2]) != _MAGIC:
            raise self._refuse("not a checkpoint (its first line is not a checkpoint's)")
        if lines[0] + "\n" != header:
            named = dict(field.split("=", 1) for field in first[3:] if "=" in field)
            if first[2:3] != [str(_FORMAT)]:
                raise self._refuse("written in another format")
            if named.get("n") != str(self.n):
                raise self._refuse(f"for n = {named.get('n')}, not {self.n}")
            if named.get("method", "hull") != self.method:
                raise self._refuse(
                    f"of a count by another method ({named.get('method', 'hull')}, not {self.method})"
                )
            raise self._refuse("for another plan of slices (an older or newer version)")
        plans = {key[0] for key in plan}
        for number, line in enumerate(lines[1:], start=2):
            entry = parse_line(self.n, line)
            if entry is None:
                raise self._refuse(f"line {number} is damaged")
            if isinstance(entry, ResultLine):
                if entry.plan not in plans:
                    raise self._refuse(f"line {number} is a result of another plan")
                if entry.plan in self.results:
                    raise self._refuse(f"line {number} states a result a second time")
                self.results[entry.plan] = entry.result
                continue
            key = (entry.plan, entry.a_begin, entry.a_end)
            if key not in plan:
                raise self._refuse(f"line {number} is a slice of another plan")
            self.done[key] = entry.counted

    def _write(self, text: str) -> None:
        data = text.encode("ascii")
        while data:
            data = data[os.write(self._fd, data) :]
        os.fsync(self._fd)

    def _sync_directory(self) -> None:
        # The new file's name reaches the disk too, not only its lines.
        try:
            directory = os.open(os.path.dirname(os.path.abspath(self.path)), os.O_RDONLY)
        except OSError:
            return
        try:
            os.fsync(directory)
        except OSError:
            pass
        finally:
            os.close(directory)

    def record(self, key: SliceKey, count: int) -> None:
        """Adds a finished slice, on the disk before this returns."""
        self._write(_line(self.n, f"{key[0]} {key[1]} {key[2]} {count}"))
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

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def __enter__(self) -> Checkpoint:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self.close()
