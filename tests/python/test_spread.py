"""A count spread over the slices of its plan: threads, executors, progress,
interrupts. The spreading starts at 2**64 here (the fixture spread_from), so
that bounds past 64 bits take milliseconds."""

import concurrent.futures
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import lattice_counter
from lattice_counter import _core, _spread

BOUNDS = [2**64 + 1, 2**66 + 12345, 3 * 2**70 + 1]


@pytest.mark.parametrize("jobs", [2, 3, 7])
@pytest.mark.parametrize("n", BOUNDS)
def test_threads_match_one_call(spread_from, n, jobs):
    assert lattice_counter.count(n, jobs=jobs) == _core.count(n)


@pytest.mark.parametrize("n", BOUNDS)
def test_one_after_another_matches_one_call(spread_from, n):
    assert lattice_counter.count(n) == _core.count(n)


def test_any_executor(spread_from):
    n = BOUNDS[1]
    with concurrent.futures.ProcessPoolExecutor(2) as processes:
        assert lattice_counter.count(n, executor=processes) == _core.count(n)


class Recording(concurrent.futures.ThreadPoolExecutor):
    """Threads as an executor given to count(), which note how many slices
    each task holds."""

    def __init__(self, workers):
        super().__init__(workers)
        self.tasks = []

    def submit(self, fn, /, *args, **kwargs):
        self.tasks.append(len(args[2]))
        return super().submit(fn, *args, **kwargs)


@pytest.mark.parametrize("in_flight, tasks", [
    (1024, [1] * 100),  # few slices: one a task, each on a core of its own
    (25, [4] * 25),
    (4, [8] * 12 + [4]),  # at most eight
])
def test_executor_tasks_hold_several_slices(spread_from, monkeypatch, in_flight, tasks):
    n = BOUNDS[2]  # 100 slices
    monkeypatch.setattr(_spread, "_IN_FLIGHT_EXECUTOR", in_flight)
    with Recording(3) as executor:
        assert lattice_counter.count(n, executor=executor) == _core.count(n)
    assert executor.tasks == tasks


def test_shifted_plan_gives_the_same_count(spread_from):
    n = BOUNDS[2]
    assert lattice_counter.count(n, jobs=3, shifted=True) == _core.count(n)


def test_jobs_none_takes_every_usable_core(spread_from, monkeypatch):
    seen = []
    real = _spread._Threads

    def recording(workers, **keywords):
        seen.append(workers)
        return real(workers, **keywords)

    monkeypatch.setattr(_spread, "_Threads", recording)
    monkeypatch.setattr(_spread, "usable_cores", lambda: 5)
    lattice_counter.count(BOUNDS[0], jobs=None)
    assert seen == [5]


def test_below_the_bound_one_call(spread_from, monkeypatch):
    spread_from(2**100)
    calls = []
    monkeypatch.setattr(_spread, "count_slice", lambda *slice: calls.append(slice))
    assert lattice_counter.count(BOUNDS[2], jobs=4) == _core.count(BOUNDS[2])
    assert calls == []


def test_progress_callable(spread_from):
    seen = []
    lattice_counter.count(BOUNDS[1], jobs=3, progress=lambda done, total: seen.append((done, total)))
    total = seen[0][1]
    assert total > 1
    assert seen == [(done, total) for done in range(1, total + 1)]


def test_progress_bar_on_stderr(spread_from, capsys):
    pytest.importorskip("tqdm")
    lattice_counter.count(BOUNDS[0], jobs=2, progress=True)
    out, err = capsys.readouterr()
    assert out == ""
    assert "slice" in err


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"jobs": 0}, ValueError, "jobs >= 1"),
        ({"jobs": -3}, ValueError, "jobs >= 1"),
        ({"jobs": 2.0}, TypeError, "not float"),
        ({"jobs": True}, TypeError, "not bool"),
        ({"executor": object()}, TypeError, "Executor"),
    ],
)
def test_argument_errors(keywords, error, message):
    with pytest.raises(error, match=message):
        lattice_counter.count(10, **keywords)


