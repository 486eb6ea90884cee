"""The command's scan: lattice_counter_wide --scan X [options], or --scan
A..B for the window of n from A to B.

stdout holds the records of |P(n)| over [1, X] (or [A, B]), one a line,
"n A(n) P(n)", P to six decimals worked out from the integers, and nothing
else; with --bfile, "k n" for the k-th record, A000099's b-file. With
--hyperbola the scan is of the divisor problem's Delta(n) = D(n) - n (ln n
+ 2 gamma - 1) - 1/4, its lines "n D(n) Delta(n)". An
interrupted scan prints the records below the first n it had not put
together, and its line says so. --report DIR writes the rest of the scan
there (_scan_report.py). The command (_command.py) parses the options and
runs the scan from here.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import time
from typing import Callable, Optional

from ._failures import said_as
from ._scan import SCAN_LIMIT, Record, ScanError, SoFar, error_text, scan, windows
from ._scan_problem import CIRCLE, DIVISOR, PROBLEMS, Problem


def _limit_reason(problem: Problem) -> str:
    """Why X stops where it does, for the line that refuses a larger one."""
    return (f"--scan goes to X = 2**52 - 1 = {SCAN_LIMIT} at most (about 4.5e15, past 10^15): "
            f"{problem.limit_reason}")


def _problem(arguments: argparse.Namespace) -> Problem:
    return DIVISOR if getattr(arguments, "hyperbola", False) else CIRCLE


class Once(argparse.Action):
    """An option that may be given once: a second is refused in one line
    rather than silently taking the place of the first."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: Optional[str] = None) -> None:
        if getattr(namespace, self.dest, None) is not None:
            parser.error(f"{option_string} is given twice: which is meant?")
        setattr(namespace, self.dest, values)


def _range(bound: Callable[[str], int]) -> Callable[[str], tuple[int, int]]:
    """X as (1, X), and A..B as (A, B): each side N's expression."""

    def parse(text: str) -> tuple[int, int]:
        first, dots, last = text.partition("..")
        if not dots:
            return 1, bound(text)
        return bound(first), bound(last)

    return parse


