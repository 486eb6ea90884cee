"""The checkpoint: resuming, torn and damaged files, files of other counts,
and a count killed in the middle."""

import concurrent.futures
import os
import signal
import subprocess
import sys
import time

import pytest

import lattice_counter
from lattice_counter import _core, _plan, _scan, _spread
from lattice_counter._checkpoint import Checkpoint

N = 3 * 2**70 + 1


@pytest.fixture
def path(tmp_path):
    return tmp_path / "count.checkpoint"


@pytest.fixture
def counted(monkeypatch):
    """The slices that are counted to their end, not taken from a checkpoint
    (nor stopped by an interrupt)."""
    seen = []
    real = _spread.count_slice

    def counting(n, a_begin, a_end):
        counted = real(n, a_begin, a_end)
        seen.append((a_begin, a_end))
        return counted

    monkeypatch.setattr(_spread, "count_slice", counting)
    return seen


def lines(path):
    return path.read_text().splitlines(keepends=True)


def test_resume_counts_only_what_is_missing(spread_from, path, counted):
    want = _core.count(N)
    assert lattice_counter.count(N, jobs=3, checkpoint=path) == want
    plan = _plan.slices(N)
    assert len(lines(path)) == 1 + len(plan) + 1  # and the result
    assert lines(path)[-1].startswith(f"result 0 {want} ")
    assert sorted(counted) == plan
    # Finished, it counts nothing again; with lines lost, only those.
    counted.clear()
    assert lattice_counter.count(N, checkpoint=path) == want
    assert counted == []
    kept = lines(path)
    path.write_text("".join(kept[:1] + kept[4:]))
    assert lattice_counter.count(N, jobs=2, checkpoint=path) == want
    assert len(counted) == 3


def test_torn_last_line_is_left_out(spread_from, path, counted):
    want = _core.count(N)
    lattice_counter.count(N, checkpoint=path)
    kept = lines(path)
    path.write_text("".join(kept[:-2]) + kept[-2][:7])  # killed writing the last slice
    counted.clear()
    assert lattice_counter.count(N, checkpoint=path) == want
    assert len(counted) == 1
    assert lines(path)[-1].endswith("\n")
    assert len(lines(path)) == len(kept)


@pytest.mark.parametrize("on_executor", [False, True], ids=["threads", "executor"])
def test_interrupt_keeps_every_slice_that_ran(spread_from, path, counted, monkeypatch,
                                              on_executor):
    def interrupt(done, total):
        if done == 3:
            raise KeyboardInterrupt

    with concurrent.futures.ThreadPoolExecutor(4) as threads:
        if on_executor:
            # Tasks of eight slices each: those that ran are kept, every one.
            monkeypatch.setattr(_spread, "_IN_FLIGHT_EXECUTOR", 4)
            spread = {"executor": threads}
        else:
            spread = {"jobs": 4}
        with pytest.raises(KeyboardInterrupt):
            lattice_counter.count(N, checkpoint=path, progress=interrupt, **spread)
    # Every slice that ended is in the file, those that ended after the
    # interrupt too; on threads of the count's own the slices running then
    # were stopped, and are not.
    kept = len(lines(path)) - 1
    assert kept == len(counted) >= 3
    counted.clear()
    assert lattice_counter.count(N, jobs=4, checkpoint=path) == _core.count(N)
    assert len(counted) == len(_plan.slices(N)) - kept


def test_shifted_plan_shares_the_file(spread_from, path):
    want = _core.count(N)
    assert lattice_counter.count(N, checkpoint=path) == want
    assert lattice_counter.count(N, checkpoint=path, shifted=True) == want
    slices = len(_plan.slices(N)) + len(_plan.slices(N, shifted=True))
    assert len(lines(path)) == 1 + slices + 2  # a result line for each plan


def damaged(kept):
    # One more point in the count of the second slice, its check left as it was.
    fields = kept[2].split(" ")
    fields[3] = str(int(fields[3]) + 1)
    return kept[:2] + [" ".join(fields)] + kept[3:]


@pytest.mark.parametrize(
    "rewrite, reason",
    [
        (lambda kept: ["lattice_counter checkpoint 1 n=12 plan=1\n"] + kept[1:], "for n = 12"),
        (lambda kept: [kept[0].replace("plan=1", "plan=9")] + kept[1:], "another plan"),
        (lambda kept: [kept[0].replace(" 1 n=", " 7 n=")] + kept[1:], "another format"),
        # The headers of packed certificates, the first of the form before
        # ends=plan (any eight hexadecimal digits stand for the CRC here).
        (lambda kept: [kept[0].rstrip("\n") + " 0f5a5f4d\n"] + kept[1:], "a packed certificate"),
        (lambda kept: [kept[0].rstrip("\n") + " ends=plan 0f5a5f4d\n"] + kept[1:],
         "a packed certificate, not a checkpoint: a count cannot resume from it"),
        (damaged, "line 3 is damaged"),
        (lambda kept: kept[:2] + ["garbage\n"] + kept[3:], "line 3 is damaged"),
        (lambda kept: [kept[0].replace("plan=", "plna=")] + kept[1:],
         "a field plna= that no checkpoint has"),
        (lambda kept: ["shopping list\n", "eggs\n"], "not a checkpoint"),
        (lambda kept: ["no line feed at all"], "not a checkpoint"),
    ],
)
def test_refuses_what_is_not_its_checkpoint(spread_from, path, rewrite, reason):
    lattice_counter.count(N, checkpoint=path)
    text = "".join(rewrite(lines(path)))
    path.write_text(text)
    with pytest.raises(ValueError, match=reason) as refused:
        lattice_counter.count(N, checkpoint=path)
    assert str(path) in str(refused.value)
    assert path.read_text() == text  # left as it was


