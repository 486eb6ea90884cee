"""The command end to end, in processes of its own: what it writes where,
its exit statuses, and Ctrl-C with a checkpoint."""

import os
import signal
import subprocess
import sys
import time

import pytest

import lattice_counter
from children import default_interrupt, run_command as run

Q_10_26 = 78539816339754830955936328


@pytest.mark.parametrize(
    "arguments, want",
    [
        (["10"], "11"),
        (["0"], "0"),
        (["2^64 + 1"], "14488038920449089332"),
        (["1e22", "-j", "3"], str(lattice_counter.count(10**22))),
        (["1e22", "--jobs=1", "--double-check"], str(lattice_counter.count(10**22))),
        (["1e22", "--no-progress"], str(lattice_counter.count(10**22))),
    ],
)
def test_prints_the_count_alone(arguments, want):
    done = run(*arguments)
    assert (done.returncode, done.stdout, done.stderr) == (0, want + "\n", "")


def test_time_and_progress_go_to_stderr():
    pytest.importorskip("tqdm")
    done = run("1e22", "--time", "--progress")
    assert done.returncode == 0
    assert done.stdout == f"{lattice_counter.count(10**22)}\n"
    assert "slice" in done.stderr
    assert done.stderr.rstrip().splitlines()[-1].startswith("time: ")


def test_version():
    done = run("--version")
    assert done.returncode == 0
    assert done.stdout.split()[-1] == lattice_counter.__version__


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["2**256"], "2\\*\\*256 or larger"),
        (["10^10^10"], "passes 2\\*\\*4096"),  # refused before it is worked out
        (["2**128", "--method", "divisors"], "divisors counts N < 2\\*\\*128 only"),
        (["-1"], "negative"),  # read as N, not as an option
        (["ten"], "unexpected"),
        (["__import__('os')"], "unexpected"),
        ([], "required: N"),
        (["10", "-j", "0"], "jobs"),
        (["10", "--jobs", "many"], "jobs"),
        (["10", "--frobnicate"], "unrecognized"),
    ],
)
def test_usage_errors_exit_2(arguments, message):
    done = run(*arguments)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1
    assert "Traceback" not in done.stderr
    assert pytest.importorskip("re").search(message, done.stderr)


def test_checkpoint_that_does_not_fit_exits_1(tmp_path):
    other = tmp_path / "other.checkpoint"
    assert run("1e22", "--checkpoint", str(other)).returncode == 0
    for arguments in (["1e23", "--checkpoint", str(other)], ["1e22", "--checkpoint", str(tmp_path)]):
        done = run(*arguments)
        assert done.returncode == 1, arguments
        assert done.stdout == ""
        assert len(done.stderr.splitlines()) == 1
        assert "Traceback" not in done.stderr


def test_scheduler_without_distributed_exits_1(tmp_path):
    # A directory ahead of the rest of the path whose distributed cannot be
    # imported: as on a machine without python3-distributed.
    (tmp_path / "distributed").mkdir()
    (tmp_path / "distributed" / "__init__.py").write_text("raise ImportError('not here')\n")
    path = os.pathsep.join([str(tmp_path), os.environ.get("PYTHONPATH", "")])
    done = run("1e22", "--scheduler", "tcp://127.0.0.1:9", env={**os.environ, "PYTHONPATH": path})
    assert done.returncode == 1
    assert done.stderr == (
        "python3 -m lattice_counter: error: --scheduler needs Dask's distributed "
        "(python3-distributed)\n"
    )


# (argv, the estimate's seconds, stderr a terminal, the line said before the
# count starts, or None); the count itself is a stand-in that returns at once.
PROG = "python3 -m lattice_counter"
SAID_BEFORE = [
    (["10^30", "-j", "1"], 90.0, False,
     f"{PROG}: counting 10^30, about 1 min 30 s on 1 thread here; --progress shows how far it "
     "has gone"),
    (["10^30", "-j", "1", "--disc", "--closed", "--checkpoint", "q"], 600.0, False,
     f"{PROG}: counting 10^30 --disc --closed, about 10 min on 1 thread here; --progress shows "
     "how far it has gone, and q gains a line for each slice as it ends"),
    (["10^30", "10^31", "-j", "1", "--progress"], 90.0, False,
     f"{PROG}: counting a table of 2 bounds, about 1 min 30 s on 1 thread here; the progress "
     "bar shows how far it has gone"),
    (["10^30", "-j", "1"], 90.0, True, None),  # the terminal has its bar, or asked for none
    (["10^30", "-j", "1"], 30.0, False, None),
    (["10^40", "-j", "1"], 2 * 86400.0, True,
     f"{PROG}: this count takes about 2 days on 1 thread here; Ctrl-C stops it, and "
     "--checkpoint FILE keeps what is done, for the same command to go on from"),
    (["10^40", "-j", "1", "--checkpoint", "q"], 2 * 86400.0, False,
     f"{PROG}: this count takes about 2 days on 1 thread here; Ctrl-C stops it, and q keeps "
     "what is done, for the same command to go on from (the time is that of the whole count, "
     "less what it holds); --progress shows how far it has gone, and q gains a line for each "
     "slice as it ends"),
    # Steps that cannot take a minute are not estimated at all.
    (["10^20", "-j", "1"], 90.0, False, None),
    (["10^25", "-j", "1"], 90.0, False, None),  # some 2 s of one thread here
]


