"""--bfile: a table's or a scan's lines as an OEIS b-file, "index value",
each index the sequence's own, and the tables that cannot be one."""

import pytest

from children import run_command as run


@pytest.mark.parametrize(
    "arguments, want",
    [
        # A068785: N(10^k).
        (["--bfile", "--disc", "--closed", "10^0", "10^1", "10^2", "10^3"],
         "0 5\n1 37\n2 317\n3 3149\n"),
        # A000328: N(k^2); A000603: the quadrant's points with a^2 + b^2 <= k^2.
        (["--bfile", "--disc", "--closed", "0", "1", "4", "9", "16"], "0 1\n1 5\n2 13\n3 29\n4 49\n"),
        (["--bfile", "--closed", "0", "1", "4", "9", "16", "25"], "0 1\n1 3\n2 6\n3 11\n4 17\n5 26\n"),
        (["--bfile", "1", "10", "100"], "0 1\n1 11\n2 86\n"),  # the quadrant, strict
        # A057494: D(10^k), the divisor problem's.
        (["--bfile", "--hyperbola", "10^0", "10^1", "10^2", "10^3"], "0 1\n1 27\n2 482\n3 7069\n"),
        (["--bfile", "--disc", "--closed", "1"], "0 5\n"),  # one bound: a table of one line
        # A000099: the records' n by their rank.
        (["--scan", "30", "--bfile"], "1 1\n2 2\n3 5\n4 10\n5 20\n6 24\n7 26\n"),
    ],
)
def test_lines(arguments, want):
    done = run(*arguments)
    assert (done.returncode, done.stdout, done.stderr) == (0, want, "")


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--bfile", "10", "100"], "10\\^0 .. 10\\^k"),  # not from 10^0
        (["--bfile", "1", "100"], "1 100 are not"),  # a power left out
        (["--bfile", "100", "10", "1"], "in order"),
        (["--bfile", "0", "1", "4", "16"], "are not"),
        (["--bfile", "--disc", "--error-term", "1", "10"], "no --error-term"),
        (["--scan", "20..30", "--bfile"], "A000099"),
        (["--bfile", "--estimate", "1", "10"], "--estimate"),
        (["--bfile", "--verify", "file"], "--verify"),
    ],
)
def test_what_makes_no_bfile_exits_2(arguments, message):
    done = run(*arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1
    assert pytest.importorskip("re").search(message, done.stderr)
