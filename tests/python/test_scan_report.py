"""--report DIR: the report's files and plots against the limit law, its
distances, and its faults: DIR checked before the scan, a disk that fills,
symlinks planted in DIR, matplotlib missing; and --limit-law."""

import dataclasses
import errno
import math
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pytest

import lattice_counter
from children import run_command as run
from lattice_counter import _scan_report
from lattice_counter._limit_law import limit_law
from lattice_counter._scan import Moment

PNG = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def law():
    return limit_law("circle", cutoff=64, points=256, cache=False)


@pytest.fixture(scope="module")
def found(law):
    """A real scan to 10^5, its decades 4 and 3 given the law's own bins
    (in 10^9 n, as if a longer scan) and those shifted by a bin, with
    made-up moments."""
    scanned = lattice_counter.scan(10**5, jobs=1)
    masses = _scan_report.law_masses(scanned.bin_edges, law)
    exact = [round(10**9 * mass) for mass in masses]
    shifted = [0, *exact[:-1]]
    moments = [Moment(3, 900, 0.1, 2.2, -1.0, 17.0), Moment(4, 9000, 0.05, 2.4, -1.2, 18.0)]
    corrected = [row._replace(mean=row.mean / 2) for row in moments]
    return dataclasses.replace(scanned, moments=moments, corrected_moments=corrected,
                               histograms={3: shifted, 4: exact})


@pytest.mark.parametrize("bins, masses, want", [
    ([1, 1], [0.5, 0.5], (0.0, 0.0)),
    ([2, 0], [0.0, 1.0], (1.0, 2.0)),
    ([1, 2, 1], [0.5, 0.25, 0.25], (0.25, 0.5)),
    ([0, 0], [0.5, 0.5], (math.nan, math.nan)),
])
def test_distances(bins, masses, want):
    got = _scan_report.distances(bins, masses)
    assert got == pytest.approx(want, nan_ok=True)


@pytest.mark.parametrize("x, k, want", [
    (10**8, 7, True),
    (10**8, 8, False),  # one n of the decade
    (19 * 10**7 - 1, 8, True),  # a tenth of it
    (19 * 10**7 - 2, 8, False),
])
def test_plots_leave_out_a_decade_cut_short(found, x, k, want):
    assert _scan_report.drawn(dataclasses.replace(found, x=x), k) is want


def test_law_masses_in_the_scans_bins(law, found):
    masses = _scan_report.law_masses(found.bin_edges, law)
    # 2,048 bins 1/128 wide over [-8, 8), one below and one above.
    assert len(masses) == len(found.histogram) == 2050
    assert sum(masses) == pytest.approx(1, abs=1e-12) and min(masses) > -1e-12
    # Below -8 and from 8 on the law has next to nothing.
    assert masses[0] < 1e-5 and masses[-1] < 1e-5


def _table(path):
    head, *rows = path.read_text().splitlines()
    return [dict(zip(head.split("\t"), row.split("\t"))) for row in rows]


def test_report_files(tmp_path, law, found):
    """The report's files, written past symlinks planted in DIR at a final
    name and at the name that the writer once opened: replaced, never
    followed."""
    report = tmp_path / "report"
    report.mkdir()
    victims = [tmp_path / "victim", tmp_path / "victim2"]
    for victim in victims:
        victim.write_text("kept\n")
    (report / "extremes.tsv.part").symlink_to("../victim")
    (report / "counts.tsv").symlink_to("../victim2")
    _scan_report.write_report(found, str(report), law)
    assert [victim.read_text() for victim in victims] == ["kept\n", "kept\n"]
    assert not os.path.islink(report / "counts.tsv")
    assert os.path.islink(report / "extremes.tsv.part")  # left as it was, unused
    assert sorted(os.listdir(report)) == sorted([*_scan_report.FILES, "extremes.tsv.part"])
    for name in _scan_report.FILES:
        if name.endswith(".png"):
            assert (report / name).read_bytes().startswith(PNG)
        if name.endswith(".svg"):
            assert ElementTree.parse(report / name).getroot().tag.endswith("svg")
    assert os.stat(report / "counts.tsv").st_mode & 0o777 == 0o666 & ~_umask()
    moments = _table(report / "moments.tsv")
    assert [(row["k"], row["from"], row["to"], row["count"]) for row in moments] == \
        [("3", "1000", "9999", "900"), ("4", "10000", "99999", "9000")]
    assert (moments[1]["m2"], moments[1]["mean_corrected"]) == ("2.4", "0.025")
    distance = {row["k"]: row for row in _table(report / "distance.tsv")}
    # The law's own bins are at the law (within rounding to whole n);
    # shifted by a bin, KS is about the peak's mass in a bin, 0.248/128,
    # and L1 twice that.
    assert float(distance["4"]["ks"]) < 1e-6 and float(distance["4"]["l1"]) < 1e-5
    assert 1.5e-3 < float(distance["3"]["ks"]) < 2.5e-3
    assert 3e-3 < float(distance["3"]["l1"]) < 7e-3
    counts = dict(line.split("\t") for line in (report / "counts.tsv").read_text().splitlines())
    assert counts["n"] == counts["to"] == "100000"
    # The note names the bins' true ends.
    assert "below \u22128: 0 n, at 8 or above: 0 n" in (report / "histogram.svg").read_text()


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("fails_at", ["extremes.tsv", "distance.tsv", "decades.svg"])
def test_full_disk_leaves_whole_files_and_says_which_not(tmp_path, law, found, monkeypatch,
                                                         fails_at):
    real = _scan_report.write_file

    def full(directory, name, data):
        if name == fails_at:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        real(directory, name, data)

    monkeypatch.setattr(_scan_report, "write_file", full)
    with pytest.raises(_scan_report.ReportNotWritten) as raised:
        _scan_report.write_report(found, str(tmp_path), law)
    line = str(raised.value)
    assert "\n" not in line and line.endswith("not written: No space left on device")
    assert f": {fails_at}" in line
    written = _scan_report.FILES[:_scan_report.FILES.index(fails_at)]
    assert sorted(os.listdir(tmp_path)) == sorted(written)


