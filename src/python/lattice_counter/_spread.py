"""A wide count spread over the slices of its plan: in the calling thread one
after another, on threads of its own, or on any concurrent.futures executor
(a Dask cluster's among them), with a checkpoint and progress."""

from __future__ import annotations

import collections
import concurrent.futures as futures
import itertools
import os
import queue
import sys
import threading
import time
from typing import (Callable, Iterator, Optional, Protocol, SupportsIndex, TypeVar,
                    Union)

from . import _conventions, _core
from ._checkpoint import Checkpoint, SliceKey
from ._methods import Method
from ._methods import method as _method
from ._plan import SPREAD_FROM as SPREAD_FROM  # read here by the tables too
from ._signals import Caught, steps_uninterrupted, uninterrupted

ProgressCallback = Callable[[int, int], object]
Progress = Union[bool, ProgressCallback]

# At most this many tasks are handed to an executor ahead of the ones that
# have ended: enough to keep a cluster's workers busy, few enough that an
# interrupt has little to cancel.
_IN_FLIGHT_PER_WORKER = 4
_IN_FLIGHT_EXECUTOR = 1024

# On an executor a task counts up to this many slices one after another:
# a Dask scheduler and its client spend about a millisecond on each task,
# whatever it counts, which at a slice each would cap a cluster near a
# thousand slices a second, fewer than 1,500 cores finish. A count of fewer
# slices than 2 * _IN_FLIGHT_EXECUTOR sends them one a task, so that each
# still goes to a core of its own.
_SLICES_PER_TASK = 8

# After an interrupt, the tasks running on an executor that is not the
# count's own (a cluster's), which nothing can stop, are waited for this
# long at most, so that their counts reach the checkpoint: past 10**41 a
# slice takes years, and Ctrl-C must still end the count within a second.
_KEEP_RUNNING_FOR = 1.0


class Stopped(Exception):
    """A slice given up when its count was stopped: it is not counted."""


# The stop flag of the count that the running thread's task belongs to, if
# it has one (set by count_slices for the threads of a count's own).
_task = threading.local()


def task_stop() -> Optional[_core.Stop]:
    """The stop flag of the running thread's task, if it has one."""
    stop: Optional[_core.Stop] = getattr(_task, "stop", None)
    return stop


def count_slice(n: int, a_begin: int, a_end: int) -> int:
    """One slice, as a worker runs it (a function of this module, so that it
    travels to another process by name); Stopped if the count it belongs to
    was stopped before the slice ended."""
    counted = _core.count_columns(n, a_begin, a_end, task_stop())
    if counted is None:
        raise Stopped
    return counted


def count_divisor_slice(n: int, k_begin: int, k_end: int) -> int:
    """One slice of a count by divisors: the divisor sum's terms k_begin <= k
    < k_end, modulo 2**128; Stopped as count_slice is."""
    counted = _core.count_divisor_terms(n, k_begin, k_end, task_stop())
    if counted is None:
        raise Stopped
    return counted


def count_hyperbola_slice(x: int, k_begin: int, k_end: int) -> int:
    """One slice of a count of D(x): the sum of floor(x / k) over the
    columns k_begin <= k < k_end; Stopped as count_slice is."""
    counted: Optional[int] = _core.count_hyperbola_columns(x, k_begin, k_end, task_stop())
    if counted is None:
        raise Stopped
    return counted


SliceFunction = Callable[[int, int, int], int]


def count_slices(
    worker: SliceFunction, n: int, bounds: list[tuple[int, int]], stop: Optional[_core.Stop] = None
) -> list[int]:
    """Slices of n counted one after another as one task, as a worker runs
    it (count_slices_of)."""
    return count_slices_of(worker, [(n, begin, end) for begin, end in bounds], stop)


def count_slices_of(
    worker: SliceFunction, slices: list[tuple[int, int, int]], stop: Optional[_core.Stop] = None
) -> list[int]:
    """Slices (n, begin, end), of one bound or of a table's several, counted
    one after another as one task. With a stop flag (on the threads of a
    count's own), the counts of the first slices only, those that ended
    before the flag was set: the slice running then is given up and the rest
    not started."""
    if stop is None:
        return [worker(n, begin, end) for n, begin, end in slices]
    counts: list[int] = []
    _task.stop = stop
    try:
        for n, begin, end in slices:
            if stop.is_set():
                break
            counts.append(worker(n, begin, end))
    except Stopped:
        pass
    finally:
        _task.stop = None
    return counts


