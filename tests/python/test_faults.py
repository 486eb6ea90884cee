"""The command under faults, as a user meets them: what is done, the exit
status, and the one line on stderr (printable, no traceback) or, where the
count goes through, the count alone on stdout.

The command is `python3 -m lattice_counter` from the path the tests run
with, or the one that LATTICE_COUNTER_WIDE names (the installed one)."""

import lzma
import os
import pty
import re
import resource
import signal
import subprocess
import sys
import time

import pytest

import lattice_counter
from lattice_counter import _plan

# Seconds: every row ends long before this, or its fault is a hang.
BOUND = 60


def command():
    installed = os.environ.get("LATTICE_COUNTER_WIDE")
    return [installed] if installed else [sys.executable, "-m", "lattice_counter"]


def without(tmp_path, module):
    """An environment in which module cannot be imported, as on a machine
    without it: a directory ahead of the path whose module fails."""
    (tmp_path / module).mkdir()
    (tmp_path / module / "__init__.py").write_text("raise ImportError('not here')\n")
    path = os.pathsep.join([str(tmp_path), os.environ.get("PYTHONPATH", "")])
    return {**os.environ, "PYTHONPATH": path}


def checkpoint_of(tmp_path, n):
    path = tmp_path / "count.checkpoint"
    done = subprocess.run(
        [*command(), str(n), "--checkpoint", str(path)], capture_output=True, timeout=BOUND
    )
    assert done.returncode == 0
    return path


def damaged_byte(tmp_path):
    path = checkpoint_of(tmp_path, 10**20)
    data = bytearray(path.read_bytes())
    third = data.index(b"\n", data.index(b"\n") + 1) + 1
    data[third + 2] = 0xFF
    path.write_bytes(bytes(data))
    return {"arguments": ["1e20", "--checkpoint", str(path)]}


def fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    return {"arguments": ["1e20", "--checkpoint", str(tmp_path / "fifo")]}


def sparse(tmp_path):
    # 8 GiB of zeros that take no room on the disk: read whole, they would
    # take more memory than the command is allowed here.
    path = tmp_path / "big"
    with open(path, "wb") as file:
        file.truncate(8 << 30)
    return {"arguments": ["1e20", "-j", "1", "--checkpoint", str(path)], "limit": 1 << 30}


def closed_pipe(tmp_path):
    read, write = os.pipe()
    os.close(read)
    return {"arguments": ["2**128 - 1", "-j", "1"], "stdout": write}


def stderr_terminal_without_tqdm(tmp_path):
    leader, follower = pty.openpty()
    return {"arguments": ["1e20"], "stderr": follower, "env": without(tmp_path, "tqdm"),
            "leader": leader}


def closing(fd):
    return lambda tmp_path: {"arguments": ["2**128 - 1", "-j", "1"], "close": fd}


# Threads past the first few fail to start, as -j 100000 meets a memory or
# process limit: with the same error, from the interpreter's start on.
THREADS_RUN_OUT = """
import threading
started = []
real = threading.Thread.start
def start(thread):
    if len(started) >= {threads}:
        raise RuntimeError("can't start new thread")
    real(thread)
    started.append(thread)
threading.Thread.start = start
"""


def full_with_checkpoint(tmp_path):
    path = tmp_path / "count.checkpoint"
    return {
        "arguments": ["1e20", "--checkpoint", str(path)],
        "stdout": "/dev/full",
        # The checkpoint keeps the count too.
        "after": lambda: path.read_text().splitlines()[-1].startswith(f"result 0 {COUNT_1E20} "),
    }


def with_site(tmp_path, site):
    """The environment of a command whose interpreter runs site as it starts."""
    (tmp_path / "sitecustomize.py").write_text(site)
    return {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(tmp_path), os.environ.get("PYTHONPATH", "")])}


def verify_without_threads(tmp_path):
    path = checkpoint_of(tmp_path, 10**20)
    return {"arguments": ["--verify", str(path), "--sample", "all", "-j", "4"],
            "env": with_site(tmp_path, THREADS_RUN_OUT.format(threads=0))}