@pytest.mark.parametrize("argv, seconds, terminal, want", SAID_BEFORE)
def test_what_a_long_count_says_before_it_starts(argv, seconds, terminal, want, monkeypatch,
                                                 capsys):
    from lattice_counter import _command

    monkeypatch.setattr(_command, "_stderr_is_terminal", lambda: terminal)
    monkeypatch.setattr(_command, "_has_tqdm", lambda: True)  # the stand-in draws no bar
    monkeypatch.setattr(_command, "_estimated_seconds",
                        lambda arguments, cluster, budget=None: (seconds, "1 thread here"))
    monkeypatch.setattr(_command, "count", lambda n, **options: 0)
    monkeypatch.setattr(_command, "count_table", lambda bounds, **options: None)
    assert _command.main(argv) == 0
    err = capsys.readouterr().err
    assert err.splitlines() == ([] if want is None else [want])


# Counts that went unwarned for days: the bound from their steps alone, which
# decides whether they are calibrated at all, is never below the estimate of
# a machine whose every step takes the longest that the bound allows for.
@pytest.mark.parametrize("argv", [["-j", "1", "10^39"], ["-j", "6", "2^140"],
                                  ["-j", "2", "--method", "divisors", "2^127"],
                                  ["--double-check", "-j", "3", "10^32"],
                                  ["-j", "1000", "10^18"]])
def test_the_steps_alone_never_say_less_than_the_estimate(argv, monkeypatch):
    from lattice_counter import _command, _estimate

    def slowest(method, n, slices, threads=1, budget=0.0):
        return _estimate.steps(method, n) / len(slices) * _command._SLOWEST_STEP, len(slices)

    monkeypatch.setattr(_estimate, "calibrate", slowest)
    arguments = _command._parser("test").parse_intermixed_args(argv)
    estimated, _ = _command._estimated_seconds(arguments, None)
    assert _command._most_seconds(arguments, None, _command._SLOWEST_STEP) >= estimated > 0


@pytest.mark.parametrize(
    "argv, status, line",
    [
        (["10", "--checkpoint", "{dir}/q.txt.xz"], 1,
         "{prog}: error: checkpoint {dir}/q.txt.xz: a name for a file compressed with xz, and a "
         "checkpoint is written plain: name it without .xz (xz -k packs it once it has ended)"),
        (["10^20", "--checkpoint", "{dir}/q.gz"], 1, "checkpoint {dir}/q.gz: a name for a file "
         "compressed with gzip"),
        (["--scan", "1000", "--checkpoint", "{dir}/s.xz"], 1, "checkpoint {dir}/s.xz: a name for "
         "a file compressed with xz"),
        (["0", "--checkpoint", "{dir}/q"], 0,
         "{prog}: no checkpoint written: the count of 0 has no slice to keep"),
    ],
)
def test_checkpoint_that_cannot_be_is_said_at_once(tmp_path, argv, status, line):
    done = run(*[part.format(dir=tmp_path) for part in argv])
    assert done.returncode == status
    assert line.format(dir=tmp_path, prog=PROG) in done.stderr
    assert len(done.stderr.splitlines()) == 1
    assert os.listdir(tmp_path) == []


# Below 10 no cut divides the columns, and a second plan would be the first
# again, which a certificate refuses: the file keeps one.
@pytest.mark.parametrize("argv", [["10"], ["10^16", "--disc", "--closed"],
                                  ["10^12", "--method", "divisors"], ["5", "--double-check"],
                                  ["10^6", "--double-check"],
                                  ["3", "--double-check", "--method", "divisors"]])
def test_checkpoint_below_the_spread_is_a_certificate(tmp_path, argv):
    checkpoint = tmp_path / "small.checkpoint"
    done = run(*argv, "--checkpoint", str(checkpoint))
    assert done.returncode == 0 and done.stderr == ""
    verified = run("--verify", str(checkpoint), "--sample", "all")
    assert verified.returncode == 0, verified.stderr
    assert f"= {done.stdout.strip()}" in verified.stdout


