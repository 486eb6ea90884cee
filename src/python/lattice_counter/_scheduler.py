"""The command's Dask side: the scheduler's address checked before it is
dialled, Dask's logging kept off the terminal, a scheduler that stops
answering in the middle of a count noticed, and a worker that lacks this
package named.

A scheduler that is killed closes its connections, and Dask cancels the
count's tasks. One that is frozen (stopped, or on a host cut off the
network) keeps them open: Dask's client sends it heartbeats but waits for no
answer, and the stopped process's kernel answers TCP's keepalives. So the
client asks it every PROBE_EVERY seconds how many worker threads are
running (a call as cheap as an echo, with an answer that is needed too),
and a scheduler that has not answered within distributed.comm.timeouts.tcp
(30 s unless configured) ends the count: every slice still out fails, and
the command says so. A scheduler that answers with no worker is said once,
after NO_WORKER_NOTICE seconds, and ends the count only where the command
was given a --workers-timeout.

Before the client is made, a tls:// address without Dask's TLS settings is
refused (Dask would fail with a TypeError, and again as the half-made
client is collected), and so, within about a second, is an address where
the connection is refused (Dask would try it for its whole timeout).
"""

from __future__ import annotations

import concurrent.futures as futures
import importlib.util
import logging
import socket
import threading
import time
import warnings
from typing import Any, Callable, Optional

# How long a scheduler may take to answer before the count gives up.
SCHEDULER_TIMEOUT = 10
# How often a running count asks the scheduler whether it is there.
PROBE_EVERY = 5.0
# A count whose scheduler has had no worker for this long says so, once, and
# goes on waiting: a cluster that scales up adds workers later.
NO_WORKER_NOTICE = 60.0
# How long closing the client may take once the count has ended.
CLOSE_TIMEOUT = 5
DEFAULT_PORT = 8786
# A refused connection is tried again for this long (a scheduler that is
# starting), each try given at most TRY_FOR to answer; Dask itself would
# retry a refused address for its whole timeout.
REFUSED_FOR = 1.0
TRY_FOR = 1.0
# Dask's settings that a client's TLS context is made from: without both,
# it makes none, and the connection fails with a TypeError.
TLS_SETTINGS = ("distributed.comm.tls.ca-file", "distributed.comm.tls.client.cert")


class AddressError(ValueError):
    """An address that no scheduler can have (what the user typed)."""


class SchedulerError(Exception):
    """The scheduler or a worker failed; one line, exit 1."""


def _quiet() -> None:
    """Dask's own logging off the terminal, unless Dask's configuration asks
    for it (a "logging" entry, such as DASK_LOGGING__DISTRIBUTED=info): the
    command's one line says what failed."""
    import dask

    if dask.config.get("logging", None) is not None:
        return
    for name in ("distributed", "tornado", "bokeh", "asyncio", "concurrent.futures"):
        logger = logging.getLogger(name)
        logger.handlers[:] = [logging.NullHandler()]
        logger.propagate = False
    warnings.filterwarnings("ignore", module="distributed")


def check_address(address: str) -> None:
    """AddressError for a scheme Dask does not know or a port that is no port."""
    from distributed.comm.addressing import parse_address, parse_host_port
    from distributed.comm.registry import get_backend

    try:
        scheme, location = parse_address(address, strict=False)
        get_backend(scheme)
        if scheme in ("tcp", "tls"):
            host, port = parse_host_port(location, DEFAULT_PORT)
            if not host or not 0 < int(port) < 65536:
                raise ValueError("no host, or a port outside 1 .. 65535")
    except (ValueError, TypeError) as error:
        raise AddressError(f"--scheduler {address}: not a scheduler's address ({error})") from None


def _environment_name(setting: str) -> str:
    return "DASK_" + setting.upper().replace(".", "__").replace("-", "_")