@pytest.mark.parametrize(
    "rewrite, reason",
    [
        (lambda first: first.replace(f" x={N - 1}", ""), "names no x="),
        (lambda first: first.replace("convention=", "convnetion="),
         "a field convnetion= that no checkpoint has"),
        (lambda first: first.replace(f"x={N - 1}", "x=7"), f"for x = 7, not {N - 1}"),
    ],
)
def test_first_line_of_another_convention_says_what_is_wrong(spread_from, path, rewrite, reason):
    lattice_counter.count(N - 1, disc=True, closed=True, checkpoint=path)
    kept = lines(path)
    path.write_text("".join([rewrite(kept[0]), *kept[1:]]))
    with pytest.raises(ValueError, match=reason):
        lattice_counter.count(N - 1, disc=True, closed=True, checkpoint=path)


@pytest.mark.parametrize("double_check", [False, True])
def test_a_table_below_the_spread_keeps_a_certificate_of_each_bound(tmp_path, double_check):
    # 0 has no slice, and so no file; the others a slice or two each, and 5
    # one plan only, too small for a second.
    bounds = [0, 5, 10**16]
    want = [lattice_counter.count(x, disc=True) for x in bounds]
    assert lattice_counter.count_table(bounds, disc=True, checkpoint=tmp_path,
                                       double_check=double_check) == want
    assert sorted(os.listdir(tmp_path)) == ["10000000000000000-disc.checkpoint",
                                            "5-disc.checkpoint"]
    for x, count in zip(bounds[1:], want[1:]):
        checked = lattice_counter.verify(tmp_path / f"{x}-disc.checkpoint", sample=None)
        assert f"= {count}, from" in str(checked)


@pytest.mark.parametrize("name", ["count.checkpoint.xz", "count.gz"])
@pytest.mark.parametrize("which", ["count", "scan"])
def test_a_compressed_name_is_refused_before_the_file_is_made(spread_from, tmp_path, name,
                                                              which):
    with pytest.raises(ValueError, match="a name for a file compressed with"):
        if which == "count":
            lattice_counter.count(N, checkpoint=tmp_path / name)
        else:
            lattice_counter.scan(1000, checkpoint=tmp_path / name)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("which", ["count", "scan"])
def test_a_link_is_written_through(tmp_path, which, monkeypatch):
    # The target lies in another folder, where the rewrite's file must go
    # too, and is reached by a relative link.
    (tmp_path / "kept").mkdir()
    target = tmp_path / "kept" / "target.checkpoint"
    link = tmp_path / "link.checkpoint"
    link.symlink_to(os.path.join("kept", "target.checkpoint"))
    if which == "count":
        want = lattice_counter.count(10**18)
        assert lattice_counter.count(10**18, jobs=2, checkpoint=link) == want
        assert lattice_counter.verify(link, sample=None).result == want
    else:
        # Windows of 2000 n: 10^4 is five, which the scan folds into one as
        # they come, each fold a file written anew.
        monkeypatch.setattr(_scan, "_SHORTEST", 2000)
        monkeypatch.setattr(_scan, "_PER_ROOT", 0)
        monkeypatch.setattr(_scan, "_GRAIN", 1)
        want = lattice_counter.scan(10**4)
        assert lattice_counter.scan(10**4, checkpoint=link).records == want.records
        windows = [line.split(" ")[:2] for line in target.read_text().splitlines()[1:]]
        assert windows == [["1", "10001"]]
    assert os.readlink(link) == os.path.join("kept", "target.checkpoint")
    assert sorted(os.listdir(tmp_path)) == ["kept", "link.checkpoint"]
    assert os.listdir(tmp_path / "kept") == ["target.checkpoint"]  # no rewrite's file left
    fcntl = pytest.importorskip("fcntl")
    with open(target) as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(ValueError, match="in use by another"):
            if which == "count":
                lattice_counter.count(10**18, checkpoint=link)
            else:
                lattice_counter.scan(10**4, checkpoint=link)


def test_refuses_binary_file(spread_from, path):
    path.write_bytes(b"\x89PNG\r\n\x1a\n\xff\xfe")
    with pytest.raises(ValueError, match="not a checkpoint"):
        lattice_counter.count(N, checkpoint=path)


def test_slice_of_another_plan(spread_from, path):
    lattice_counter.count(N, checkpoint=path)
    # A line that checks out but is no slice of this plan: one written by
    # a plan that cut elsewhere.
    from lattice_counter._checkpoint import Checkpoint

    path.unlink()
    with Checkpoint(path, N, [(0, 0, 5)]) as file:
        file.record((0, 0, 5), 42)
    with pytest.raises(ValueError, match="line 2 is a slice of another plan"):
        lattice_counter.count(N, checkpoint=path)


