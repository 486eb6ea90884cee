"""The command: lattice_counter_wide N [options], or python3 -m lattice_counter;
lattice_counter_wide --verify FILE [options] checks a certificate.

The count of N on every core this process may use (or on a Dask cluster's
workers), written in decimal and a line feed on stdout and nothing else
there; --disc and --closed count the whole disc and the closed bound, and
--error-term adds P(N) = N(N) - pi N and P(N) / N^(1/4) to a disc's count.
Several bounds make a table, one line "N count" each, in the order given,
all their slices in one queue (--checkpoint is then a folder). Errors are one line on stderr, its unprintable characters escaped: exit
status 2 for N or an option that is wrong, as argparse has it, 1 for a
scheduler, a checkpoint, a package or standard output that fails (a count
that cannot be written is in that line), 130 for Ctrl-C, 143 for SIGTERM and
129 for SIGHUP, within about a second at any bound (a checkpoint keeps
what was counted, and the line says how much; without one, the line says
that the work is lost). A count whose estimate passes a day says so on
stderr before it starts, and with stderr not a terminal one past a minute
says what it counts and for how long. --verify
exits 1 for a certificate found wrong, 2 for a file that is none.
lattice_counter_wide N --estimate [options] counts nothing, and writes in one
line what the count would cost with those options. lattice_counter_wide --scan X
[options] scans every n up to X instead (_scan_command.py), and
lattice_counter_wide --r2 N writes r2(N), the ways N = a^2 + b^2. --bfile
writes a table (or a scan's records) as an OEIS b-file (_bfile.py).
lattice_counter_wide --hyperbola X [options] counts Dirichlet's D(X), the
points (a, b) with a, b >= 1 and ab <= X, with the same options, and
--error-term adds Delta(X) and Delta(X) / X^(1/4) after it; --scan X
--hyperbola scans the records of |Delta(n)| as --scan X does |P(n)|'s.
lattice_counter_wide --limit-law [--report DIR] gives the law that
P(x)/x^(1/4) tends to (_limit_law_command.py).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import functools
import importlib
import os
import re
import select
import signal
import stat
import sys
import time
from typing import Any, Callable, NoReturn, Optional, Sequence, Union

from . import __version__, _bfile, _limit_law_command, _scan_command
from ._certificate import DEFAULT_SAMPLE, RECOUNTS, CertificateError, NotACertificate, verify
from ._conventions import Convention, error_term
from ._hyperbola import count_hyperbola
from ._hyperbola_error import error_term as hyperbola_error_term
from ._expression import ExpressionError, parse_bound
from ._signals import Caught, Signalled, ending_line
from ._spread import count
from ._failures import said_as
from ._table import count_table
from ._two_squares import R2_LIMIT, r2

# An argument that starts with "-" and goes on like an expression (-1+10**20,
# -(1), --5) is N, not an option: no option is spelt so.
_NEGATIVE_LOOKING = re.compile(r"-[-+]*[0-9( ]")


class _Failure(Exception):
    """A failure of the count's surroundings, reported in one line, exit 1."""

    status = 1


class _NotACertificate(_Failure):
    status = 2


class _UsageError(Exception):
    """What the user typed, found wrong past argparse: one line, exit 2."""


def printable(text: str) -> str:
    """text with each character that a terminal would not show as itself
    (a line feed, an escape, a byte that is no UTF-8) written as an escape."""
    out = []
    for character in text:
        if character.isprintable():
            out.append(character)
        elif 0xDC80 <= ord(character) <= 0xDCFF:  # a byte os.fsdecode could not decode
            out.append(f"\\x{ord(character) - 0xDC00:02x}")
        else:
            out.append(repr(character)[1:-1])
    return "".join(out)