def check_tls(address: str) -> None:
    """AddressError, before any connection, for a tls:// address without the
    TLS settings Dask needs, or with ones it cannot read."""
    import dask
    from distributed import Security
    from distributed.comm.addressing import parse_address

    if parse_address(address, strict=False)[0] != "tls":
        return
    missing = [setting for setting in TLS_SETTINGS if not dask.config.get(setting, None)]
    if missing:
        names = " and ".join(f"{setting} ({_environment_name(setting)})" for setting in missing)
        raise AddressError(
            f"--scheduler {address}: tls:// needs Dask's distributed.comm.tls settings, "
            f"and {names} {'is' if len(missing) == 1 else 'are'} not set"
        )
    try:
        Security().get_connection_args("client")  # type: ignore[no-untyped-call]
    except (OSError, ValueError) as error:  # ssl.SSLError is an OSError
        raise AddressError(
            f"--scheduler {address}: Dask's distributed.comm.tls settings do not make a TLS "
            f"context ({error})"
        ) from None


def check_listening(address: str) -> None:
    """SchedulerError within about REFUSED_FOR seconds where nothing listens
    at a tcp:// or tls:// address (the connection is refused); any other
    failure to connect is left to Dask, which tries for its timeout."""
    from distributed.comm.addressing import parse_address, parse_host_port

    scheme, location = parse_address(address, strict=False)
    if scheme not in ("tcp", "tls"):
        return
    host, port = parse_host_port(location, DEFAULT_PORT)
    deadline = time.monotonic() + REFUSED_FOR
    while True:
        try:
            with socket.create_connection((host, port), timeout=TRY_FOR):
                return
        except ConnectionRefusedError:
            if time.monotonic() >= deadline:
                raise SchedulerError(
                    f"no Dask scheduler at {address}: the connection is refused "
                    f"(nothing listens on port {port} there)"
                ) from None
            time.sleep(0.2)
        except OSError:
            return


class _Watched(futures.Executor):
    """A Dask client's executor whose slices still out can all be failed at
    once, and cancelled, without a word to the scheduler: Dask's own futures
    ask it, and wait for its answer, which a frozen scheduler never gives.
    The tasks left on the cluster go when the client closes."""

    def __init__(self, inner: futures.Executor) -> None:
        self._inner = inner
        self._out: set[futures.Future[Any]] = set()
        self._lock = threading.Lock()
        self.failure: Optional[SchedulerError] = None

    def submit(
        self, fn: Callable[..., Any], /, *args: Any, **kwargs: Any
    ) -> futures.Future[Any]:
        if self.failure is not None:
            raise self.failure
        outer: futures.Future[Any] = futures.Future()
        with self._lock:
            self._out.add(outer)
        outer.add_done_callback(self._ended)
        self._inner.submit(fn, *args, **kwargs).add_done_callback(
            lambda inner: _settle(outer, inner)
        )
        return outer

    def _ended(self, future: futures.Future[Any]) -> None:
        with self._lock:
            self._out.discard(future)

    def fail(self, failure: SchedulerError) -> None:
        self.failure = failure
        with self._lock:
            out = list(self._out)
        for future in out:
            try:
                future.set_exception(failure)
            except futures.InvalidStateError:  # it ended in the meantime
                pass


def _settle(outer: futures.Future[Any], inner: futures.Future[Any]) -> None:
    """outer ends as inner did, unless it has ended already (cancelled, or
    failed with the scheduler)."""
    try:
        if inner.cancelled():
            outer.cancel()
        elif inner.exception() is not None:
            outer.set_exception(inner.exception())
        else:
            outer.set_result(inner.result())
    except futures.InvalidStateError:
        pass


