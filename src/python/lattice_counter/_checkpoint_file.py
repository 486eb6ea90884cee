"""The file under a checkpoint, a count's (_checkpoint.py) and a scan's
(_scan_checkpoint.py) alike: a text file of a first line and a line for each
piece of work that ended, each written as it ends and on the disk within a
second. What the lines say is each checkpoint's own; how the file is kept
is the same for both, and is here.

Only a regular file is opened: a FIFO would wait for a writer for ever and a
device would give bytes without end. The file is locked while it is in use,
so that two runs never add to the same one. It is read a line at a time; a
last line without its line feed is one the process was killed in the middle
of writing: it is left out, and cut off before the next line is written. The
first line is written as the file is created, in a step that an interrupt
does not cut, and a file this run created that still holds nothing when it
fails (a disk that is full) is removed: an empty file would only be a puzzle.

The syncs are grouped, one for all the lines written in a fifth of a second,
by a thread of the file's own: a sync for each line capped a count at some
thousands of slices a second, fewer than a large cluster ends.

A checkpoint may also be written anew, whole, to fold many lines into fewer
(a scan's windows into one): into a file of its own beside it, synced, then
renamed over it, so that a kill at any moment leaves the old file or the
new one, never a part of either.

A path that is a symbolic link is resolved once, as the file is opened, and
the file it names is the one read, locked and written anew: a rename over
the link itself would leave a regular file in its place and the link's
target stale, and a run that locked the link's target would not keep out
one that came by another name.
"""

from __future__ import annotations

import os
import stat
import tempfile
import threading
from types import TracebackType
from typing import ClassVar, Optional, TypeVar

from ._signals import uninterrupted

try:
    import fcntl
except ImportError:  # not on Windows: the file is then not locked
    fcntl = None  # type: ignore[assignment]

# The lines written in this time share one sync.
_SYNC_EVERY = 0.2

# The compressed formats that a checkpoint is known by, each by its first
# bytes and its name: a count's checkpoint refuses such a file with how to
# unpack it, and every checkpoint a name of theirs that is not there yet.
COMPRESSED = ((b"\xfd7zXZ\x00", "xz", ".xz"), (b"\x1f\x8b", "gzip", ".gz"))


def check_name(path: str | os.PathLike[str]) -> None:
    """ValueError for a checkpoint named as a compressed file is (q.txt.xz)
    that is not there yet: it would be written as plain text under that
    name, which the compressor's tools refuse and a reader takes for what
    it is not. One that is there is read by its first bytes."""
    name = os.fspath(path)
    for _, tool, suffix in COMPRESSED:
        if name.endswith(suffix) and not os.path.lexists(name):
            raise ValueError(
                f"checkpoint {name}: a name for a file compressed with {tool}, and a checkpoint "
                f"is written plain: name it without {suffix} ({tool} -k packs it once it has "
                "ended)"
            )


_File = TypeVar("_File", bound="CheckpointFile")


def _write_all(fd: int, text: str) -> None:
    """text written to fd whole, however many writes that takes."""
    data = text.encode("ascii")
    while data:
        data = data[os.write(fd, data) :]


def _kind(mode: int) -> str:
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a regular file"