def _say(line: str) -> None:
    """One line on stderr, or nowhere if there is no stderr to write to."""
    if sys.stderr is None:
        return
    try:
        sys.stderr.write(printable(line) + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, not argparse's usage and message.
        _say(f"{self.prog}: error: {message} (see --help)")
        self.exit(2)

    def _parse_optional(self, arg_string: str) -> Any:
        if _NEGATIVE_LOOKING.match(arg_string):
            return None  # a positional argument: N
        return super()._parse_optional(arg_string)


def _bound(text: str, limit: int = 2**256) -> int:
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:  # bytes of the command line that are no UTF-8
        raise argparse.ArgumentTypeError(f"'{printable(text)}' holds a byte that is no text") from None
    try:
        return parse_bound(text, limit)
    except ExpressionError as error:
        raise argparse.ArgumentTypeError(f"{text!r}: {error}") from None


def _jobs(text: str) -> int:
    try:
        jobs = int(text)
    except ValueError:
        jobs = 0
    if jobs < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of jobs >= 1")
    return jobs


# --sample's word for every slice.
_ALL = "all"


def _sample(text: str) -> Union[int, str]:
    if text == _ALL:
        return text
    try:
        sample = int(text)
    except ValueError:
        sample = -1
    if sample < 0:
        raise argparse.ArgumentTypeError(f"{text!r} is neither a whole number >= 0 nor {_ALL}")
    return sample


def _seconds(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = 0.0
    if not seconds > 0 or seconds == float("inf"):
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds > 0")
    return seconds


def _seed(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def _parser(prog: str) -> _Parser:
    parser = _Parser(
        prog=prog,
        description="The number of points (a, b) with whole numbers a >= 0, b >= 0 and "
        "a*a + b*b < N, for 0 <= N < 2**256, counted on every core (or a Dask cluster). "
        "--disc counts every (a, b) of Z^2 instead, --closed a*a + b*b <= N: with both, "
        "the circle problem's N(x) (OEIS A057655; A068785 at 10^k, A000328 at k^2). "
        "Several bounds make a table, one line 'N count' each, in the order given: "
        "%(prog)s --disc --closed 10^{0..19}. --hyperbola counts Dirichlet's D(X) instead, "
        "the points (a, b) with a, b >= 1 and a*b <= X (OEIS A006218; A057494 at 10^k), "
        "and --scan X --hyperbola the records of its error term Delta(n).",
    )
    parser.add_argument(
        "bounds",
        metavar="N",
        nargs="*",
        type=_bound,
        help="decimal digits, or an expression with + - * ** ^ ( ) and e: 10**30, 10^30, "
        "1e30, 2**256-1; several make a table",
    )
    parser.add_argument(
        "--disc",
        action="store_true",
        help="count the whole disc, every (a, b) of Z^2, not the quadrant a, b >= 0",
    )
    parser.add_argument(
        "--closed",
        action="store_true",
        help="count the points on the circle too: a*a + b*b <= N",
    )
    parser.add_argument(
        "--hyperbola",
        action="store_true",
        help="count D(X), the points (a, b) with a, b >= 1 and a*b <= X, the sum of "
        "floor(X / k) over k = 1 .. X, for 0 <= X < 2**256, not the circle's",
    )
    parser.add_argument(
        "--error-term",
        action="store_true",
        help="with --disc: after the count, P(N) = count - pi N and P(N) / N^(1/4), to "
        "4 decimals; with --hyperbola, Delta(X) = D(X) - X (ln X + 2 gamma - 1) - 1/4 and "
        "Delta(X) / X^(1/4)",
    )
    parser.add_argument(
        "-j",
        "--jobs",
        type=_jobs,
        help="threads to count on (default: every core this process may use)",
    )
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a Dask scheduler, such as tcp://host:8786: the count runs on its workers",
    )
    parser.add_argument(
        "--workers-timeout",
        metavar="S",
        type=_seconds,
        help="with --scheduler: end the count after S seconds without a worker (default: "
        "wait, and say so after a minute)",
    )
    parser.add_argument(
        "--checkpoint",
        metavar="FILE",
        help="keep each finished slice in FILE, and count only those not yet there; with "
        "several bounds FILE is a folder, with a checkpoint of each",
    )
    parser.add_argument(
        "--progress",
        action=argparse.BooleanOptionalAction,
        help="a progress bar on stderr (default: when stderr is a terminal)",
    )
    parser.add_argument(
        "--double-check",
        action="store_true",
        help="count again with other cut points, and fail if the two counts differ",
    )
    parser.add_argument(
        "--method",
        choices=["hull", "divisors"],
        help="hull: the walk along the hull under the arc (the default); divisors: Gauss's "
        "divisor sum, some 13 to 16 times slower, to confirm a count by an independent method "
        "(for N < 2**128)",
    )
    parser.add_argument(
        "--verify",
        metavar="FILE",
        help="check the certificate FILE (a finished checkpoint, plain, .xz or .gz) and "
        "recount some of its slices, in place of a count",
    )
    parser.add_argument(
        "--sample",
        metavar="K",
        type=_sample,
        help=f"with --verify: recount K slices chosen at random (default: {DEFAULT_SAMPLE}), "
        "or all",
    )
    parser.add_argument(
        "--seed",
        type=_seed,
        help="with --verify: choose the slices with this seed (default: one drawn at random, "
        "and printed)",
    )
    parser.add_argument(
        "--recount",
        choices=RECOUNTS,
        help="with --verify: recount a hull count's slices with the reference walk, other "
        "code than counted them (the default), or with the fast walk, in a third of the time",
    )
    parser.add_argument(
        "--estimate",
        action="store_true",
        help="count nothing: the plan's slices and steps, and the time the count would take "
        "with these options, from a calibration of about a second",
    )
    _scan_command.add_options(parser, _bound)
    parser.add_argument(
        "--r2",
        metavar="N",
        type=lambda text: _bound(text, R2_LIMIT),
        help="in place of a count: r2(N), the (a, b) of Z^2 with a*a + b*b = N (OEIS A004018), "
        "for 0 <= N < 2**128, from N's prime factors (under a second)",
    )
    parser.add_argument(
        "--bfile",
        action="store_true",
        help="a table's lines as an OEIS b-file, 'k count' for the bounds 10^0 .. 10^k (or "
        "0 .. k^2): with --disc --closed A068785 (A000328), with --hyperbola A057494; with "
        "--scan, 'k n' for the k-th record, A000099",
    )
    _limit_law_command.add_options(parser)
    parser.add_argument("--time", action="store_true", help="the time taken, on stderr")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser


def _reopen_closed_streams() -> bool:
    """/dev/null on standard input, output and error where they are closed,
    so that no file opened later (a checkpoint) takes their numbers and gets
    what is meant for them; True if standard output was closed."""
    closed = []
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            closed.append(fd)
    for fd in closed:
        null = os.open(os.devnull, os.O_RDWR)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)
    return 1 in closed


def _check_stdout(closed: bool) -> None:
    """A standard output that cannot take the count is said before counting,
    where that can be seen: closed, or a pipe that nothing reads."""
    if closed:
        raise _Failure("standard output is closed: there is nowhere to write the count")
    try:
        if not stat.S_ISFIFO(os.fstat(1).st_mode):
            return
        poll = select.poll()
        poll.register(1, select.POLLOUT)
        events = dict(poll.poll(0)).get(1, 0)
    except (OSError, AttributeError):  # no poll on this system
        return
    if events & (select.POLLERR | select.POLLHUP):
        raise _Failure("standard output is a pipe that nothing reads: the count would be lost")


def _write_out(text: str, what: str, verb: str = "is") -> None:
    """text on stdout; if it cannot be written, the failure's line gives it
    ("what verb text")."""
    try:
        sys.stdout.write(f"{text}\n")
        sys.stdout.flush()
    except (OSError, ValueError, AttributeError) as error:
        # What is left in the buffer goes nowhere, rather than failing again
        # as the interpreter exits.
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
        reason = getattr(error, "strerror", None) or str(error)
        raise _Failure(f"standard output: {reason}; {what} {verb} {text}") from None


def _stderr_is_terminal() -> bool:
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (OSError, ValueError):
        return False


def _has_tqdm() -> bool:
    try:
        importlib.import_module("tqdm")  # found is not enough: it must import
    except ImportError:
        return False
    return True


def _check_options(parser: _Parser, arguments: argparse.Namespace) -> None:
    """What goes with --verify and what not: exit 2, as argparse's errors."""
    if arguments.estimate and arguments.verify is not None:
        parser.error("--estimate goes with a count, not with --verify")
    if arguments.estimate and arguments.checkpoint is not None:
        # What a checkpoint holds is the progress bar's to say.
        parser.error("--estimate is for a whole count and takes no --checkpoint")
    if arguments.estimate and arguments.bfile:
        parser.error("--bfile writes a table's or a scan's lines, and --estimate writes none")
    if arguments.workers_timeout is not None and arguments.scheduler is None:
        parser.error("--workers-timeout goes with --scheduler")
    if arguments.r2 is not None:
        _check_r2(parser, arguments)
        return
    if arguments.hyperbola:
        _check_hyperbola(parser, arguments)
    _scan_command.check_options(parser, arguments)
    if arguments.limit_law is not None:
        _limit_law_command.check_options(parser, arguments)
        _scan_command.check_report(parser, arguments)
        return
    if arguments.scan is not None:
        return
    if arguments.verify is None:
        if not arguments.bounds:
            parser.error("the following arguments are required: N")
        if arguments.sample is not None or arguments.seed is not None:
            parser.error("--sample and --seed go with --verify")
        if arguments.recount is not None:
            parser.error("--recount goes with --verify")
        if arguments.error_term and not arguments.disc and not arguments.hyperbola:
            parser.error("--error-term goes with --disc: P(N) = N(N) - pi N is the whole "
                         "disc's error term")
        if arguments.bfile:
            refused = _bfile.refusal(arguments.bounds, arguments.error_term)
            if refused is not None:
                parser.error(refused)
        convention = Convention(arguments.disc, arguments.closed)
        for bound in arguments.bounds:
            if arguments.method == "divisors" and convention.strict_bound(bound) >= 2**128:
                closed = " (N < 2**128 - 1 with --closed)" if arguments.closed else ""
                parser.error(f"--method divisors counts N < 2**128 only{closed}, not {bound}")
    elif arguments.bounds:
        parser.error("--verify checks a FILE and takes no N")
    elif arguments.bfile:
        parser.error("--bfile goes with a table or a scan, not with --verify")
    elif arguments.checkpoint is not None or arguments.double_check:
        parser.error("--verify checks a FILE and takes no --checkpoint or --double-check")
    elif arguments.method is not None:
        # The certificate names its method, and its slices are recounted by it.
        parser.error("--verify checks a FILE by the method it names, and takes no --method")


def _check_r2(parser: _Parser, arguments: argparse.Namespace) -> None:
    """--r2 N stands alone, with --time at most: it factors on one thread."""
    if arguments.bounds:
        parser.error("--r2 N takes no other N")
    for option, value in vars(arguments).items():
        # Any option given, whatever its default: those added later too.
        if option not in ("r2", "bounds", "time") and value != parser.get_default(option):
            parser.error(f"--r2 takes no --{option.replace('_', '-')}")


def _check_hyperbola(parser: _Parser, arguments: argparse.Namespace) -> None:
    """What does not go with --hyperbola: the circle's own options."""
    for option, why in (("disc", "D(X) has no disc"), ("closed", "D(X) has no closed bound"),
                        ("verify", "a certificate names what it certifies")):
        if getattr(arguments, option) not in (None, False):
            parser.error(f"--hyperbola takes no --{option}: {why}")
    if arguments.method is not None:
        parser.error("--hyperbola counts by the hull walk under the hyperbola, and takes no "
                     "--method")


def _verify(
    arguments: argparse.Namespace,
    executor: Optional[concurrent.futures.Executor],
    progress: bool,
) -> str:
    sample = arguments.sample
    with said_as(_Failure, "recount", file=arguments.verify):
        try:
            verified = verify(
                arguments.verify,
                sample=None if sample == _ALL else DEFAULT_SAMPLE if sample is None else sample,
                seed=arguments.seed,
                jobs=arguments.jobs,
                executor=executor,
                progress=progress,
                recount=arguments.recount or "reference",
            )
        except NotACertificate as error:
            raise _NotACertificate(str(error)) from None
        except CertificateError as error:
            raise _Failure(str(error)) from None
    return str(verified)


def _count(
    arguments: argparse.Namespace,
    executor: Optional[concurrent.futures.Executor],
    progress: bool,
    first: list[int],
) -> str:
    """The count, or its failure (a table's where there are several bounds);
    with --double-check and no checkpoint the first plan's count goes in first while the second runs, so that a
    failure there does not lose it."""
    if len(arguments.bounds) > 1:
        return _count_table(arguments, executor, progress)
    counts: list[int] = []
    with said_as(_Failure, "count (a checkpoint resumes it)"):
        # D(x) has its own count; the circle's takes its method and convention.
        counter: Callable[..., int] = count_hyperbola
        if not arguments.hyperbola:
            counter = functools.partial(count, method=arguments.method or "hull",
                                        disc=arguments.disc, closed=arguments.closed)
        for shifted in [False, True] if arguments.double_check else [False]:
            counts.append(counter(arguments.bounds[0], jobs=arguments.jobs, executor=executor,
                                  checkpoint=arguments.checkpoint, progress=progress,
                                  shifted=shifted))
            if arguments.checkpoint is None and len(counts) == 1 and arguments.double_check:
                first.append(counts[0])
        first.clear()
    if len(set(counts)) != 1:
        raise _Failure(f"the two plans give different counts, {counts[0]} and {counts[1]}")
    if arguments.bfile:  # the one bound 10^0 (or 0^2): index 0
        return f"0 {counts[0]}"
    return _columns(arguments, arguments.bounds[0], counts[0])


def _columns(arguments: argparse.Namespace, bound: int, counted: int) -> str:
    """The count, and with --error-term P and P / N^(1/4) after it."""
    if not arguments.error_term:
        return str(counted)
    of = hyperbola_error_term if arguments.hyperbola else error_term
    plain, ratio = of(bound, counted)
    return f"{counted} {plain} {'-' if ratio is None else ratio}"


def _count_table(
    arguments: argparse.Namespace,
    executor: Optional[concurrent.futures.Executor],
    progress: bool,
) -> str:
    """A table: each bound's line written as soon as it and those before it
    are counted, so that an interrupted table has said what it counted; the
    answer is empty, all of it written already."""

    def counted(place: int, bound: int, value: int) -> None:
        if arguments.bfile:  # the bounds are 10^place (or place^2)
            _write_out(f"{place} {value}", "the table's line")
            return
        _write_out(f"{bound} {_columns(arguments, bound, value)}", "the table's line")

    with said_as(_Failure, "table (a checkpoint resumes it)"):
        count_table(
            arguments.bounds,
            disc=arguments.disc,
            closed=arguments.closed,
            jobs=arguments.jobs,
            executor=executor,
            checkpoint=arguments.checkpoint,
            progress=progress,
            double_check=arguments.double_check,
            method=arguments.method or "hull",
            counted=counted,
            hyperbola=arguments.hyperbola,
        )  # two plans that disagree: a ValueError, its line as it stands
    return ""


def _estimate(arguments: argparse.Namespace, cluster: Any) -> str:
    """The estimate's line. A table has a line for each bound, each
    calibrated for a share of the time, and one for them all."""
    from ._estimate import duration, line

    if arguments.scan is not None:
        from ._scan import windows

        # No more threads here than the scan has windows.
        threads, where = _threads(arguments, cluster,
                                  at_most=len(windows(arguments.scan[1], arguments.scan[0])))
        return _scan_command.estimate(arguments, threads, where)
    found, where = _estimated(arguments, cluster)
    lines = [line(each) for each in found]
    if len(lines) > 1:
        # In one queue the bounds' last rounds overlap: the sum is the most.
        seconds = sum(each.seconds for each in found)
        lines.append(f"the table of {len(found)} bounds: at most about {duration(seconds)} "
                     f"on {where}")
    return "\n".join(lines)


# No walk took a step in more than some 4 * 10^-8 s of one thread where the
# estimates were measured (the hull's past 2**128, the divisor sum's near
# it). A count whose steps at this rate, each thread's share and its last
# round together, cannot reach the time that is said aloud is not
# calibrated before it starts; one that can is, so that none is missed on a
# machine up to some 25 times slower. The first line of a count of minutes
# says less, and is left to a rate nearer the real one: on a machine several
# times slower a count of a few minutes may start without it, and counts of
# seconds are not held up by a calibration.
_SLOWEST_STEP = 1e-6
_SLOW_STEP = 1e-7
_MINUTE = 60.0
_DAY = 86400.0
# A calibration of some hundredths of a second tells the counts that are far
# from the time said aloud (half of it, or less) from those that may
# reach it, which are calibrated as --estimate is, and whose line says its
# figure. The short one's pieces of slices are tiny, and a thread held up
# in one by the machine's other work makes it some hundred times too long
# at times, never much too short.
_GLANCE = 0.05
_FAR_BELOW = 2


def _say_if_long(arguments: argparse.Namespace, cluster: Any, prog: str) -> None:
    """A count (or a table) that will take more than a day says so before it
    starts, in one line, with what stops it and what keeps its work; one of
    more than a minute with stderr not a terminal, where nothing else would
    be said before it ends, says what it counts, how long it should take and
    how to follow it. Then it goes on."""
    from ._estimate import duration

    watched = _stderr_is_terminal()
    if not watched and _most_seconds(arguments, cluster, _SLOW_STEP) >= _MINUTE:
        said_from = _MINUTE
    elif _most_seconds(arguments, cluster, _SLOWEST_STEP) >= _DAY:
        said_from = _DAY
    else:
        return
    if _estimated_seconds(arguments, cluster, _GLANCE)[0] < said_from / _FAR_BELOW:
        return
    seconds, where = _estimated_seconds(arguments, cluster)
    if seconds >= _DAY:
        if arguments.checkpoint is None:
            keeps = "and --checkpoint FILE keeps what is done, for the same command to go on from"
        else:
            keeps = (f"and {arguments.checkpoint} keeps what is done, for the same command to "
                     "go on from (the time is that of the whole count, less what it holds)")
        _say(f"{prog}: this count takes about {duration(seconds)} on {where}; "
             f"Ctrl-C stops it, {keeps}{'' if watched else '; ' + _followed(arguments)}")
    elif not watched and seconds >= _MINUTE:
        _say(f"{prog}: counting {_counted(arguments)}, about {duration(seconds)} on {where}; "
             f"{_followed(arguments)}")


def _most_seconds(arguments: argparse.Namespace, cluster: Any, step: float) -> float:
    """The longest the count can take if no step takes longer than step
    seconds, from its steps alone: no calibration."""
    from . import _divisor_plan, _hyperbola_plan, _plan
    from ._estimate import TASK_COST, steps
    from ._spread import _slices_per_task, usable_cores

    if cluster is not None:
        threads = cluster.threads()
        if threads == 0:
            return 0.0  # nothing to estimate on: the wait for workers says so
    else:
        threads = min(arguments.jobs or usable_cores(), usable_cores())
    chosen = _chosen(arguments)
    planned = {"divisors": _divisor_plan, "hyperbola": _hyperbola_plan}.get(chosen.name, _plan)
    plans = 2 if arguments.double_check else 1
    sliced = [(n, planned.slice_count(n)) for n in _sliced_bounds(arguments)
              if n >= _plan.SPREAD_FROM]
    per_task = _slices_per_task(sum(slices for _, slices in sliced))
    most = 0.0
    for n, slices in sliced:
        # Each thread's share of the slices, and one slice more for the last round.
        parallel = max(1, min(threads, slices))
        one = steps(chosen, n) * step
        most += plans * (one / parallel + one / slices)
        if cluster is not None:
            most += plans * -(-slices // per_task) * TASK_COST
    return most


def _estimated_seconds(arguments: argparse.Namespace, cluster: Any,
                       budget: Optional[float] = None) -> tuple[float, str]:
    found, where = _estimated(arguments, cluster, budget)
    return sum(each.seconds for each in found), where


def _counted(arguments: argparse.Namespace) -> str:
    """What the count counts, in a few words: 10^30 --disc, a table of 3 bounds."""
    from ._estimate import _number

    if len(arguments.bounds) > 1:
        return f"a table of {len(arguments.bounds)} bounds"
    flags = " --disc" * arguments.disc + " --closed" * arguments.closed
    if arguments.hyperbola:
        return f"D({_number(arguments.bounds[0])})"
    by = f" by {arguments.method}" if arguments.method not in (None, "hull") else ""
    return f"{_number(arguments.bounds[0])}{flags}{by}"


def _followed(arguments: argparse.Namespace) -> str:
    """How to follow a count that says nothing until it ends."""
    if arguments.progress:
        return "the progress bar shows how far it has gone"
    if arguments.checkpoint is None:
        return "--progress shows how far it has gone"
    where = " in each bound's file" if len(arguments.bounds) > 1 else ""
    return (f"--progress shows how far it has gone, and {arguments.checkpoint} gains a line "
            f"for each slice{where} as it ends")


def _check_checkpoint(arguments: argparse.Namespace, prog: str) -> None:
    """A count's checkpoint that cannot be one, said before anything is
    estimated or counted: a name that a compressed file takes is refused,
    and N = 0, whose count has no slice to keep, says that it keeps none."""
    from ._checkpoint_file import check_name

    if arguments.checkpoint is None or len(arguments.bounds) > 1:
        return
    try:
        check_name(arguments.checkpoint)
    except ValueError as error:
        raise _Failure(str(error)) from None
    if _sliced_bounds(arguments) == [0]:
        _say(f"{prog}: no checkpoint written: the count of 0 has no slice to keep")


def _chosen(arguments: argparse.Namespace) -> Any:
    """The method that counts: --method's, or the hyperbola's."""
    from ._methods import HYPERBOLA, method

    return HYPERBOLA if arguments.hyperbola else method(arguments.method or "hull")


def _sliced_bounds(arguments: argparse.Namespace) -> list[int]:
    """What is sliced: the quadrant under the strict bound (N + 1 for
    --closed), each bound once."""
    convention = Convention(arguments.disc, arguments.closed)
    return list(dict.fromkeys(convention.strict_bound(x) for x in arguments.bounds))


def _threads(arguments: argparse.Namespace, cluster: Any,
             at_most: Optional[int] = None) -> tuple[int, str]:
    """The threads a count would run on: -j's (no more than the cores, nor
    than at_most), or the scheduler's running workers' threads; and where,
    in words."""
    from ._spread import usable_cores

    if cluster is None:
        cores = usable_cores()
        threads = min(arguments.jobs or cores, cores, at_most or cores)
        return threads, f"{threads} thread{'s' if threads != 1 else ''} here"
    threads = cluster.threads()
    if threads == 0:
        raise _Failure(f"the Dask scheduler at {cluster.address} has no worker now: "
                       "nothing to estimate the time on")
    return threads, (f"the {threads} worker thread{'s' if threads != 1 else ''} of "
                     f"{cluster.address}, if their cores are as fast as this machine's")


def _estimated(arguments: argparse.Namespace, cluster: Any,
               budget: Optional[float] = None) -> tuple[list[Any], str]:
    """The estimate of each bound's count, and where it would run, from a
    calibration of about budget seconds (--estimate's by default)."""
    from ._estimate import CALIBRATION, estimate

    threads, where = _threads(arguments, cluster)
    chosen = _chosen(arguments)
    bounds = _sliced_bounds(arguments)
    per_task = None
    if cluster is not None:
        from ._spread import _slices_per_task

        # The slices of a task, as the count hands them to a cluster (a
        # table's all in one queue).
        per_task = _slices_per_task(sum(len(chosen.slices(n)) for n in bounds))
    total = CALIBRATION if budget is None else budget
    each = max(total / len(bounds), total / 4)
    found = [estimate(chosen, n, double_check=arguments.double_check, threads=threads,
                      where=where, per_task=per_task, budget=each) for n in bounds]
    return found, where


def _run(
    arguments: argparse.Namespace, stdout_closed: bool, first: list[int], prog: str
) -> int:
    progress = arguments.progress
    if progress is None:
        # A terminal without tqdm counts without a bar: only --progress needs it.
        progress = _stderr_is_terminal() and _has_tqdm()
    elif progress and not _has_tqdm():
        # Said before the count starts, not after its first slice.
        raise _Failure("--progress needs tqdm (python3-tqdm, or pip install tqdm)")
    progress = progress and sys.stderr is not None  # a closed stderr shows no bar
    _check_stdout(stdout_closed)
    executor: Optional[concurrent.futures.Executor] = None
    cluster = None
    if arguments.scheduler is not None:
        from ._scheduler import AddressError, Cluster, SchedulerError

        try:
            cluster = Cluster(
                arguments.scheduler,
                workers_timeout=arguments.workers_timeout,
                notice=lambda line: _say(f"{prog}: {line}"),
            )
        except AddressError as error:
            raise _UsageError(str(error)) from None
        except SchedulerError as error:
            raise _Failure(str(error)) from None
        executor = cluster.executor
    started = time.monotonic()
    try:
        if arguments.estimate:
            answer, what = _estimate(arguments, cluster), "the estimate"
        elif arguments.verify is not None:
            answer, what = _verify(arguments, executor, progress), "what was checked"
        elif arguments.r2 is not None:
            answer, what = str(r2(arguments.r2)), f"r2({arguments.r2})"
        elif arguments.scan is not None:
            answer, what = _scan_command.run(arguments, executor, progress, _Failure), "the records"
        elif arguments.limit_law is not None:
            answer, what = _limit_law_command.run(arguments, _Failure), "the law"
        else:
            _check_checkpoint(arguments, prog)
            _say_if_long(arguments, cluster, prog)
            answer, what = _count(arguments, executor, progress, first), "the count"
    except (_Failure, _UsageError):
        raise
    except Exception as error:
        if cluster is None:
            raise
        # Whatever came back from the cluster, for a count or a recount alike.
        if isinstance(error, SchedulerError):
            raise _Failure(str(error)) from None
        raise _Failure(str(cluster.explain(error))) from None
    finally:
        if cluster is not None:
            cluster.close()
    if answer:  # a table has written its lines already
        _write_out(answer, what, "are" if arguments.scan is not None else "is")
    if getattr(arguments, "report_unwritten", None):
        raise _Failure(arguments.report_unwritten)  # said after what was found
    if arguments.time:
        _say(f"time: {time.monotonic() - started:.3f} s")
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    prog = "python3 -m lattice_counter" if name in ("", "__main__.py", "-c") else name
    stdout_closed = _reopen_closed_streams()
    with Caught():
        return _main(prog, argv, stdout_closed)


def _slices_in(path: str) -> Optional[int]:
    """The slices that the checkpoint at path holds (its lines but the first
    and the results; a table's folder, those of each of its files), or None
    where it cannot be read."""
    try:
        if os.path.isdir(path):
            files = [os.path.join(path, name) for name in sorted(os.listdir(path))]
        else:
            files = [path]
        total = 0
        for name in files:
            with open(name, "rb") as file:
                lines = sum(1 for line in file if not line.startswith(b"result "))
            total += max(0, lines - 1)
    except OSError:
        return None
    return total


def _lost(arguments: argparse.Namespace) -> str:
    """What an interrupted count without a checkpoint says of its work."""
    if arguments.scan is not None:
        return ""
    return ("; what was counted is lost: --checkpoint FILE keeps it, for the same command "
            "to go on from")


def _records_so_far(stop: BaseException, arguments: argparse.Namespace) -> bool:
    """An interrupted scan's records so far on stdout, as a table prints
    the lines that are done; whether they were written."""
    found = _scan_command.so_far(stop)
    if found is None:
        return False
    if not found.records:
        return True
    try:
        _write_out(_scan_command.records_text(found.records, arguments.bfile, found.problem),
                   "the records", "are")
    except _Failure:
        return False
    return True


def _main(prog: str, argv: Optional[Sequence[str]], stdout_closed: bool) -> int:
    parser = _parser(prog)
    # The first plan's count while a second one runs with nothing to keep
    # it: whatever stops the second, the line gives the first.
    first: list[int] = []

    def kept() -> str:
        return f"; the first plan counted {first[0]}" if first else ""

    arguments: Optional[argparse.Namespace] = None
    started = time.monotonic()

    def checkpointed() -> str:
        """What the checkpoint of an interrupted count holds."""
        if arguments is None or arguments.verify is not None or arguments.estimate:
            return ""
        if arguments.checkpoint is None:
            return "" if first else _lost(arguments)  # the first plan's count is the line's
        if arguments.scan is not None:
            slices = _scan_command.windows_kept(arguments.checkpoint, arguments.scan[0])
        else:
            slices = _slices_in(arguments.checkpoint)
        if slices is None:
            return f"; nothing kept in {arguments.checkpoint} yet"
        kind, rest = ("window", "scans") if arguments.scan is not None else ("slice", "counts")
        return (f"; {slices} {kind}{'s' if slices != 1 else ''} kept in {arguments.checkpoint}, "
                f"and the same command {rest} the rest")

    try:
        # Options among the bounds too: 10^6 -j 4 10^7.
        arguments = parser.parse_intermixed_args(argv)
        _check_options(parser, arguments)
        return _run(arguments, stdout_closed, first, parser.prog)
    except _UsageError as error:
        _say(f"{prog}: error: {error}")
        return 2
    except _Failure as failure:
        _say(f"{prog}: error: {failure}{kept()}")
        return failure.status
    except KeyboardInterrupt as stop:
        # The shell's status for a process that a signal ended: 128 + its number.
        number = stop.number if isinstance(stop, Signalled) else signal.SIGINT
        scanned = ""
        if arguments is not None and arguments.scan is not None:
            scanned = _scan_command.interrupted_line(stop, _records_so_far(stop, arguments))
        _say(f"{ending_line(prog, number)}{kept()}{scanned}{checkpointed()}")
        if arguments is not None and arguments.time:
            _say(f"time: {time.monotonic() - started:.3f} s")
        return 128 + number
    except Exception as error:  # pylint: disable=broad-except
        # Whatever else fails is still one line, not a traceback.
        detail = f": {error}" if str(error) else ""
        _say(f"{prog}: error: {type(error).__name__}{detail}{kept()}")
        return 1
