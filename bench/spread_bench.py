#!/usr/bin/python3
"""The spread count's speed, each pair measured side by side in one run:
threads and a Dask cluster against one call of the library, the slices'
own times against one whole call, the count of one thread in slices (which
Ctrl-C can interrupt) against one library call, how soon Ctrl-C ends a
count, and the count by divisors: on threads against the hull walk on as
many, and its slices' own times against one whole call by divisors (how
evenly its plan shares the work). Prints a Markdown table.

    PYTHONPATH=out/bench/python bench/spread_bench.py            every row
    PYTHONPATH=out/bench/python bench/spread_bench.py --rows threads,dask
    PYTHONPATH=out/bench/python bench/spread_bench.py --rows crossover   10^17 .. 10^22
    PYTHONPATH=out/bench/python bench/spread_bench.py --rows divisor_slices --bound 1e22
    ... --bound 1e27 --jobs 8 --workers 2 --runs 3

The machine should be otherwise idle: the thread row uses every core.
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
from typing import Callable

import lattice_counter
from lattice_counter import _core, _divisor_plan, _plan
from lattice_counter._expression import parse_bound

ROWS = ["threads", "dask", "slices", "serial", "interrupt", "crossover", "divisors", "divisor_slices"]


def timed(run: Callable[[], object]) -> float:
    started = time.perf_counter()
    run()
    return time.perf_counter() - started


def pairs(a: Callable[[], object], b: Callable[[], object], runs: int) -> tuple[list[float], list[float]]:
    """Times of a and b, run in turn (a b a b ...), so that a drift in the
    machine's speed hits both alike."""
    times_a, times_b = [], []
    for _ in range(runs):
        times_a.append(timed(a))
        times_b.append(timed(b))
    return times_a, times_b


def row(label: str, times_a: list[float], times_b: list[float], note: str = "") -> None:
    ratio = min(times_b) / min(times_a)
    per_pair = statistics.median(b / a for a, b in zip(times_a, times_b))
    print(
        f"| {label} | {min(times_a):.3f} / {statistics.median(times_a):.3f} s "
        f"| {min(times_b):.3f} / {statistics.median(times_b):.3f} s "
        f"| {ratio:.2f} | {per_pair:.2f} | {note} |",
        flush=True,
    )


def threads(n: int, jobs: int, runs: int) -> None:
    a, b = pairs(lambda: lattice_counter.count(n, jobs=jobs), lambda: _core.count(n), runs)
    ratio = min(b) / min(a)
    row(
        f"count(n, jobs={jobs}) vs one call",
        a,
        b,
        f"{ratio / jobs:.0%} of {jobs} cores",
    )


def dask(n: int, workers: int, runs: int) -> None:
    import distributed

    with distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        worker_dashboard_address=None,
    ) as cluster, distributed.Client(cluster, set_as_default=False) as client:
        executor = client.get_executor(pure=False)
        lattice_counter.count(10**22, executor=executor)  # the workers' imports, once
        a, b = pairs(lambda: lattice_counter.count(n, executor=executor), lambda: _core.count(n), runs)
    ratio = min(b) / min(a)
    row(f"Dask, {workers} single-thread workers vs one call", a, b, f"{ratio / workers:.0%} of {workers}")


def slices(n: int, runs: int) -> None:
    plan = _plan.slices(n)
    own: list[float] = []

    def each_slice() -> None:
        own.clear()
        for a_begin, a_end in plan:
            own.append(timed(lambda: _core.count_columns(n, a_begin, a_end)))

    sums, wholes = [], []
    for _ in range(runs):
        each_slice()
        sums.append(sum(own))
        wholes.append(timed(lambda: _core.count(n)))
    spread = max(own) / statistics.median(own)
    row(
        f"the {len(plan)} slices' own times, added, vs one whole call",
        sums,
        wholes,
        f"slowest slice {max(own) * 1000:.0f} ms, {spread:.2f} x the median",
    )


def divisors(n: int, jobs: int, runs: int) -> None:
    a, b = pairs(
        lambda: lattice_counter.count(n, jobs=jobs),
        lambda: lattice_counter.count(n, jobs=jobs, method="divisors"),
        runs,
    )
    row(f"count(n, jobs={jobs}) by the hull vs by divisors", a, b, f"{len(_divisor_plan.slices(n))} slices by divisors")


