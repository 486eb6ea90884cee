"""The command's scan: lattice_counter_wide --scan X [options].

stdout holds the records of |P(n)| over [1, X], one a line, "n A(n) P(n)",
P to six decimals worked out from the integers, and nothing else;
--report DIR writes the rest of the scan there (_scan_report.py). The
command (_command.py) parses the options and runs the scan from here.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import time
from typing import Callable, Optional

from . import _core
from ._failures import said_as
from ._scan import SCAN_LIMIT, Scan, ScanError, error_text, scan, windows

# Why X stops where it does, for the line that refuses a larger one.
_LIMIT_REASON = (
    f"--scan goes to X = 2**52 - 1 = {SCAN_LIMIT} at most (about 4.5e15, past 10^15): "
    "the library scans with A(n) in 64 bits and the disc's rows and columns in 32, "
    "which hold up to 2**52"
)


def add_options(parser: argparse.ArgumentParser, bound: Callable[[str], int]) -> None:
    """The scan's options, beside the count's."""
    parser.add_argument(
        "--scan",
        metavar="X",
        type=bound,
        help="in place of a count: every n in [1, X] (X < 2**52), the records of |P(n)|, "
        "P(n) = A(n) - pi n with A(n) the points of Z^2 with i*i + j*j <= n, written "
        "'n A(n) P(n)', one a line",
    )
    parser.add_argument(
        "--report",
        metavar="DIR",
        help="with --scan: write the decade extremes, the counts, the histogram and the "
        "moments of P(n)/n^(1/4) to DIR as TSV, with plots (PNG and SVG, by matplotlib) "
        "of them against the limit law; with --limit-law: its density and plot",
    )


def check_options(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> None:
    """What goes with --scan and what not: exit 2, one line, as argparse's."""
    if arguments.scan is None:
        if arguments.report is not None and arguments.limit_law is None:
            parser.error("--report goes with --scan or --limit-law")
        return
    if arguments.bounds not in (None, []):
        parser.error("--scan X scans [1, X] and takes no N")
    if arguments.method is not None:
        parser.error("--scan counts A(n) by its own sieve, and takes no --method")
    for option in ("verify", "double_check", "sample", "seed", "recount", "disc", "closed",
                   "error_term"):
        if getattr(arguments, option, None) not in (None, False):
            parser.error(f"--scan takes no --{option.replace('_', '-')}")
    if arguments.scan <= 0:
        parser.error(f"--scan takes X >= 1, not {arguments.scan}")
    if arguments.scan > SCAN_LIMIT:
        parser.error(_LIMIT_REASON)
    check_report(parser, arguments)


def check_report(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> None:
    """DIR checked before the scan, not after it has spent its time."""
    if arguments.report is not None:
        from ._scan_report import check_directory

        problem = check_directory(arguments.report)
        if problem is not None:
            parser.error(problem)


def windows_kept(path: str) -> Optional[int]:
    """The windows that the scan's checkpoint at path holds, one folded from
    the windows [1, E) counted as those (a line torn by a kill, none), or
    None where it cannot be read."""
    kept = 0
    try:
        with open(path, "rb") as file:
            file.readline()  # what is scanned
            for line in file:
                try:
                    begin, end = (int(field) for field in line.split(b" ", 2)[:2])
                except ValueError:
                    continue
                kept += len(windows(end - 1)) if begin == 1 else 1
    except OSError:
        return None
    return kept


def records_text(found: Scan) -> str:
    """stdout's lines, without the last line feed."""
    return "\n".join(f"{n} {total} {error_text(n, total)}" for n, total in found.records)


def run(
    arguments: argparse.Namespace,
    executor: Optional[concurrent.futures.Executor],
    progress: bool,
    failure: Callable[[str], Exception],
) -> str:
    """The scan, its report written, and stdout's text; whatever fails is
    failure(line), but a report that cannot be written, which leaves its
    line in arguments.report_unwritten for after the records."""
    if arguments.report is not None:
        from ._scan_report import missing_matplotlib

        needed = missing_matplotlib()
        if needed is not None:
            raise failure(needed)
    with said_as(failure, "scan (a checkpoint resumes it)"):
        try:
            found = scan(
                arguments.scan,
                jobs=arguments.jobs,
                executor=executor,
                checkpoint=arguments.checkpoint,
                progress=progress,
            )
        except ScanError as error:  # before the RuntimeError it is
            raise failure(f"the scan failed its check: {error}") from None
    if arguments.report is not None:
        from ._scan_report import ReportNotWritten, write_report

        try:
            write_report(found, arguments.report)
        except ReportNotWritten as error:
            arguments.report_unwritten = str(error)
    return records_text(found)


def estimate(arguments: argparse.Namespace, threads: int, where: str) -> str:
    """--estimate's line for a scan: its windows, and its time from two
    windows scanned here at the top of [1, X], of one and two lengths, which
    give the cost of an n there and of a window's setup (which grows as
    sqrt(end), with its columns). Near the top an n costs the most."""
    from ._estimate import _number, duration

    x = arguments.scan
    plan = windows(x)
    length = max(1, min(1 << 22, x // 2))
    timed = []
    for size in (length, 2 * length):
        begin = max(1, x + 1 - size)
        started = time.perf_counter()
        _core.scan_window(begin, x + 1)
        timed.append((x + 1 - begin, time.perf_counter() - started))
    (short, short_time), (long, long_time) = timed
    per_n = max(0.0, (long_time - short_time) / max(1, long - short)) or long_time / long
    setup = max(0.0, short_time - per_n * short)
    top = math.sqrt(x + 1)
    costs = [per_n * (end - begin) + setup * math.sqrt(end) / top for begin, end in plan]
    thread_time = sum(costs)
    seconds = max(thread_time / min(threads, len(plan)), max(costs))
    count = len(plan)
    return (f"scan of [1, {_number(x)}]: {count} window{'s' if count != 1 else ''}; about "
            f"{duration(seconds)} on {where} ({duration(thread_time)} of thread time, "
            f"{per_n * 1e9:.2g} ns an n at its top, from {short + long} n scanned here)")