class Cluster:
    """A connection to the scheduler at address, with an executor for the
    count and a thread that probes the scheduler while it runs: it asks how
    many worker threads are running, which a scheduler that is there
    answers. With none for NO_WORKER_NOTICE seconds, notice is called once
    with a line that says so; with none for workers_timeout seconds, every
    slice still out fails."""

    def __init__(
        self,
        address: str,
        *,
        workers_timeout: Optional[float] = None,
        notice: Optional[Callable[[str], None]] = None,
    ) -> None:
        try:
            import distributed
        except ImportError:
            raise SchedulerError("--scheduler needs Dask's distributed (python3-distributed)") from None
        import dask

        _quiet()
        check_address(address)
        check_tls(address)
        check_listening(address)
        self.address = address
        self._workers_timeout = workers_timeout
        self._notice = notice
        self._limit = float(
            dask.utils.parse_timedelta(dask.config.get("distributed.comm.timeouts.tcp"), "s")
        )
        try:
            self.client = distributed.Client(  # type: ignore[no-untyped-call]
                address, timeout=SCHEDULER_TIMEOUT, set_as_default=False
            )
        except (OSError, TimeoutError, ValueError) as error:
            raise SchedulerError(
                f"no Dask scheduler answered at {address} within {SCHEDULER_TIMEOUT} s ({error})"
            ) from None
        self.executor = _Watched(self.client.get_executor(pure=False))  # type: ignore[no-untyped-call]
        self._stop = threading.Event()
        self._probe = threading.Thread(target=self._probing, name="scheduler probe", daemon=True)
        self._probe.start()

    def _probing(self) -> None:
        alone_since: Optional[float] = time.monotonic()  # no worker seen yet
        noticed = False
        while not self._stop.wait(PROBE_EVERY):
            try:
                scheduler = self.client.scheduler
                if scheduler is None:
                    raise ConnectionError("no connection")
                threads = self.client.sync(  # type: ignore[no-untyped-call]
                    scheduler.ncores_running, callback_timeout=self._limit
                )
            except Exception:  # pylint: disable=broad-except
                if self._stop.is_set():
                    return
                self.executor.fail(
                    SchedulerError(
                        f"the Dask scheduler at {self.address} stopped answering "
                        f"(none within {self._limit:g} s; a checkpoint resumes the count)"
                    )
                )
                return
            if threads:
                alone_since = None
                continue
            now = time.monotonic()
            if alone_since is None:
                alone_since = now
            if self._workers_timeout is not None and now - alone_since >= self._workers_timeout:
                self.executor.fail(
                    SchedulerError(
                        f"the Dask scheduler at {self.address} has had no worker for "
                        f"{self._workers_timeout:g} s (--workers-timeout; a checkpoint keeps "
                        f"what was counted)"
                    )
                )
                return
            if not noticed and now - alone_since >= NO_WORKER_NOTICE and self._notice is not None:
                noticed = True
                self._notice(
                    f"the Dask scheduler at {self.address} has had no worker for "
                    f"{NO_WORKER_NOTICE:g} s; waiting for one (--workers-timeout S ends the wait)"
                )

    def threads(self) -> int:
        """The threads of the workers running now."""
        scheduler = self.client.scheduler
        if scheduler is None:
            raise SchedulerError(f"no connection to the Dask scheduler at {self.address}")
        threads = self.client.sync(  # type: ignore[no-untyped-call]
            scheduler.ncores_running, callback_timeout=self._limit
        )
        return sum(threads.values())

    def explain(self, error: BaseException) -> SchedulerError:
        """The one line for a failure that came back from a worker: for a
        missing module, which workers lack it."""
        if not isinstance(error, ImportError):
            return SchedulerError(f"a Dask worker failed: {type(error).__name__}: {error}")
        try:
            found = self.client.run(importlib.util.find_spec, "lattice_counter", on_error="return")
            lacking = sorted(address for address, module in found.items() if module is None)
        except Exception:  # pylint: disable=broad-except
            lacking = []
        if lacking:
            where = f"the Dask worker{'s' if len(lacking) > 1 else ''} at {', '.join(lacking)}"
        else:
            where = "a Dask worker"
        return SchedulerError(f"{where} cannot import this package: {error}")

    def close(self) -> None:
        self._stop.set()
        try:
            self.client.close(timeout=CLOSE_TIMEOUT)  # type: ignore[no-untyped-call]
        except Exception:  # pylint: disable=broad-except
            pass  # a scheduler that is gone or frozen: nothing left to tell it