@pytest.mark.slow
def test_interrupted_count_keeps_its_checkpoint(tmp_path):
    checkpoint = tmp_path / "q26.checkpoint"
    command = [sys.executable, "-m", "lattice_counter", "1e26", "-j", "2"]
    child = subprocess.Popen(
        [*command, "--checkpoint", str(checkpoint)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=default_interrupt,
    )
    time.sleep(1.5)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 130
    assert out == ""
    finished = len(checkpoint.read_text().splitlines()) - 1
    assert err == (f"python3 -m lattice_counter: interrupted; {finished} slices kept in "
                   f"{checkpoint}, and the same command counts the rest\n")
    assert 0 < finished < len(lattice_counter._plan.slices(10**26))
    done = run("1e26", "-j", "2", "--checkpoint", str(checkpoint))
    assert (done.returncode, done.stdout) == (0, f"{Q_10_26}\n")


def build_tree():
    """The CMake build whose package the tests import, if they import one."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
        lattice_counter.__file__))))
    return build if os.path.exists(os.path.join(build, "cmake_install.cmake")) else None


def python_without_path_finds_package():
    """Whether Debian's Python finds a copy of the package by itself."""
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    found = subprocess.run([sys.executable, "-c", "import lattice_counter"], env=env,
                           capture_output=True, cwd="/", timeout=60)
    return found.returncode == 0


@pytest.mark.parametrize("package_there", [True, False], ids=["package there", "package gone"])
def test_installed_under_a_prefix(tmp_path, package_there):
    # Under a prefix of its own, where Python does not look: the command
    # finds the package that came with it, or names where it should be.
    build = build_tree()
    if build is None:
        pytest.skip("not a CMake build's package")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix), "--component", "python"],
                   check=True, capture_output=True, timeout=120)
    package_dir = prefix / "lib" / "python3" / "dist-packages"
    assert (package_dir / "lattice_counter" / "__init__.py").exists()
    if not package_there:
        if python_without_path_finds_package():
            pytest.skip("a copy of the package is installed where Python looks")
        (package_dir / "lattice_counter" / "__init__.py").unlink()
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    done = subprocess.run([str(prefix / "bin" / "lattice_counter_wide"), "2^64 + 1"], env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=tmp_path,
                          timeout=60)
    if package_there:
        assert (done.returncode, done.stdout, done.stderr) == (0, "14488038920449089332\n", "")
    else:
        assert (done.returncode, done.stdout) == (1, "")
        assert done.stderr == (
            f"lattice_counter_wide: error: the Python package lattice_counter is neither in "
            f"{package_dir}, where this command's installation puts it, nor on Python's path: "
            f"install it there, or put the directory that holds it on PYTHONPATH\n")


def test_the_build_writes_its_command(tmp_path):
    # build/lattice_counter_wide runs the build tree's package, without
    # PYTHONPATH and from anywhere, before any install.
    build = build_tree()
    if build is None:
        pytest.skip("not a CMake build's package")
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    done = subprocess.run([os.path.join(build, "lattice_counter_wide"), "2^64 + 1"], env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=tmp_path,
                          timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "14488038920449089332\n", "")


# The package's imports held up, so that a signal comes while it loads.
SLOW_IMPORT = """
import importlib.abc, os, sys, time
class Slow(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "lattice_counter._certificate":
            open({marker!r}, "a").close()
            time.sleep(30)
        return None
sys.meta_path.insert(0, Slow())
"""


@pytest.mark.parametrize("number, line", [
    (signal.SIGINT, "interrupted"), (signal.SIGTERM, "terminated (SIGTERM)"),
    (signal.SIGHUP, "hangup (SIGHUP)"),
])
@pytest.mark.parametrize("how", ["-m", "build's command"])
def test_a_signal_while_the_package_loads_ends_it_in_one_line(tmp_path, number, line, how):
    marker = tmp_path / "loading"
    (tmp_path / "sitecustomize.py").write_text(SLOW_IMPORT.format(marker=str(marker)))
    path = [str(tmp_path)]
    if how == "-m":
        command, prog = [sys.executable, "-m", "lattice_counter"], "python3 -m lattice_counter"
        path.append(os.environ.get("PYTHONPATH", ""))
    else:
        build = build_tree()
        if build is None:
            pytest.skip("not a CMake build's package")
        command, prog = [os.path.join(build, "lattice_counter_wide")], "lattice_counter_wide"
    child = subprocess.Popen([*command, "10^20"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, preexec_fn=default_interrupt,
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(path)})
    try:
        deadline = time.monotonic() + 30
        while not marker.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        child.send_signal(number)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out, err) == (128 + number, "", f"{prog}: {line}\n")
