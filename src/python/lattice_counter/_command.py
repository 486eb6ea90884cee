"""The command: lattice_counter_wide N [options], or python3 -m lattice_counter;
lattice_counter_wide --verify FILE [options] checks a certificate.

The count of N on every core this process may use (or on a Dask cluster's
workers), written in decimal and a line feed on stdout and nothing else
there. Errors are one line on stderr: exit status 2 for N or an option that
is wrong, as argparse has it, 1 for a scheduler, a checkpoint or a package
that fails, 130 for Ctrl-C (a checkpoint keeps what was counted). --verify
exits 1 for a certificate found wrong, 2 for a file that is none.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import importlib.util
import os
import sys
import time
from typing import NoReturn, Optional, Sequence, Union

from . import __version__
from ._certificate import DEFAULT_SAMPLE, CertificateError, NotACertificate, verify
from ._expression import ExpressionError, parse_bound
from ._spread import count

# How long a scheduler may take to answer before the count gives up.
SCHEDULER_TIMEOUT = 10


class _Failure(Exception):
    """A failure of the count's surroundings, reported in one line, exit 1."""

    status = 1


class _NotACertificate(_Failure):
    status = 2


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, not argparse's usage and message.
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def _bound(text: str) -> int:
    try:
        return parse_bound(text)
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


def _seed(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def _parser(prog: str) -> _Parser:
    parser = _Parser(
        prog=prog,
        description="The number of points (a, b) with whole numbers a >= 0, b >= 0 and "
        "a*a + b*b < N, for 0 <= N < 2**128, counted on every core (or a Dask cluster).",
    )
    parser.add_argument(
        "n",
        metavar="N",
        nargs="?",
        type=_bound,
        help="decimal digits, or an expression with + - * ** ^ ( ) and e: 10**30, 10^30, "
        "1e30, 2**128-1",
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
        "--checkpoint",
        metavar="FILE",
        help="keep each finished slice in FILE, and count only those not yet there",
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
        "divisor sum, tens of times slower, to confirm a count by an independent method",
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
    parser.add_argument("--time", action="store_true", help="the time taken, on stderr")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser


def _dask_executor(address: str) -> tuple[concurrent.futures.Executor, object]:
    try:
        from distributed import Client
    except ImportError:
        raise _Failure("--scheduler needs Dask's distributed (python3-distributed)") from None
    try:
        client = Client(  # type: ignore[no-untyped-call]
            address, timeout=SCHEDULER_TIMEOUT, set_as_default=False
        )
    except (OSError, TimeoutError, ValueError) as error:
        raise _Failure(
            f"no Dask scheduler answered at {address} within {SCHEDULER_TIMEOUT} s ({error})"
        ) from None
    return client.get_executor(pure=False), client  # type: ignore[no-untyped-call]


def _check_options(parser: _Parser, arguments: argparse.Namespace) -> None:
    """What goes with --verify and what not: exit 2, as argparse's errors."""
    if arguments.verify is None:
        if arguments.n is None:
            parser.error("the following arguments are required: N")
        if arguments.sample is not None or arguments.seed is not None:
            parser.error("--sample and --seed go with --verify")
    elif arguments.n is not None:
        parser.error("--verify checks a FILE and takes no N")
    elif arguments.checkpoint is not None or arguments.double_check:
        parser.error("--verify checks a FILE and takes no --checkpoint or --double-check")
    elif arguments.method is not None:
        # The certificate names its method, and its slices are recounted by it.
        parser.error("--verify checks a FILE by the method it names, and takes no --method")


def _verify(
    arguments: argparse.Namespace,
    executor: Optional[concurrent.futures.Executor],
    progress: bool,
) -> str:
    sample = arguments.sample
    try:
        verified = verify(
            arguments.verify,
            sample=None if sample == _ALL else DEFAULT_SAMPLE if sample is None else sample,
            seed=arguments.seed,
            jobs=arguments.jobs,
            executor=executor,
            progress=progress,
        )
    except NotACertificate as error:
        raise _NotACertificate(str(error)) from None
    except CertificateError as error:
        raise _Failure(str(error)) from None
    except OSError as error:
        raise _Failure(f"{error.filename or arguments.verify}: {error.strerror or error}") from None
    except concurrent.futures.CancelledError:
        raise _Failure("the scheduler lost the recount") from None
    return str(verified)


def _run(arguments: argparse.Namespace) -> int:
    progress = arguments.progress
    if progress is None:
        progress = sys.stderr.isatty()
    if progress:
        # Said before the count starts, not after its first slice.
        if importlib.util.find_spec("tqdm") is None:
            raise _Failure("--progress needs tqdm (python3-tqdm, or pip install tqdm)")
    executor: Optional[concurrent.futures.Executor] = None
    client = None
    if arguments.scheduler is not None:
        executor, client = _dask_executor(arguments.scheduler)
    started = time.monotonic()
    if arguments.verify is not None:
        try:
            checked = _verify(arguments, executor, progress)
        finally:
            if client is not None:
                client.close()  # type: ignore[attr-defined]
        print(checked)
        if arguments.time:
            print(f"time: {time.monotonic() - started:.3f} s", file=sys.stderr)
        return 0
    try:
        plans = [False, True] if arguments.double_check else [False]
        counts = [
            count(
                arguments.n,
                jobs=arguments.jobs,
                executor=executor,
                checkpoint=arguments.checkpoint,
                progress=progress,
                shifted=shifted,
                method=arguments.method or "hull",
            )
            for shifted in plans
        ]
    except ValueError as error:  # a checkpoint that does not fit
        raise _Failure(str(error)) from None
    except OSError as error:
        raise _Failure(f"{error.filename or 'checkpoint'}: {error.strerror or error}") from None
    except concurrent.futures.CancelledError:
        raise _Failure("the scheduler lost the count (a checkpoint resumes it)") from None
    finally:
        if client is not None:
            client.close()  # type: ignore[attr-defined]
    if len(set(counts)) != 1:
        raise _Failure(f"the two plans give different counts, {counts[0]} and {counts[1]}")
    sys.stdout.write(f"{counts[0]}\n")
    sys.stdout.flush()
    if arguments.time:
        print(f"time: {time.monotonic() - started:.3f} s", file=sys.stderr)
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    prog = "python3 -m lattice_counter" if name in ("", "__main__.py", "-c") else name
    parser = _parser(prog)
    arguments = parser.parse_args(argv)
    _check_options(parser, arguments)
    try:
        return _run(arguments)
    except _Failure as failure:
        print(f"{prog}: error: {failure}", file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
