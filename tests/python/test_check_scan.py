"""The check of the records kept in results/ (results/check_scan.py): a
file made by the command passes, and each kind of fault in one is found."""

import importlib.util
import pathlib

import pytest

import lattice_counter
from lattice_counter._scan import error_text
from lattice_counter._scan_problem import DIVISOR

_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "results" / "check_scan.py"
_spec = importlib.util.spec_from_file_location("check_scan", _SCRIPT)
check_scan = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_scan)

END = 30_000
HEADER = f"# records of |P(n)|, n in [1, {END}]\n# made for the test\n"


@pytest.fixture(scope="module")
def records():
    return [(n, total, error_text(n, total)) for n, total in lattice_counter.scan(END).records]


@pytest.fixture(scope="module")
def divisor_records():
    return [(n, total, error_text(n, total, problem=DIVISOR))
            for n, total in lattice_counter.scan(END, hyperbola=True).records]


def write(path, rows, header=HEADER):
    path.write_text(header + "".join(f"{n} {total} {text}\n" for n, total, text in rows))
    return str(path)


def test_a_file_of_the_command_passes(tmp_path, records):
    faults, kept, last = check_scan.check(write(tmp_path / "r.txt", records), rescan=END)
    assert (faults, kept, last) == ([], 46, END)


def _wrong_total(rows):
    n, total, text = rows[9]
    rows[9] = (n, total + 4, text)


def _wrong_text(rows):
    n, total, _ = rows[20]
    rows[20] = (n, total, "1.000000")


def _missing(rows):
    del rows[30]


def _not_a_record(rows):
    rows.insert(5, (21, 69, error_text(21, 69)))  # A(21) = 69, |P| below P(20)'s


def _swapped(rows):
    rows[3], rows[4] = rows[4], rows[3]


@pytest.mark.parametrize(
    "bend, found",
    [
        (_wrong_total, ["A(n) is 421, not 425", "finds other records"]),
        (_wrong_text, ["P(n) is"]),
        (_missing, ["finds other records: missing [(3960, 12401)]"]),
        (_not_a_record, ["does not pass", "not records [(21, 69)]"]),
        (_swapped, ["after n = 20", "does not pass"]),
    ],
)
def test_each_fault_is_found(tmp_path, records, bend, found):
    rows = list(records)
    bend(rows)
    faults, _, _ = check_scan.check(write(tmp_path / "r.txt", rows), rescan=END)
    text = "\n".join(faults)
    for part in found:
        assert part in text, text


@pytest.mark.parametrize(
    "content, status",
    [
        ("1 5 1.858407\n", 2),  # no header
        (HEADER + "1 5\n", 2),  # a line that is no record
        (HEADER + "1 5 1.858407\n", 1),  # the records to END are not all there
    ],
)
def test_the_command_line(tmp_path, capsys, content, status):
    path = tmp_path / "r.txt"
    path.write_text(content)
    assert check_scan.main([str(path), "--rescan", "10**3"]) == status
    assert capsys.readouterr().out.count("\n") >= 1


DIVISOR_HEADER = f"# records of |Delta(n)|, n in [1, {END}]\n# made for the test\n"


def _delta_not_a_record(rows):
    rows.insert(3, (5, 10, error_text(5, 10, problem=DIVISOR)))  # D(5) = 10, below Delta(4)'s


@pytest.mark.parametrize(
    "bend, found",
    [
        (lambda rows: None, []),
        (_wrong_total, ["D(n) is 261, not 265", "finds other records"]),
        (_wrong_text, ["Delta(n) is"]),
        (_delta_not_a_record, ["|Delta(n)| does not pass |Delta(4)|", "not records [(5, 10)]"]),
        (_swapped, ["after n = 10", "does not pass"]),
    ],
)
def test_the_divisor_problems_records(tmp_path, divisor_records, bend, found):
    rows = list(divisor_records)
    bend(rows)
    path = write(tmp_path / "r.txt", rows, DIVISOR_HEADER)
    faults, kept, last = check_scan.check(path, rescan=END)
    text = "\n".join(faults)
    assert (bool(faults), last) == (bool(found), END)
    for part in found:
        assert part in text, text
    if not found:
        assert kept == len(divisor_records)
