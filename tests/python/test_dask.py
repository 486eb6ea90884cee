"""Counts on a real Dask cluster: a scheduler and worker processes on
127.0.0.1 and nowhere else, each test bounded in time."""

import faulthandler
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

import pytest

import lattice_counter
from children import default_interrupt
from lattice_counter import _core

distributed = pytest.importorskip("distributed")

pytestmark = [
    pytest.mark.slow,
    # Debian's distributed on its tornado, not ours to mend.
    pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning"),
]


@pytest.fixture
def bounded():
    # A cluster that stops answering must not hold the run: past this the
    # process ends, with the threads' stacks on stderr.
    faulthandler.dump_traceback_later(240, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def cluster(bounded):
    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        worker_dashboard_address=None,
    ) as local:
        with distributed.Client(local, set_as_default=False) as client:
            yield local, client


def test_count_on_the_cluster(spread_from, cluster):
    local, client = cluster
    n = 10**24 + 7
    executor = client.get_executor(pure=False)
    assert lattice_counter.count(n, executor=executor) == _core.count(n)


def test_count_by_divisors_on_the_cluster(spread_from, cluster):
    spread_from(10**9)
    local, client = cluster
    n = 10**16 + 7  # some 30 slices
    executor = client.get_executor(pure=False)
    assert lattice_counter.count(n, executor=executor, method="divisors") == _core.count(n)


def test_command_on_the_cluster(cluster):
    local, client = cluster
    done = subprocess.run(
        [sys.executable, "-m", "lattice_counter", "1e23", "--scheduler", local.scheduler_address],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=120,
    )
    assert (done.returncode, done.stdout) == (0, f"{_core.count(10**23)}\n")


def test_verify_on_the_cluster(spread_from, cluster, tmp_path):
    local, client = cluster
    path = tmp_path / "certificate.txt"
    n = 2**72 + 5
    lattice_counter.count(n, jobs=2, checkpoint=path)
    done = subprocess.run(
        [sys.executable, "-m", "lattice_counter", "--verify", str(path), "--sample", "all",
         "--scheduler", local.scheduler_address],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=120,
    )
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.startswith(f"{path}: Q({n}) = {_core.count(n)}: ")
    assert done.stdout.endswith("every one recounted, the same\n")


def test_killed_worker_costs_nothing(spread_from, cluster):
    local, client = cluster
    n = 10**26 + 1
    workers = client.run(os.getpid)
    victim = sorted(workers.values())[0]
    killed = []

    def kill_one(done, total):
        if done == 40 and not killed:
            os.kill(victim, signal.SIGKILL)
            killed.append(done)

    executor = client.get_executor(pure=False)
    got = lattice_counter.count(n, executor=executor, progress=kill_one)
    assert killed
    assert victim not in client.run(os.getpid).values()  # a new one took its place
    assert got == _core.count(n)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


TLS_UNSET = {key: value for key, value in os.environ.items()
             if not key.startswith("DASK_DISTRIBUTED__COMM__TLS")}


@pytest.mark.parametrize("scheme, env, status, line", [
    # Nothing listens on the port: refused, said without Dask's 10 s of retries.
    ("tcp", os.environ, 1, r"no Dask scheduler at tcp://127\.0\.0\.1:\d+: the connection is "
                           r"refused \(nothing listens on port \d+ there\)$"),
    # Without the settings, Dask would fail with a TypeError, and then again
    # as its client is collected.
    ("tls", TLS_UNSET, 2, r"tls:// needs Dask's distributed\.comm\.tls settings, and "
                          r"distributed\.comm\.tls\.ca-file \(DASK_DISTRIBUTED__COMM__TLS__CA_FILE\) "
                          r"and distributed\.comm\.tls\.client\.cert .* are not set$"),
    ("tls", {**TLS_UNSET, "DASK_DISTRIBUTED__COMM__TLS__CA_FILE": "/nonexistent/ca.pem",
             "DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT": "/nonexistent/cert.pem"}, 2,
     r"settings do not make a TLS context \(\[Errno 2\] No such file or directory\)$"),
], ids=["refused", "tls without settings", "tls, files missing"])
def test_no_scheduler_there(bounded, scheme, env, status, line):
    address = f"{scheme}://127.0.0.1:{free_port()}"
    started = time.monotonic()
    done = subprocess.run(
        [sys.executable, "-m", "lattice_counter", "1e23", "--scheduler", address],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        env=env,
        timeout=60,
    )
    # Well short of Dask's 10 s of retries, with room for a start of Python
    # and Dask on a machine that ctest -j keeps busy.
    assert time.monotonic() - started < 8
    assert (done.returncode, done.stdout) == (status, "")
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert re.search(line, done.stderr), done.stderr