def add_options(parser: argparse.ArgumentParser, bound: Callable[[str], int]) -> None:
    """The scan's options, beside the count's."""
    parser.add_argument(
        "--scan",
        metavar="X",
        type=_range(bound),
        action=Once,
        help="in place of a count: every n in [1, X] (X < 2**52), or in [A, B] for A..B, "
        "the records of |P(n)|, P(n) = A(n) - pi n with A(n) the points of Z^2 with "
        "i*i + j*j <= n, written 'n A(n) P(n)', one a line (a window's records are its own: "
        "A is the first); with --hyperbola, of |Delta(n)|, Delta(n) = D(n) - n (ln n + "
        "2 gamma - 1) - 1/4, written 'n D(n) Delta(n)'",
    )
    parser.add_argument(
        "--report",
        metavar="DIR",
        action=Once,
        help="with --scan: write the decade extremes, the counts, the histogram and the "
        "moments of P(n)/n^(1/4) (with --hyperbola, of Delta(n)/n^(1/4)) to DIR as TSV, "
        "with plots (PNG and SVG, by matplotlib) of them against the limit law; with "
        "--limit-law: its density and plot",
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
    start, end = arguments.scan
    problem = _problem(arguments)
    if end > SCAN_LIMIT:
        parser.error(_limit_reason(problem))
    if start == 1 and end <= 0:
        parser.error(f"--scan takes X >= 1, not {end}: {problem.error}(n) is scanned from n = 1 on")
    if not 1 <= start <= end:
        parser.error(f"--scan A..B takes 1 <= A <= B, not {start}..{end}")
    if arguments.report is not None and start != 1:
        # The report's counts, shares and plots are those of [1, X].
        parser.error("--report writes the report of a scan from n = 1 on: --scan X, not A..B")
    if arguments.bfile and problem is not CIRCLE:
        parser.error("--bfile writes A000099, the circle's records: the divisor problem's "
                     "records have no sequence of OEIS to write")
    if arguments.bfile and start != 1:
        parser.error("--bfile writes A000099, whose records are those from n = 1 on: "
                     "--scan X, not A..B")
    check_report(parser, arguments)


def check_report(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> None:
    """DIR checked before the scan, not after it has spent its time."""
    if arguments.report is not None:
        from ._scan_report import check_directory

        problem = check_directory(arguments.report)
        if problem is not None:
            parser.error(problem)


def windows_kept(path: str, start: int = 1) -> Optional[int]:
    """The windows that the scan's checkpoint at path holds, one folded from
    the windows [start, E) counted as those (a line torn by a kill, none),
    or None where it cannot be read."""
    kept = 0
    try:
        with open(path, "rb") as file:
            file.readline()  # what is scanned
            for line in file:
                try:
                    begin, end = (int(field) for field in line.split(b" ", 2)[:2])
                except ValueError:
                    continue
                kept += len(windows(end - 1, start)) if begin == start else 1
    except OSError:
        return None
    return kept


def records_text(records: list[Record], bfile: bool = False, problem: str = "circle") -> str:
    """stdout's lines, without the last line feed: "n A(n) P(n)" (or "n
    D(n) Delta(n)" for the divisor problem), or with bfile "k n", k the
    record's rank (A000099's b-file)."""
    if bfile:
        return "\n".join(f"{rank} {n}" for rank, (n, _) in enumerate(records, 1))
    of = PROBLEMS[problem]
    return "\n".join(f"{n} {total} {error_text(n, total, problem=of)}" for n, total in records)


def so_far(stop: BaseException) -> Optional[SoFar]:
    """What an interrupted scan had put together, where it got that far."""
    found = getattr(stop, "scan_so_far", None)
    return found if isinstance(found, SoFar) else None


def interrupted_line(stop: BaseException, printed: bool) -> str:
    """For the line of an interrupted scan: which records it printed."""
    found = so_far(stop)
    if found is None:
        return ""
    count = len(found.records)
    if count == 0:
        return "; no window was put together yet, so no record is printed"
    if not printed:
        return (f"; the {count} record{'s' if count != 1 else ''} below {found.end} could not "
                "be written")
    if count == 1:
        return f"; the 1 record printed is the only one below {found.end}"
    return f"; the {count} records printed are those below {found.end}"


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
    start, end = arguments.scan
    with said_as(failure, "scan (a checkpoint resumes it)"):
        try:
            found = scan(
                end,
                start=start,
                jobs=arguments.jobs,
                executor=executor,
                checkpoint=arguments.checkpoint,
                progress=progress,
                hyperbola=_problem(arguments) is DIVISOR,
            )
        except ScanError as error:  # before the RuntimeError it is
            raise failure(f"the scan failed its check: {error}") from None
    if arguments.report is not None:
        from ._scan_report import ReportNotWritten, write_report

        try:
            write_report(found, arguments.report)
        except ReportNotWritten as error:
            arguments.report_unwritten = str(error)
    return records_text(found.records, arguments.bfile, found.problem)


def estimate(arguments: argparse.Namespace, threads: int, where: str) -> str:
    """--estimate's line for a scan: its windows, and its time from two
    windows scanned here at the top of [1, X], of one and two lengths, which
    give the cost of an n there and of a window's setup (which grows as
    sqrt(end), with its columns or its primes). Near the top an n costs the most."""
    from ._estimate import _number, duration

    first, x = arguments.scan
    problem = _problem(arguments)
    plan = windows(x, first)
    length = max(1, min(1 << 22, (x + 1 - first) // 2))
    timed = []
    for size in (length, 2 * length):
        begin = max(first, x + 1 - size)
        started = time.perf_counter()
        problem.window(begin, x + 1)
        timed.append((x + 1 - begin, time.perf_counter() - started))
    (short, short_time), (long, long_time) = timed
    per_n = max(0.0, (long_time - short_time) / max(1, long - short)) or long_time / long
    setup = max(0.0, short_time - per_n * short)
    top = math.sqrt(x + 1)
    costs = [per_n * (end - begin) + setup * math.sqrt(end) / top for begin, end in plan]
    thread_time = sum(costs)
    seconds = max(thread_time / min(threads, len(plan)), max(costs))
    count = len(plan)
    return (f"scan of [{_number(first)}, {_number(x)}]: {count} window{'s' if count != 1 else ''}; about "
            f"{duration(seconds)} on {where} ({duration(thread_time)} of thread time, "
            f"{per_n * 1e9:.2g} ns an n at its top, from {short + long} n scanned here)")