# The bound of each slice: one for all, or, for a table of several bounds,
# a function of the slice's key.
Bound = Union[int, Callable[[SliceKey], int]]


def _slices_per_task(slices: int) -> int:
    return max(1, min(_SLICES_PER_TASK, slices // _IN_FLIGHT_EXECUTOR))


def usable_cores() -> int:
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every system
        return os.cpu_count() or 1


def _workers(jobs: Optional[int], function: str = "count") -> int:
    if jobs is None:
        return usable_cores()
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"{function}() takes jobs as an int or None, not {type(jobs).__name__}")
    if jobs < 1:
        raise ValueError(f"{function}() takes jobs >= 1 (or None for every core), not {jobs}")
    return jobs


class _Reporter:
    """Progress as asked for: a tqdm bar on stderr, a callable of (done,
    total), or nothing; in slices, or in another unit (a scan's n)."""

    def __init__(
        self, progress: Progress, done: int, total: int, label: str, unit: str = "slice"
    ) -> None:
        self._call: Optional[ProgressCallback] = None
        self._bar = None
        self._done = done
        self._total = total
        if callable(progress):
            self._call = progress
        elif progress:
            try:
                from tqdm import tqdm  # type: ignore[import]
            except ImportError:
                raise RuntimeError(
                    "progress=True needs tqdm (python3-tqdm, or pip install tqdm)"
                ) from None
            # Numbers (a scan's n) in thousands and millions; slices one by one.
            self._bar = tqdm(total=total, initial=done, desc=label, unit=unit,
                             unit_scale=unit != "slice", file=sys.stderr, smoothing=0.05)

    def advance(self, step: int = 1) -> None:
        self._done += step
        if self._bar is not None:
            self._bar.update(step)
        if self._call is not None:
            self._call(self._done, self._total)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()


SliceEnd = Callable[[SliceKey, int], None]


class _Threads(futures.ThreadPoolExecutor):
    """Threads that count with fewer than asked for where no more can be
    started (a -j past a memory or process limit): a thread that does not
    start is one fewer, not an error, and the slices wait for those there
    are. Only when none starts at all does submit raise RuntimeError."""

    def _adjust_thread_count(self) -> None:
        try:
            super()._adjust_thread_count()
        except RuntimeError as error:
            if not self._threads:
                raise RuntimeError(f"no thread could be started to count on ({error})") from None
            self._max_workers = len(self._threads)


def _ends_first(todo: list[SliceKey]) -> list[SliceKey]:
    """The slices from both ends of the arc inwards: those near the axis and
    near the diagonal take up to half as long again as those in the middle,
    and started first they leave the shorter ones for the end, where the
    workers run out of work one by one."""
    order: list[SliceKey] = []
    for low, high in zip(todo, reversed(todo)):
        if len(order) >= len(todo):
            break
        order.append(low)
        if len(order) < len(todo):
            order.append(high)
    return order


def _nothing() -> None:
    """A task that does nothing (a function of this module, so that it
    travels to another process by name)."""


def _let_go_of_cancelled(executor: futures.Executor) -> None:
    """Waits until a process pool has dropped the tasks cancelled in it.

    Python 3.11's ProcessPoolExecutor keeps a task cancelled while still in
    its queue among its pending work until its manager thread next takes work
    from that queue, and only then drops it. If nothing else is running by
    then, nothing wakes that thread again, and shutdown(wait=True) (the end
    of a with block) waits for ever, the workers idle (CPython issue 94440,
    mended in 3.12). A task submitted after the cancelled ones is taken
    after them, so once it has ended they are gone. Other executors drop a
    cancelled future at once and are left alone: a cluster that no longer
    answers would keep the task from ever ending."""
    # Not futures.ProcessPoolExecutor: its first use imports multiprocessing,
    # some tenths of a second on the way out of an interrupted count. A
    # process pool was made from the module, so it is loaded where one is.
    process = sys.modules.get("concurrent.futures.process")
    if process is None or not isinstance(executor, process.ProcessPoolExecutor):
        return
    try:
        executor.submit(_nothing).result()
    except Exception:  # a broken or shut pool has no queue left to drain
        pass


class StopFlag(Protocol):
    """What stops the tasks of a loop run_tasks runs: a count's _core.Stop,
    a scan's threading.Event."""

    def is_set(self) -> bool: ...

    def set(self) -> None: ...


_Key = TypeVar("_Key")
_Result = TypeVar("_Result")


def run_tasks(
    executor: futures.Executor,
    keys: Iterator[_Key],
    submit: Callable[[_Key], futures.Future[_Result]],
    in_flight: int,
    ended: Callable[[_Key, _Result], None],
    keep: Optional[Callable[[_Key, _Result], None]],
    stop: Optional[StopFlag] = None,
) -> None:
    """Hands each key's task to the executor (submit), at most in_flight
    submitted at a time, and calls ended with its key and result as it ends:
    the loop of a count's slices and of a scan's windows. When that stops
    early (an interrupt, an error), the tasks not yet started are cancelled,
    stop is set (given to the tasks where the executor's threads are the
    caller's own, so that the running ones stop), and those running are
    waited for, so that keep can still take their results, unless a second
    interrupt comes; without a stop (on another executor, which nothing can
    stop), for _KEEP_RUNNING_FOR at most. Without a keep nothing is waited
    for, but on a process pool for the cancelled tasks to leave it
    (_let_go_of_cancelled). keep takes the result of a task that ended
    whole or was stopped, never of one that failed or was cancelled.

    Each future puts itself in a queue as it ends: futures.wait would watch
    every task still out for each one that ends, a thousand of them on a
    cluster, which took most of the client's time there.

    An interrupt can come between any two steps here, and none may lose a
    task that has ended, nor wait for one: a future stays in pending until
    its result has gone through ended, and on the way out every future in
    pending that has ended is taken in from pending itself, not from the
    queue, which it may have left already. So a result can reach keep after
    it went through ended; keep must take one it holds already as a no-op
    (the checkpoints do)."""
    pending: dict[futures.Future[_Result], _Key] = {}
    ends: queue.SimpleQueue[futures.Future[_Result]] = queue.SimpleQueue()

    @uninterrupted  # a task handed out and not yet in pending is lost
    def fill() -> None:
        while len(pending) < in_flight:
            key = next(keys, None)
            if key is None:
                return
            future = submit(key)
            # Pending before it can come to the queue: an interrupt between
            # the two leaves a future in pending that the way out takes in
            # or waits for; the other order, one that nothing waits for.
            pending[future] = key
            future.add_done_callback(ends.put)

    try:
        fill()
        while pending:
            future = ends.get()
            if future not in pending:
                continue
            ended(pending[future], future.result())
            del pending[future]
            fill()
    except BaseException:
        if stop is not None:
            stop.set()
        running = []
        done = []
        cancelled = 0
        for future in list(pending):
            if future.cancel():
                cancelled += 1
            elif future.done():
                done.append(future)
            else:
                running.append(future)
        if cancelled:
            _let_go_of_cancelled(executor)
        if keep is None:
            raise
        for future in done:
            _keep_ended(future, pending[future], keep)
        # On the queue, not futures.as_completed: a wait in this module's
        # own code is where a second interrupt can be raised. A future that
        # was running a moment ago comes to the queue once it ends.
        waiting = set(running)
        until = None if stop is not None else time.monotonic() + _KEEP_RUNNING_FOR
        while waiting:
            left = None if until is None else max(0.0, until - time.monotonic())
            try:
                future = ends.get(timeout=left)
            except queue.Empty:
                break  # what still runs is given up, as a task stopped is
            if future in waiting:
                waiting.remove(future)
                _keep_ended(future, pending[future], keep)
        raise


def _keep_ended(
    future: futures.Future[_Result], key: _Key, keep: Callable[[_Key, _Result], None]
) -> None:
    """The result of a task that has ended, to keep: none if it failed or
    was cancelled."""
    if future.cancelled() or future.exception() is not None:
        return
    keep(key, future.result())


def _on_executor(
    executor: futures.Executor,
    worker: SliceFunction,
    n: Bound,
    todo: list[SliceKey],
    per_task: int,
    in_flight: int,
    ended: SliceEnd,
    keep: Optional[SliceEnd],
    stop: Optional[_core.Stop] = None,
) -> None:
    """Runs the slices through run_tasks, per_task of them in a task, and
    calls ended with each count as its task ends; keep, on the way out of an
    interrupt or an error, takes the counts of the tasks that ended then, of
    a stopped one those of its first slices (count_slices_of). A slice can
    reach keep after it went through ended; the checkpoint takes a slice it
    holds as a no-op."""
    extra = () if stop is None else (stop,)

    def batches() -> Iterator[list[SliceKey]]:
        keys = iter(todo)
        while batch := list(itertools.islice(keys, per_task)):
            yield batch

    def submit(batch: list[SliceKey]) -> futures.Future[list[int]]:
        if isinstance(n, int):
            bounds = [(begin, end) for _, begin, end in batch]
            return executor.submit(count_slices, worker, n, bounds, *extra)
        slices = [(n(key), key[1], key[2]) for key in batch]
        return executor.submit(count_slices_of, worker, slices, *extra)

    def task_ended(batch: list[SliceKey], counts: list[int]) -> None:
        for key, counted in zip(batch, counts, strict=True):
            ended(key, counted)

    def task_kept(batch: list[SliceKey], counts: list[int]) -> None:
        assert keep is not None
        for key, counted in zip(batch, counts):
            keep(key, counted)

    run_tasks(executor, batches(), submit, in_flight, task_ended,
              None if keep is None else task_kept, stop)


def run_slices(
    worker: SliceFunction,
    n: Bound,
    todo: list[SliceKey],
    workers: int,
    executor: Optional[futures.Executor],
    ended: SliceEnd,
    keep: Optional[SliceEnd],
) -> None:
    """Counts the slices todo, in that order, in the calling thread
    (workers == 1 and no executor), on threads of its own or on the
    executor, and calls ended with each count as it ends; keep, where there
    is one, takes the counts that end after an interrupt or an error. n is
    the bound of every slice, or the function that gives each one's."""
    # Ctrl-C, where it is Python's own, is raised only where it loses
    # nothing (see _signals); the command has set its handlers already.
    with Caught(interrupt_only=True):
        _run_slices(worker, n, todo, workers, executor, ended, keep)


def _run_slices(
    worker: SliceFunction,
    n: Bound,
    todo: list[SliceKey],
    workers: int,
    executor: Optional[futures.Executor],
    ended: SliceEnd,
    keep: Optional[SliceEnd],
) -> None:
    if executor is None and workers == 1:
        _one_after_another(worker, n, todo, ended)
    elif executor is None:
        with _Threads(workers, thread_name_prefix="lattice_counter") as own:
            in_flight = workers * _IN_FLIGHT_PER_WORKER
            # The threads are the count's own, so an interrupt stops the
            # slices they are counting, and the count ends at once at any
            # bound; the slices that ended before it are kept.
            _on_executor(own, worker, n, todo, 1, in_flight, ended, keep, _core.Stop())
    else:
        per_task = _slices_per_task(len(todo))
        _on_executor(executor, worker, n, todo, per_task, _IN_FLIGHT_EXECUTOR, ended, keep)


@steps_uninterrupted
def _one_after_another(worker: SliceFunction, n: Bound, todo: list[SliceKey], ended: SliceEnd) -> None:
    """The slices in the calling thread, the lock released in each: the
    library runs the signal handlers while it counts, and an interrupt there
    stops the running slice, which is not counted. One that comes between a
    slice's end and ended waits for the next slice."""
    for key in todo:
        ended(key, worker(n if isinstance(n, int) else n(key), key[1], key[2]))


def _count_plan(
    method: Method,
    n: int,
    keys: list[SliceKey],
    workers: int,
    executor: Optional[futures.Executor],
    checkpoint: Optional[Checkpoint],
    progress: Progress,
) -> int:
    done = checkpoint.done if checkpoint is not None else {}
    todo = [key for key in keys if key not in done]
    total = sum(done.get(key, 0) for key in keys)
    label = "second plan" if keys and keys[0][0] == 1 else "slices"
    reporter = _Reporter(progress, len(keys) - len(todo), len(keys), label)
    keep = checkpoint.record if checkpoint is not None else None
    # Looked up now, not when the module was loaded: a stand-in counts too.
    worker: SliceFunction = globals()[method.count_slice]

    def ended(key: SliceKey, count: int) -> None:
        nonlocal total
        total += count
        if keep is not None:
            keep(key, count)
        reporter.advance()

    try:
        run_slices(worker, n, _ends_first(todo), workers, executor, ended, keep)
    finally:
        reporter.close()
    return method.whole_count(n, total)


def count(
    n: SupportsIndex,
    *,
    jobs: Optional[int] = 1,
    executor: Optional[futures.Executor] = None,
    checkpoint: Union[str, "os.PathLike[str]", None] = None,
    progress: Progress = False,
    shifted: bool = False,
    method: str = "hull",
    disc: bool = False,
    closed: bool = False,
) -> int:
    """The number of points (a, b) with whole numbers a >= 0, b >= 0 and
    a*a + b*b < n: points on the circle a*a + b*b == n are not counted.
    count(10) == 11.

    disc=True counts the whole disc instead, every (a, b) of Z^2, and
    closed=True the points on the circle too, a*a + b*b <= n: with both it
    is the circle problem's N(n) (OEIS A057655), count(10, disc=True,
    closed=True) == 37. All four are made from the quadrant's count under
    the strict bound (n + 1 for the closed bound), whose slices are spread
    as below; the checkpoint's first line names the convention.

    n is any integer 0 <= n < 2**256, or an object with __index__ (a NumPy
    integer, for one). Raises TypeError for anything else (a float, a string,
    None) and ValueError for a negative n or n >= 2**256. The count is exact,
    and releases the interpreter's lock while it runs.

    From n = SPREAD_FROM (10**17) on, the count is cut into the slices of a
    plan that depends on n alone, and:
    - jobs=1 (and no executor) counts them one after another in the calling
      thread; jobs=J counts them on J threads, jobs=None on one for each
      core this process may use. Ctrl-C interrupts either within about a
      second at any bound: the slices that ended are kept (in the
      checkpoint, if there is one), the ones running are stopped and not
      counted, and KeyboardInterrupt is raised;
    - executor=E (any concurrent.futures.Executor, such as a Dask client's
      get_executor()) runs them there, and jobs is not used;
    - checkpoint=PATH writes each finished slice to PATH at once, and a count
      started again with the same PATH counts only the slices not there;
      ValueError, naming the file, if PATH is no checkpoint of this count;
    - progress=True shows a tqdm bar on stderr; a callable is called with
      (slices done, slices in all) after each slice.
    shifted=True counts with a second plan, each cut point half a slice on,
    which shares no slice with the first: a check of a count.
    Below SPREAD_FROM one call counts, whatever the rest says.

    method="hull" (the default) walks the hull under the arc;
    method="divisors" counts by Gauss's divisor sum instead, a method that
    shares nothing with the hull walk but the answer, in some 13 to 16 times
    its time (some 20 without AVX2): a confirmation of a count by an
    independent one. Either takes
    every option above; its slices and checkpoints are its own (a checkpoint
    of the other method is refused). It counts below 2**128 only, and
    raises ValueError past it. Any other method raises ValueError.
    """
    convention = _conventions.convention(disc, closed, "count")
    chosen = _method(method)
    x = _core.index(n, "count", "n")
    bound = convention.strict_bound(x)
    if bound.bit_length() > chosen.bound_bits:
        limit = f"2**{chosen.bound_bits}"
        closed_too = f" (n < {limit} - 1 with closed=True)" if convention.closed else ""
        raise ValueError(
            f'count() takes method="{chosen.name}" for 0 <= n < {limit}{closed_too}; n is '
            f"{limit if bound == x else f'{limit} - 1'} or larger"
        )
    workers = _workers(jobs)
    return spread_count(chosen, convention, x, bound, workers, executor, checkpoint, progress,
                        shifted, "count")


def spread_count(
    chosen: Method,
    convention: _conventions.Convention,
    x: int,
    bound: int,
    workers: int,
    executor: Optional[futures.Executor],
    checkpoint: Union[str, "os.PathLike[str]", None],
    progress: Progress,
    shifted: bool,
    function: str,
) -> int:
    """The count of x (made from the slices of bound) by chosen, its
    arguments checked but for the executor: in one call below SPREAD_FROM,
    else over its plan's slices (count() says how)."""
    if executor is not None and not isinstance(executor, futures.Executor):
        raise TypeError(
            f"{function}() takes a concurrent.futures.Executor, not {type(executor).__name__}"
        )
    if bound < SPREAD_FROM:
        return convention.from_quarter(x, chosen.one_call(bound))
    plan = 1 if shifted else 0
    keys = [(plan, a, b) for a, b in chosen.slices(bound, shifted=shifted)]
    if checkpoint is None:
        result = _count_plan(chosen, bound, keys, workers, executor, None, progress)
        return convention.from_quarter(x, result)
    other = [(1 - plan, a, b) for a, b in chosen.slices(bound, shifted=not shifted)]
    with Checkpoint(
        checkpoint,
        bound,
        keys + other,
        method=chosen.name,
        plan_version=chosen.plan_version,
        convention=convention,
        x=x,
    ) as file:
        result = _count_plan(chosen, bound, keys, workers, executor, file, progress)
        # The file now holds the count too: a certificate of it, and the
        # answer kept even where it cannot be written out.
        file.finish(plan, result)
        return convention.from_quarter(x, result)