def test_scheduler_that_never_answers(bounded):
    # A port that takes the connection and says nothing: Dask's 10 s.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        address = f"tcp://127.0.0.1:{silent.getsockname()[1]}"
        done = subprocess.run(
            [sys.executable, "-m", "lattice_counter", "1e23", "--scheduler", address],
            capture_output=True,
            text=True,
            stdin=subprocess.DEVNULL,
            timeout=60,
        )
    assert (done.returncode, done.stdout) == (1, "")
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert f"no Dask scheduler answered at {address} within 10 s" in done.stderr


# A scheduler and workers as processes of their own, each started as a user
# starts them, on 127.0.0.1 alone: a scheduler that nothing uses stops after
# a minute, a worker after two, and the tests stop them sooner.
SERVERS = [sys.executable, "-m"]


def command_line():
    installed = os.environ.get("LATTICE_COUNTER_WIDE")
    return [installed] if installed else [sys.executable, "-m", "lattice_counter"]


def command(*arguments, **keywords):
    return subprocess.run(
        [*command_line(), *arguments],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=90,
        **keywords,
    )


@pytest.fixture
def servers(bounded, tmp_path):
    """Starts a scheduler; returns (its address, its process, a starter of
    workers with the environment given). Every process is resumed and
    killed at the end, whatever the test did to it."""
    started = []
    address_file = tmp_path / "scheduler.json"
    scheduler = subprocess.Popen(
        [*SERVERS, "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
         "--no-dashboard", "--idle-timeout", "60s", "--scheduler-file", str(address_file)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    started.append(scheduler)

    def worker(env):
        started.append(subprocess.Popen(
            [*SERVERS, "distributed.cli.dask_worker", "--scheduler-file", str(address_file),
             "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard", "--no-nanny",
             "--lifetime", "120s", "--death-timeout", "30s",
             "--local-directory", str(tmp_path)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
        ))
        return started[-1]

    try:
        deadline = time.monotonic() + 30
        while not address_file.exists() or not address_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        time.sleep(0.2)  # the whole file
        yield json.loads(address_file.read_text())["address"], scheduler, worker
    finally:
        for process in started:
            if process.poll() is None:
                process.send_signal(signal.SIGCONT)
                process.kill()
            process.wait()


def without_package():
    """The environment of a worker on a machine without this package."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env


def installed_copy(env):
    """Where the package is found by an interpreter with env, from outside
    the tree (such as Debian's package in /usr/lib/python3/dist-packages),
    or None."""
    found = subprocess.run(
        [sys.executable, "-c", "import importlib.util as u; s = u.find_spec('lattice_counter'); "
         "print(s.origin if s else '')"],
        env=env, cwd="/", capture_output=True, text=True, timeout=60, check=True,
    )
    return found.stdout.strip() or None


def lines_of(path):
    return len(path.read_text().splitlines()) if path.exists() else 0


def said_at_the_end(err):
    """stderr less the line a count of minutes says first, where stderr is no
    terminal: whether 1e28 on one worker thread takes that long depends on
    the machine and its load, and these tests are of the line at the end."""
    return "".join(line for line in err.splitlines(keepends=True)
                   if not re.match(r"[^:]*: (this count takes about|counting) ", line))


@pytest.mark.parametrize(
    "address",
    ["garbage://x", "tcp://127.0.0.1:notaport", "tcp://127.0.0.1:99999"],
)
def test_malformed_address_exits_2(address):
    done = command("1e23", "--scheduler", address)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.count("\n") == 1, done.stderr
    assert f"--scheduler {address}: not a scheduler's address" in done.stderr


@pytest.mark.parametrize("verifying", [False, True], ids=["count", "verify"])
def test_worker_without_the_package(spread_from, servers, tmp_path, verifying):
    address, scheduler, worker = servers
    copy = installed_copy(without_package())
    if copy is not None:
        pytest.skip(f"a copy of the package is installed where Python looks ({copy}): "
                    "every worker has it")
    worker(without_package())
    if verifying:
        certificate = tmp_path / "certificate.txt"
        lattice_counter.count(2**72 + 5, jobs=2, checkpoint=certificate)
        done = command("--verify", str(certificate), "--sample", "all", "--scheduler", address)
    else:
        done = command("1e23", "--scheduler", address)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.count("\n") == 1, done.stderr
    assert re.search(r"the Dask worker at tcp://127\.0\.0\.1:\d+ cannot import this package: "
                     r"No module named 'lattice_counter'", done.stderr), done.stderr


@pytest.mark.parametrize("fault, interrupt, status, line, within", [
    (signal.SIGSTOP, False, 1, "the Dask scheduler at .* stopped answering", 5 + 12 + 10),
    (signal.SIGKILL, False, 1, "the scheduler lost the count", 10),
    # Ctrl-C does not wait for a scheduler that will never answer.
    (signal.SIGSTOP, True, 130, "interrupted", 10),
], ids=["frozen", "killed", "frozen, then Ctrl-C"])
def test_scheduler_lost_in_the_middle(servers, tmp_path, fault, interrupt, status, line, within):
    address, scheduler, worker = servers
    worker(os.environ)
    checkpoint = tmp_path / "count.checkpoint"
    # Dask's own timeout, short: the probe gives up on a frozen scheduler
    # after it (the TCP keepalives that Dask sets from it need 11 s or more).
    env = {**os.environ, "DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP": "12s"}
    child = subprocess.Popen(
        [*command_line(), "1e28", "--scheduler", address, "--checkpoint", str(checkpoint)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=env, preexec_fn=default_interrupt,
    )
    try:
        deadline = time.monotonic() + 60
        while lines_of(checkpoint) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        scheduler.send_signal(fault)
        faulted = time.monotonic()
        if interrupt:
            time.sleep(0.5)
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out) == (status, ""), err
    err = said_at_the_end(err)
    assert err.count("\n") == 1, err
    assert re.search(line, err), err
    assert time.monotonic() - faulted < within
    assert lines_of(checkpoint) >= 3
    assert checkpoint.read_text().endswith("\n")


# The command's probe of the scheduler every fifth of a second, and its
# notice of a scheduler without workers after {notice} s, not a minute.
QUICK_PROBE = """
from lattice_counter import _scheduler
_scheduler.PROBE_EVERY = 0.2
_scheduler.NO_WORKER_NOTICE = {notice}
"""


def quick_probe(tmp_path, notice):
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(QUICK_PROBE.format(notice=notice))
    return {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(site), os.environ.get("PYTHONPATH", "")])}


NO_WORKER = (r"^[^\n]*: the Dask scheduler at tcp://127\.0\.0\.1:\d+ has had no worker for 1 s; "
             r"waiting for one \(--workers-timeout S ends the wait\)\n$")


def test_waits_for_a_worker_and_says_so(servers, tmp_path):
    address, scheduler, worker = servers
    child = subprocess.Popen(
        [*command_line(), "1e23", "--scheduler", address],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=quick_probe(tmp_path, notice=1),
    )
    try:
        ready, _, _ = select.select([child.stderr], [], [], 30)
        assert ready, "no line within 30 s"
        said = child.stderr.readline()
        assert re.search(NO_WORKER, said), said
        assert address in said
        time.sleep(1)
        assert child.poll() is None  # still waiting, and said it once
        worker(os.environ)  # the cluster scales up
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out, err) == (0, f"{_core.count(10**23)}\n", "")


def test_workers_timeout_ends_the_wait(servers, tmp_path):
    address, scheduler, worker = servers
    only = worker(os.environ)
    checkpoint = tmp_path / "count.checkpoint"
    child = subprocess.Popen(
        [*command_line(), "1e28", "--scheduler", address, "--checkpoint", str(checkpoint),
         "--workers-timeout", "3"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=quick_probe(tmp_path, notice=60),
    )
    try:
        deadline = time.monotonic() + 60
        while lines_of(checkpoint) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)  # the probes have seen the worker, every fifth of a second
        only.kill()  # the last worker goes, as when the scheduler's host was cut off
        killed = time.monotonic()
        out, err = child.communicate(timeout=60)
        waited = time.monotonic() - killed
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out) == (1, ""), err
    err = said_at_the_end(err)
    assert err.count("\n") == 1, err
    assert re.search(rf"error: the Dask scheduler at {re.escape(address)} has had no worker for "
                     r"3 s \(--workers-timeout; a checkpoint keeps what was counted\)$", err), err
    assert 3 <= waited < 3 + 10
    kept = checkpoint.read_text()
    assert kept.endswith("\n") and len(kept.splitlines()) >= 3 and "result" not in kept


def test_estimate_on_the_cluster(cluster):
    local, client = cluster
    done = command("1e30", "--estimate", "--scheduler", local.scheduler_address)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    assert re.search(rf"^10\^30 by hull: 1 plan of \d+ slices, .* on the 2 worker threads of "
                     rf"{re.escape(local.scheduler_address)}, if their cores are as fast as this "
                     r"machine's \(.*counted here\)\n$", done.stdout), done.stdout


def test_estimate_without_workers(servers):
    address, scheduler, worker = servers
    done = command("1e30", "--estimate", "--scheduler", address)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.count("\n") == 1, done.stderr
    assert f"the Dask scheduler at {address} has no worker now" in done.stderr
