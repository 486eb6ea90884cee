"""Counts on a real Dask cluster: a scheduler and worker processes on
127.0.0.1 and nowhere else, each test bounded in time."""

import faulthandler
import os
import signal
import socket
import subprocess
import sys

import pytest

import lattice_counter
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


def test_no_scheduler_there(bounded):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    # Nothing listens on the port now: the command gives up after its 10 s.
    done = subprocess.run(
        [sys.executable, "-m", "lattice_counter", "1e23", "--scheduler", f"tcp://127.0.0.1:{port}"],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=60,
    )
    assert done.returncode == 1
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1
    assert f"no Dask scheduler answered at tcp://127.0.0.1:{port} within 10 s" in done.stderr