def test_file_in_use_by_another_count(spread_from, path):
    from lattice_counter._checkpoint import Checkpoint

    with Checkpoint(path, N, []):
        with pytest.raises(ValueError, match="in use by another count"):
            lattice_counter.count(N, checkpoint=path)


def test_unwritable_place(spread_from, tmp_path):
    blocker = tmp_path / "a file"
    blocker.write_text("")
    with pytest.raises(OSError):
        lattice_counter.count(N, checkpoint=blocker / "count.checkpoint")


@pytest.fixture
def read_only_directory(tmp_path):
    """A directory that this process cannot write in: by its mode, or for
    root, who writes in any directory whatever its mode, made immutable."""
    directory = tmp_path / "read only"
    directory.mkdir()
    if os.geteuid() != 0:
        directory.chmod(0o500)
        yield directory
        directory.chmod(0o700)
        return
    made = subprocess.run(["chattr", "+i", str(directory)], capture_output=True, check=False)
    if made.returncode != 0:
        pytest.skip("root, and chattr cannot make a directory immutable here")
    try:
        yield directory
    finally:
        subprocess.run(["chattr", "-i", str(directory)], check=True)


def test_read_only_directory(spread_from, read_only_directory):
    with pytest.raises(PermissionError):
        lattice_counter.count(N, checkpoint=read_only_directory / "count.checkpoint")


# A count in another process, killed with SIGKILL once some slices are in its
# checkpoint, then resumed here.
KILLED = """
import sys
from lattice_counter import _spread
_spread.SPREAD_FROM = 2**64
import lattice_counter
lattice_counter.count(int(sys.argv[1]), jobs=2, checkpoint=sys.argv[2])
"""


@pytest.mark.slow
def test_killed_count_resumes_exact(spread_from, path):
    n = 10**24 + 7  # some seconds of slices
    child = subprocess.Popen([sys.executable, "-c", KILLED, str(n), str(path)])
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if path.exists() and len(lines(path)) > 20:
                break
            time.sleep(0.05)
        child.send_signal(signal.SIGKILL)
    finally:
        child.wait()
    assert child.returncode == -signal.SIGKILL
    finished = len(lines(path)) - 1
    assert 0 < finished < len(_plan.slices(n))
    assert lattice_counter.count(n, jobs=4, checkpoint=path) == _core.count(n)


@pytest.fixture
def syncs(monkeypatch):
    """The times of the checkpoint's syncs; set failing to make them fail."""
    from lattice_counter import _checkpoint

    seen = []
    failing = []
    real = os.fsync

    def fsync(fd):
        if failing:
            raise OSError(5, "Input/output error")
        seen.append(time.monotonic())
        real(fd)

    monkeypatch.setattr(_checkpoint.os, "fsync", fsync)
    return seen, failing


def test_syncs_are_grouped_and_soon(path, syncs):
    from lattice_counter._checkpoint import Checkpoint

    seen, _ = syncs
    keys = [(0, a, a + 1) for a in range(2000)]
    with Checkpoint(path, N, keys) as file:
        before = len(seen)
        for key in keys:
            file.record(key, 1)
        written = time.monotonic()
        while not (seen and seen[-1] > written) and time.monotonic() < written + 1:
            time.sleep(0.01)
        assert seen[-1] > written  # the last line on the disk within a second
        assert len(seen) - before < 20  # not one sync a line
    with Checkpoint(path, N, keys) as again:
        assert len(again.done) == len(keys)


def test_failed_sync_names_the_file(path, syncs):
    from lattice_counter._checkpoint import Checkpoint

    _, failing = syncs
    with pytest.raises(OSError) as failed:
        with Checkpoint(path, N, [(0, 0, 1), (0, 1, 2)]) as file:
            failing.append(True)
            # The next line after the failed sync raises (or, at the latest,
            # the close that syncs the rest).
            for _ in range(100):
                file.record((0, 0, 1), 1)
                time.sleep(0.01)
    assert (failed.value.errno, failed.value.filename) == (5, str(path))


@pytest.mark.parametrize("step", ["_lock", "_load"])
def test_a_count_stopped_in_its_first_moments_leaves_no_empty_file(path, monkeypatch, step):
    def interrupted(*arguments):
        raise KeyboardInterrupt

    monkeypatch.setattr(Checkpoint, step, interrupted)
    with pytest.raises(KeyboardInterrupt):
        Checkpoint(path, N, [(0, 0, 1)])
    # The header is written as the file is made: what is there is a checkpoint.
    assert lines(path) == [f"lattice_counter checkpoint 1 n={N} plan=1\n"]


def test_a_file_that_cannot_take_the_header_is_not_left_behind(path, monkeypatch):
    def full(self, text):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(Checkpoint, "_append", full)
    with pytest.raises(OSError, match="No space left"):
        Checkpoint(path, N, [(0, 0, 1)])
    assert not path.exists()