def threads_run_out(threads):
    def setup(tmp_path):
        path = tmp_path / "count.checkpoint"
        return {
            "arguments": ["1e24", "-j", "100000", "--checkpoint", str(path)],
            "env": with_site(tmp_path, THREADS_RUN_OUT.format(threads=threads)),
            # Every slice, and the result line after them.
            "after": lambda: len(path.read_text().splitlines()) == (1 + 512 + 1 if threads else 1),
        }
    return setup


# The second pool of threads, the second plan's, can start none.
SECOND_POOL_FAILS = """
import concurrent.futures.thread as thread
pools = []
real = thread.ThreadPoolExecutor._adjust_thread_count
def adjust(pool):
    if pool not in pools:
        pools.append(pool)
    if len(pools) > 1:
        raise RuntimeError("can't start new thread")
    real(pool)
thread.ThreadPoolExecutor._adjust_thread_count = adjust
"""


def second_plan_fails(tmp_path):
    return {"arguments": ["1e20", "-j", "2", "--double-check"],
            "env": with_site(tmp_path, SECOND_POOL_FAILS)}


# Each slice past the first {fast} takes a tenth of a second more, and the
# first of those leaves the file {marker}: a count that runs long enough for
# a signal to come in the middle of it, at a moment the test knows (with
# --double-check, the second plan's first slice).
SLOW_SLICES = """
import threading, time
from lattice_counter import _core
real = _core.count_columns
calls = []
lock = threading.Lock()
def count_columns(n, a_begin, a_end, *stop):
    with lock:
        calls.append(None)
        slow = len(calls) > {fast}
    if slow:
        open({marker!r}, "a").close()
        time.sleep(0.1)
    return real(n, a_begin, a_end, *stop)
_core.count_columns = count_columns
"""


def signalled(number, *arguments, fast=0, certificate=False, checkpoint=False, ignored=False):
    """The command sent signal number once it is in its slow slices; ignored:
    started with the signal ignored, as nohup starts it."""
    def setup(tmp_path):
        marker = tmp_path / "slow"
        site = SLOW_SLICES.format(fast=fast, marker=str(marker))
        how = {"arguments": list(arguments), "env": with_site(tmp_path, site),
               "signal": (number, marker.exists), "ignore": ignored}
        if certificate:
            how["arguments"] = ["--verify", str(checkpoint_of(tmp_path, 10**20)), *arguments]
        if checkpoint:
            path = tmp_path / "count.checkpoint"
            how["arguments"] += ["--checkpoint", str(path)]
            # The slices that ended are kept, and the count is not finished.
            # When the first slow slice starts, each other thread may still be
            # in a fast one, which the signal stops and which is not kept.
            jobs = int(arguments[arguments.index("-j") + 1])
            how["after"] = lambda: (path.read_text().endswith("\n")
                                    and 1 + fast - (jobs - 1) <= len(path.read_text().splitlines())
                                    < 1 + 512
                                    and "result" not in path.read_text())
        return how
    return setup


def link_to_itself(tmp_path):
    (tmp_path / "loop").symlink_to("loop")
    return {"arguments": ["1e20", "--checkpoint", str(tmp_path / "loop")]}


def compressed_checkpoint(tmp_path):
    path = tmp_path / "count.checkpoint.xz"
    path.write_bytes(lzma.compress(b"lattice_counter checkpoint 1 n=10000000000000000000000 "
                                   b"plan=1\n"))
    return {"arguments": ["1e22", "--checkpoint", str(path)]}


def argument(*arguments):
    return lambda tmp_path: {"arguments": list(arguments)}


COUNT_1E20 = str(lattice_counter.count(10**20))
PLAN_1E20 = _plan.slices(10**20)