class CheckpointFile:
    """A checkpoint's file at path, opened (created, with header as its first
    line, if it is not there), locked, read and kept open to add to. A
    subclass reads the lines: _header the first, _entry each after it, with
    what it needs for them set before this starts. ValueError, naming the
    file, for a file that is refused; OSError, naming it, for one that
    cannot be read or written."""

    # What runs on the file, for the refusal of a file in use: "count".
    _USER: ClassVar[str]
    # Why a file whose first line is not this checkpoint's is refused.
    _NOT_OURS: ClassVar[str]
    # A line far longer than the longest this checkpoint writes is damaged,
    # and is not read on to its end.
    _MAX_LINE: ClassVar[int]
    _SYNCER_NAME: ClassVar[str]

    def __init__(self, path: str | os.PathLike[str], header: str) -> None:
        check_name(path)
        self.path = os.fspath(path)  # as given, for the messages
        # What is opened, locked and renamed over: the link's target.
        self._file = os.path.realpath(self.path) if os.path.islink(self.path) else self.path
        self._header_text = header
        # The syncing thread's hold on the descriptor, which a rewrite swaps.
        self._fd_lock = threading.Lock()
        self._syncer: Optional[threading.Thread] = None
        self._dirty = threading.Event()
        self._closing = threading.Event()
        self._sync_error: Optional[OSError] = None
        self._fd = -1
        created = self._open_with_header(header)
        try:
            self._lock()
            whole = self._load(header)  # a torn last line left out
            if whole != os.fstat(self._fd).st_size:
                os.ftruncate(self._fd, whole)
            os.lseek(self._fd, 0, os.SEEK_END)
            if not whole:
                self._write(header)
            if created:
                self._sync_directory()
        except OSError as error:
            self._give_up(created)
            raise self._named(error) from None
        except BaseException:
            self._give_up(created)
            raise
        self._start_syncer()

    def _header(self, data: bytes, header: str) -> None:
        """Refuses a first line (data, without its line feed) that is not
        header's, saying why."""
        raise NotImplementedError

    def _entry(self, number: int, data: bytes) -> None:
        """Takes in line number (data, without its line feed), or refuses it."""
        raise NotImplementedError

    def _check_start(self, start: bytes) -> None:
        """Refuses a file by its first bytes, before its first line is read."""

    def _give_up(self, created: bool) -> None:
        """Closes the file, and removes it if this run created it and it
        holds nothing yet (an interrupt in its first moments, a disk that
        is full)."""
        try:
            empty = created and os.fstat(self._fd).st_size == 0
        except OSError:
            empty = False
        os.close(self._fd)
        self._fd = -1
        if empty:
            try:
                os.remove(self._file)
            except OSError:
                pass

    @uninterrupted  # a file created and left without its first line
    def _open_with_header(self, header: str) -> bool:
        """Opens the file into self._fd, and writes the header into it if
        this creates it; whether it did. An interrupt waits for both, so that
        no run leaves an empty file behind."""
        created = not os.path.exists(self._file)
        self._fd = self._open()
        if created and os.fstat(self._fd).st_size == 0:
            try:
                self._append(header)
            except OSError as error:
                self._give_up(created)
                raise self._named(error) from None
        return created

    def _open(self) -> int:
        # A FIFO or a device is refused before it is opened, and again once
        # open (opened without waiting), in case one took the file's place
        # in the meantime.
        try:
            mode = os.stat(self._file).st_mode
        except FileNotFoundError:
            pass
        except OSError as error:  # a loop of links, a folder that cannot be searched
            raise self._named(error) from None
        else:
            if not stat.S_ISREG(mode):
                raise self._refuse(f"not a regular file ({_kind(mode)})")
        nonblocking = getattr(os, "O_NONBLOCK", 0)
        flags = os.O_RDWR | os.O_CREAT | nonblocking | getattr(os, "O_NOCTTY", 0)
        try:
            fd = os.open(self._file, flags, 0o644)
        except OSError as error:
            raise self._named(error) from None
        try:
            mode = os.fstat(fd).st_mode
            if not stat.S_ISREG(mode):
                raise self._refuse(f"not a regular file ({_kind(mode)})")
            if nonblocking:
                os.set_blocking(fd, True)
        except BaseException:
            os.close(fd)
            raise
        return fd

    def _named(self, error: OSError) -> OSError:
        """error with this file's name as given: os.write and os.fsync leave
        it out, and an open through a link names the link's target."""
        if error.filename is not None and error.filename != self._file:
            return error
        return OSError(error.errno, error.strerror, self.path)

    def _refuse(self, reason: str) -> ValueError:
        return ValueError(f"checkpoint {self.path}: {reason}")

    def _lock(self) -> None:
        if fcntl is None:
            return
        try:
            fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise self._refuse(f"in use by another {self._USER}") from None
        # A run that rewrote the file between its open and this lock holds
        # the new file, locked; the one opened here is no longer the path's.
        if not self._is_path(self._fd):
            raise self._refuse(f"in use by another {self._USER}")

    def _load(self, header: str) -> int:
        """Reads the file a line at a time, and returns the length of its
        whole lines: a torn last line is left out."""
        whole = 0
        number = 0
        pending = b""
        while chunk := os.read(self._fd, 1 << 20):
            if not number and not pending:
                self._check_start(chunk)
            pending += chunk
            lines = pending.split(b"\n")
            pending = lines.pop()
            for line in lines:
                number += 1
                if number == 1:
                    self._header(line, header)
                else:
                    self._entry(number, line)
                whole += len(line) + 1
            if number == 0 and len(pending) > len(header):
                raise self._refuse(self._NOT_OURS)
            if len(pending) > self._MAX_LINE:
                raise self._refuse(f"line {number + 1} is damaged")
        if number == 0 and not header.encode("ascii").startswith(pending):
            # Not a header cut short, so not a file of ours to cut.
            raise self._refuse(self._NOT_OURS)
        return whole

    def _append(self, text: str) -> None:
        try:
            _write_all(self._fd, text)
        except OSError as error:
            raise self._named(error) from None

    def _write(self, text: str) -> None:
        """text appended and on the disk before this returns."""
        self._append(text)
        try:
            os.fsync(self._fd)
        except OSError as error:
            raise self._named(error) from None

    def _add(self, line: str) -> None:
        """line appended before this returns (a killed process keeps it), on
        the disk within a second; the error of a sync that failed, if one did."""
        if self._sync_error is not None:
            raise self._sync_error
        if self._syncer is None:
            self._write(line)
        else:
            self._append(line)
            self._dirty.set()

    @uninterrupted  # the new file renamed and not yet the one written to
    def _rewrite(self, lines: list[str]) -> None:
        """The file replaced by one of the header and lines, on the disk
        before this returns; on an error the old file is left as it was.
        Not on Windows, where a file that is open cannot be replaced: there
        the file keeps its lines."""
        if os.name == "nt":
            return
        if self._sync_error is not None:
            raise self._sync_error
        directory, name = os.path.split(self._file)
        try:
            fd, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".new", dir=directory)
        except OSError as error:
            raise self._named(error) from None
        try:
            if fcntl is not None:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            _write_all(fd, "".join([self._header_text, *lines]))
            os.fsync(fd)
            os.chmod(temporary, stat.S_IMODE(os.fstat(self._fd).st_mode))
            os.replace(temporary, self._file)
        except BaseException as error:
            if self._is_path(fd):
                self._swap(fd)  # renamed all the same: the new file is the checkpoint
                raise
            os.close(fd)
            try:
                os.remove(temporary)
            except OSError:
                pass
            if isinstance(error, OSError):
                raise self._named(error) from None
            raise
        self._swap(fd)
        self._sync_directory()

    def _is_path(self, fd: int) -> bool:
        try:
            return os.path.samestat(os.fstat(fd), os.stat(self._file))
        except OSError:
            return False

    def _swap(self, fd: int) -> None:
        os.lseek(fd, 0, os.SEEK_END)
        with self._fd_lock:
            old, self._fd = self._fd, fd
        os.close(old)

    def _start_syncer(self) -> None:
        syncer = threading.Thread(target=self._syncing, name=self._SYNCER_NAME, daemon=True)
        try:
            syncer.start()
        except RuntimeError:  # no thread to be had: each line is synced as written
            return
        self._syncer = syncer

    def _syncing(self) -> None:
        while not self._closing.is_set():
            self._dirty.wait()
            self._dirty.clear()
            if self._closing.is_set():
                return  # close() syncs what is left
            try:
                with self._fd_lock:
                    os.fsync(self._fd)
            except OSError as error:
                self._sync_error = self._named(error)
                return
            self._closing.wait(_SYNC_EVERY)

    def _sync_directory(self) -> None:
        # The new file's name reaches the disk too, not only its lines.
        try:
            directory = os.open(os.path.dirname(self._file), os.O_RDONLY)
        except OSError:
            return
        try:
            os.fsync(directory)
        except OSError:
            pass
        finally:
            os.close(directory)

    def close(self) -> None:
        """Syncs what is not on the disk yet, and closes the file; OSError,
        naming it, if a sync failed."""
        if self._fd < 0:
            return
        try:
            if self._syncer is not None:
                self._closing.set()
                self._dirty.set()
                self._syncer.join()
                self._syncer = None
                if self._sync_error is not None:
                    raise self._sync_error
            # What the thread left, or with no thread a torn line cut off
            # and nothing written after it.
            try:
                os.fsync(self._fd)
            except OSError as error:
                raise self._named(error) from None
        finally:
            os.close(self._fd)
            self._fd = -1

    def __enter__(self: _File) -> _File:
        return self

    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()