def test_write_file_on_a_full_device_leaves_nothing(tmp_path, monkeypatch):
    # /dev/full's fault where the data go: the temporary file is removed.
    def refuse(*_):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "replace", refuse)
    with pytest.raises(OSError):
        _scan_report.write_file(str(tmp_path), "counts.tsv", b"text")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("make, message", [
    (lambda path: "", "takes a directory, not ''"),
    (lambda path: (path.write_text(""), str(path))[1], "not a directory"),
    (lambda path: ((path / "extremes.tsv").mkdir(parents=True), str(path))[1],
     "extremes.tsv there is a directory"),
    (lambda path: ((path.parent / "file").write_text(""), str(path.parent / "file" / "r"))[1],
     "Not a directory"),
])
def test_directory_checked_before_the_scan(tmp_path, make, message):
    directory = make(tmp_path / "report")
    assert message in _scan_report.check_directory(directory)
    done = run("--scan", "10**12", "--report", directory)
    # At once, exit 2 and one line: the scan of 10^12 never started.
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1 and message in done.stderr


def test_unwritable_directory(tmp_path, monkeypatch):
    def refuse(*_, **__):
        raise PermissionError(errno.EROFS, os.strerror(errno.EROFS))

    monkeypatch.setattr(_scan_report.tempfile, "mkstemp", refuse)
    assert "cannot write there (Read-only file system)" in \
        _scan_report.check_directory(str(tmp_path))
    assert _scan_report.check_directory(str(tmp_path / "made")) is not None
    monkeypatch.undo()
    assert _scan_report.check_directory(str(tmp_path / "made")) is None
    assert os.listdir(tmp_path / "made") == []


def test_command_report_that_fails_late_still_prints_the_records(tmp_path):
    """The disk fills after the scan: the records on stdout, one line for
    what was not written, exit 1, no part-written file."""
    report = tmp_path / "report"
    code = f"""
import errno, os, sys
from lattice_counter import _command, _limit_law, _scan_report
law = _limit_law.limit_law
_limit_law.limit_law = lambda kind: law(kind, cutoff=64, points=256)  # the same files, sooner
real = _scan_report.write_file
def full(directory, name, data):
    if name.endswith(".png"):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    real(directory, name, data)
_scan_report.write_file = full
sys.exit(_command.main(["--scan", "1000", "--report", {str(report)!r}]))
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    assert done.stdout.splitlines()[-1] == "986 3125 27.389644"
    assert done.stderr.splitlines() == [
        f"python3 -m lattice_counter: error: --report {report}: histogram.png and the 9 after it "
        "not written: No space left on device"]
    assert sorted(os.listdir(report)) == sorted(_scan_report.FILES[:5])


def test_without_matplotlib_said_before_the_scan(tmp_path):
    code = f"""
import importlib.util, sys
real = importlib.util.find_spec
importlib.util.find_spec = lambda name, *rest: None if name == "matplotlib" else real(name, *rest)
from lattice_counter import _command
sys.exit(_command.main(["--scan", "10**12", "--report", {str(tmp_path)!r}]))
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.splitlines() == [
        f"python3 -m lattice_counter: error: {_scan_report.NEEDS_MATPLOTLIB}"]


def test_scan_does_not_import_matplotlib():
    code = ("import sys, lattice_counter; from lattice_counter import _command, _scan_report; "
            "lattice_counter.scan(1000); print('matplotlib' in sys.modules, 'numpy' in sys.modules)")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout == "False False\n"


@pytest.mark.slow
def test_command_limit_law(tmp_path):
    done = run("--limit-law", "--report", str(tmp_path))
    assert done.returncode == 0 and done.stderr == ""
    lines = done.stdout.splitlines()
    assert lines[0].startswith("the limit law of P(x)/x^(1/4)")
    said = dict(line.split(" ", 1) for line in lines[2:4])
    assert said["mean"] == "0.000000"
    assert said["variance"].startswith("2.540935 (the series in closed form: 2.540935)")
    assert any(line.startswith("share above 0 0.526") for line in lines)
    assert any(line.startswith("peak at 0.37") for line in lines)
    assert sorted(os.listdir(tmp_path)) == ["density.tsv", "limit_law.png", "limit_law.svg"]
    density = (tmp_path / "density.tsv").read_text().splitlines()
    assert density[0] == "x\tdensity" and len(density) == 1 + 2048
    assert density[1].split("\t")[0] == "-12.0"


@pytest.mark.parametrize("arguments, message", [
    (["--limit-law", "10"], "invalid choice"),
    (["--limit-law", "--scan", "10"], "takes no N, --scan"),
    (["--limit-law", "divisor", "--verify", "file"], "takes no N, --scan, --verify"),
    (["--limit-law", "--report", ""], "takes a directory, not ''"),
    (["--limit-law", "--checkpoint", "law.txt"], "takes no --checkpoint"),
    (["--limit-law", "-j", "2"], "takes no --jobs"),
])
def test_command_limit_law_refused(arguments, message):
    done = run(*arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1 and message in done.stderr