# (what is done, how, exit status, the line on stderr as a pattern; for a
# status 0 the count on stdout)
ROWS = [
    ("stderr closed", lambda tmp_path: {"arguments": ["10"], "close": 2}, 0, "^11$"),
    ("stderr a terminal, no tqdm", stderr_terminal_without_tqdm, 0, f"^{COUNT_1E20}$"),
    ("--progress, no tqdm", lambda tmp_path: {"arguments": ["10", "--progress"],
                                              "env": without(tmp_path, "tqdm")}, 1, "needs tqdm"),
    ("an N that starts with -", argument("-1+10**20"), 0, f"^{lattice_counter.count(10**20 - 1)}$"),
    ("an N that starts with -, after --", argument("--", "-1+10**20"), 0,
     f"^{lattice_counter.count(10**20 - 1)}$"),
    ("-j before an N that starts with -", argument("-j", "2", "-(1)+10**20"), 0,
     f"^{lattice_counter.count(10**20 - 1)}$"),
    ("N nested 200 deep", argument("(" * 200 + "1" + ")" * 200), 2, "nested more than 100 deep"),
    ("N of 999 signs", argument("-" * 998 + "1"), 2, "nested more than 100 deep"),
    ("N with a line feed", argument("1\n-2"), 2, r"'1\\n-2'.*negative"),
    ("N with a byte that is no UTF-8", argument(os.fsdecode(b"1\xff")), 2, r"'1\\xff' holds a byte that is no text"),
    ("--workers-timeout without --scheduler", argument("1e20", "--workers-timeout", "5"), 2,
     "--workers-timeout goes with --scheduler"),
    ("--workers-timeout 0", argument("1e20", "--scheduler", "tcp://127.0.0.1:1",
                                     "--workers-timeout", "0"), 2,
     r"'0' is not a number of seconds > 0"),
    ("checkpoint a FIFO", fifo, 1, r"not a regular file \(a FIFO\)"),
    ("checkpoint /dev/zero", argument("1e20", "--checkpoint", "/dev/zero"), 1,
     r"/dev/zero: not a regular file \(a device\)"),
    ("checkpoint a directory", lambda tmp_path: {"arguments": ["1e20", "--checkpoint",
                                                               str(tmp_path)]}, 1, "a directory"),
    ("checkpoint 8 GiB of no checkpoint", sparse, 1, "not a checkpoint"),
    ("checkpoint a link to itself", link_to_itself, 1, "loop: Too many levels of symbolic links$"),
    ("checkpoint with a byte that is not ASCII", damaged_byte, 1, "line 3 is damaged"),
    ("checkpoint named with a line feed and an escape",
     lambda tmp_path: {"arguments": ["1e20", "--checkpoint", str(tmp_path / "a\n\x1b" / "b")]},
     1, r"a\\n\\x1b/b: No such file or directory"),
    ("stdout closed", closing(1), 1, "standard output is closed"),
    ("stdout a pipe that nothing reads", closed_pipe, 1, "pipe that nothing reads"),
    ("stdout /dev/full", lambda tmp_path: {"arguments": ["1e20"], "stdout": "/dev/full"}, 1,
     f"No space left on device; the count is {COUNT_1E20}$"),
    ("stdout /dev/full, with a checkpoint", full_with_checkpoint, 1,
     f"No space left on device; the count is {COUNT_1E20}$"),
    ("-j 100000, 3 threads to be had", threads_run_out(3), 0, "^785398163398448308670129$"),
    ("-j 100000, no thread to be had", threads_run_out(0), 1, "no thread could be started"),
    ("--verify, no thread to be had", verify_without_threads, 1,
     r"error: no thread could be started to count on \(can't start new thread\)$"),
    ("--double-check, the second plan fails, no checkpoint", second_plan_fails, 1,
     f"no thread could be started .*; the first plan counted {COUNT_1E20}$"),
    ("SIGTERM, with a checkpoint", signalled(signal.SIGTERM, "1e24", "-j", "2", fast=4,
                                                        checkpoint=True),
     143, r": terminated \(SIGTERM\); \d+ slices kept in .*count.checkpoint, and the same "
          r"command counts the rest$"),
    ("SIGHUP, one thread, with a checkpoint",
     signalled(signal.SIGHUP, "1e24", "-j", "1", fast=4, checkpoint=True), 129,
     r": hangup \(SIGHUP\); \d+ slices kept in .*, and the same command counts the rest$"),
    ("Ctrl-C, no checkpoint", signalled(signal.SIGINT, "1e24", "-j", "2", fast=4), 130,
     r": interrupted; what was counted is lost: --checkpoint FILE keeps it, for the same "
     r"command to go on from$"),
    ("--checkpoint FILE.xz", compressed_checkpoint, 1,
     r"count.checkpoint.xz: compressed with xz: a count resumes from the unpacked file only "
     r"\(xz -dk .*count.checkpoint.xz writes it to .*count.checkpoint\)"),
    ("SIGTERM, --double-check in its second plan, no checkpoint",
     signalled(signal.SIGTERM, "1e20", "-j", "2", "--double-check", fast=len(PLAN_1E20)), 143,
     rf": terminated \(SIGTERM\); the first plan counted {COUNT_1E20}$"),
    ("SIGHUP, --double-check in its second plan, no checkpoint",
     signalled(signal.SIGHUP, "1e20", "-j", "1", "--double-check", fast=len(PLAN_1E20)), 129,
     rf": hangup \(SIGHUP\); the first plan counted {COUNT_1E20}$"),
    ("SIGHUP ignored, as under nohup", signalled(signal.SIGHUP, "1e20", "-j", "2", ignored=True),
     0, f"^{COUNT_1E20}$"),
    # The fast walk recounts, since it is the one SLOW_SLICES slows.
    ("SIGTERM, --verify", signalled(signal.SIGTERM, "--sample", "all", "-j", "2", "--recount",
                                    "fast", certificate=True), 143, r": terminated \(SIGTERM\)$"),
    ("SIGHUP, --verify", signalled(signal.SIGHUP, "--sample", "all", "--recount", "fast",
                                   certificate=True), 129, r": hangup \(SIGHUP\)$"),
    # Signalled while the main thread still starts threads and hands out
    # slices, in the standard library's futures and their locks.
    ("SIGTERM, --verify, 256 threads starting",
     signalled(signal.SIGTERM, "--sample", "all", "-j", "256", "--recount", "fast",
               certificate=True), 143, r": terminated \(SIGTERM\)$"),
]