@pytest.mark.parametrize("jobs", [1, 4])
def test_interrupt_cancels_the_rest(spread_from, jobs, monkeypatch):
    # The interrupt comes from the progress callback, after the third slice:
    # it reaches the caller, and no slice starts after it.
    started = []
    lock = threading.Lock()
    real = _spread.count_slice

    def counting(n, a_begin, a_end):
        with lock:
            started.append(a_begin)
        return real(n, a_begin, a_end)

    def interrupt(done, total):
        if done == 3:
            with lock:
                interrupt.started = len(started)
            raise KeyboardInterrupt

    monkeypatch.setattr(_spread, "count_slice", counting)
    with pytest.raises(KeyboardInterrupt):
        lattice_counter.count(BOUNDS[2], jobs=jobs, progress=interrupt)
    # At most the slices already handed to the threads ran.
    assert len(started) <= interrupt.started + jobs * _spread._IN_FLIGHT_PER_WORKER
    assert len(started) < 0.5 * len(lattice_counter._plan.slices(BOUNDS[2]))


def test_slice_error_reaches_the_caller(spread_from, monkeypatch):
    def broken(n, a_begin, a_end):
        if a_begin > 0:
            raise ArithmeticError("slice failed")
        return 0

    monkeypatch.setattr(_spread, "count_slice", broken)
    with pytest.raises(ArithmeticError, match="slice failed"):
        lattice_counter.count(BOUNDS[1], jobs=3)


@pytest.mark.skipif(signal.getsignal(signal.SIGINT) is not signal.default_int_handler,
                    reason="Ctrl-C is not Python's own here (ignored by whoever started the tests)")
def test_after_an_interrupt_the_running_slices_are_kept_unless_a_second_one_comes():
    # Slice 1 never ends by itself; the first slice to end brings the first
    # interrupt, a SIGINT to this thread the second. Both slices that end
    # are kept, the one whose count was being taken in at the interrupt too.
    release = threading.Event()
    kept = []

    def worker(n, a_begin, a_end):
        if a_begin == 1:
            release.wait(30)
        return a_begin

    def ended(key, count):
        # Within the second that the running slices are waited for, and with
        # time for slice 2's thread on two loaded cores (0.3 s once was not).
        threading.Timer(0.6, signal.pthread_kill, (threading.get_ident(), signal.SIGINT)).start()
        raise KeyboardInterrupt

    keys = [(0, a, a + 1) for a in range(3)]
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            try:
                _spread._on_executor(pool, worker, 10, keys, 1, 3, ended,
                                     lambda key, count: kept.append(count))
            finally:
                release.set()  # so that the pool can shut down
    assert time.monotonic() - started < 5
    assert sorted(kept) == [0, 2]


# A run that stops while a task it has just handed to a process pool is still
# in the pool's queue: the task is cancelled there, the pool's with block then
# shuts it down, and no other task is running. Python 3.11's pool waited for
# ever in that shutdown. In a child with a time limit, so that a hang fails.
STOPPED_ON_A_POOL = """
import concurrent.futures, time
from lattice_counter import _spread

class Stop(Exception):
    pass

def ended(key, count):
    if key[1] == 0:
        time.sleep(0.3)  # the other task ends meanwhile; a third is handed out
    else:
        raise Stop

keys = [(0, a, a + 1) for a in range(3)]
for _ in range(10):
    try:
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            _spread._on_executor(pool, _spread.count_slice, 10**6, keys, 1, 2, ended, None)
    except Stop:
        pass
"""


def test_a_run_stopped_on_a_process_pool_lets_it_shut_down():
    # In a session of its own, so that a hang takes the pool's workers down
    # with the child instead of leaving them behind.
    child = subprocess.Popen(
        [sys.executable, "-c", STOPPED_ON_A_POOL],
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    try:
        _, stderr = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        pytest.fail("the pool did not shut down within 60 s")
    assert (child.returncode, stderr) == (0, "")