def divisor_slices(n: int, runs: int) -> None:
    plan = _divisor_plan.slices(n)
    own: list[float] = []
    sums, wholes = [], []
    for _ in range(runs):
        own.clear()
        for k_begin, k_end in plan:
            own.append(timed(lambda: _core.count_divisor_terms(n, k_begin, k_end)))
        sums.append(sum(own))
        wholes.append(timed(lambda: _core.count_by_divisors(n)))
    middle = statistics.median(own)
    row(
        f"the {len(plan)} slices by divisors, added, vs one whole call by divisors",
        sums,
        wholes,
        f"slowest slice {max(own) * 1000:.0f} ms, {max(own) / middle:.2f} x the median; "
        f"fastest {min(own) / middle:.2f} x",
    )


def serial(n: int, runs: int) -> None:
    a, b = pairs(lambda: lattice_counter.count(n), lambda: _core.count(n), runs)
    row("count(n) (slices, one thread) vs one library call", a, b)


def crossover(jobs: int, runs: int) -> None:
    """Where spreading over threads begins to pay: the spread count with the
    bound lowered out of its way, against one call, at bounds below it."""
    from lattice_counter import _spread

    lowered, _spread.SPREAD_FROM = _spread.SPREAD_FROM, 0
    try:
        for k in range(17, 23):
            n = 10**k
            a, b = pairs(lambda: lattice_counter.count(n, jobs=jobs), lambda: _core.count(n), runs)
            row(f"10^{k}: count(n, jobs={jobs}) spread vs one call", a, b, f"{len(_plan.slices(n))} slices")
    finally:
        _spread.SPREAD_FROM = lowered


INTERRUPTED = """
import sys
import lattice_counter
print("counting", flush=True)
lattice_counter.count(int(sys.argv[1]))
"""


def default_interrupt() -> None:
    # A shell starts background jobs with Ctrl-C ignored, and Python then
    # leaves it so: the count to be interrupted gets the default back.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def interrupt(n: int, runs: int) -> None:
    latencies = []
    for _ in range(runs):
        child = subprocess.Popen(
            [sys.executable, "-c", INTERRUPTED, str(n)],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            preexec_fn=default_interrupt,
        )
        assert child.stdout is not None
        child.stdout.readline()
        time.sleep(2)
        child.send_signal(signal.SIGINT)
        signalled = time.perf_counter()
        child.wait()
        latencies.append(time.perf_counter() - signalled)
    print(
        f"| Ctrl-C 2 s into count(n): the process ends after | "
        f"{min(latencies):.3f} / {statistics.median(latencies):.3f} / {max(latencies):.3f} s "
        f"(fastest / median / slowest) | | | | {len(_plan.slices(n))} slices |",
        flush=True,
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bound", default="1e28", help="N for every row (default 1e28)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--workers", type=int, default=4, help="Dask workers")
    parser.add_argument("--runs", type=int, default=3, help="pairs of runs for each row")
    parser.add_argument("--rows", default=",".join(ROWS), help=f"some of {','.join(ROWS)}")
    arguments = parser.parse_args()
    n = parse_bound(arguments.bound)
    print(f"N = {arguments.bound}, {arguments.runs} runs of each side, in turn\n")
    print("| comparison (A vs B) | A: fastest / median | B: fastest / median "
          "| B / A, fastest | B / A, median pair | |")
    print("| --- | --- | --- | --- | --- | --- |", flush=True)
    for name in arguments.rows.split(","):
        if name == "threads":
            threads(n, arguments.jobs, arguments.runs)
        elif name == "dask":
            dask(n, arguments.workers, arguments.runs)
        elif name == "slices":
            slices(n, arguments.runs)
        elif name == "serial":
            serial(n, arguments.runs)
        elif name == "interrupt":
            interrupt(n, arguments.runs)
        elif name == "divisors":
            divisors(n, arguments.jobs, arguments.runs)
        elif name == "divisor_slices":
            divisor_slices(n, arguments.runs)
        elif name == "crossover":
            crossover(arguments.jobs, max(arguments.runs, 5))
        else:
            parser.error(f"no row {name!r}")


if __name__ == "__main__":
    main()