@pytest.mark.parametrize("setup, status, line", [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_fault(tmp_path, setup, status, line):
    how = setup(tmp_path)
    opened = []
    stdout = how.get("stdout", subprocess.PIPE)
    if isinstance(stdout, str):
        stdout = os.open(stdout, os.O_WRONLY)
        opened.append(stdout)
    stderr = how.get("stderr", subprocess.PIPE)

    def prepare():
        if "close" in how:
            os.close(how["close"])
        if "signal" in how:
            # Ignored where the row asks for it, else as by default whatever
            # the tests were started with (under nohup, SIGHUP is ignored).
            signal.signal(how["signal"][0], signal.SIG_IGN if how["ignore"] else signal.SIG_DFL)
        if "limit" in how:
            resource.setrlimit(resource.RLIMIT_AS, (how["limit"], how["limit"]))

    child = None
    try:
        child = subprocess.Popen(
            [*command(), *how["arguments"]],
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=stderr,
            env=how.get("env"),
            preexec_fn=prepare,
        )
        if "signal" in how:
            number, ready = how["signal"]
            deadline = time.monotonic() + BOUND
            while not ready() and child.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            child.send_signal(number)
            signalled_at = time.monotonic()
        stdout_bytes, stderr_bytes = child.communicate(timeout=BOUND)
    finally:
        if child is not None:
            child.kill()
            child.wait()
        for fd in opened + [value for value in (how.get("stdout"), how.get("stderr"),
                                                how.get("leader")) if isinstance(value, int)]:
            os.close(fd)
    if "signal" in how and not how["ignore"]:
        # The running slices end (a tenth of a second each) and no more start.
        assert time.monotonic() - signalled_at < 5
    out = os.fsdecode(stdout_bytes or b"")
    err = os.fsdecode(stderr_bytes or b"")
    if status == 0:
        assert (child.returncode, err) == (0, "")
        assert re.search(line, out.rstrip("\n")), out
        assert out.count("\n") == 1
    else:
        assert child.returncode == status, err
        assert out == ""
        assert err.endswith("\n") and err.count("\n") == 1, err
        assert err[:-1].isprintable(), err
        assert "Traceback" not in err
        assert re.search(line, err), err
    assert how.get("after", lambda: True)()
