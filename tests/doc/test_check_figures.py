"""The figures checker on a fixture that contradicts its table three ways."""

from __future__ import annotations

import contextlib
import io
import unittest
from pathlib import Path

import check_figures

FIXTURE = Path(__file__).resolve().parent / "figures_fixture"


class CheckFiguresTest(unittest.TestCase):
    def test_finds_each_contradiction_of_the_table_and_nothing_else(self) -> None:
        found = [line.replace(str(FIXTURE) + "/", "") for line in check_figures.problems(FIXTURE)]
        self.assertEqual(len(found), 4, found)
        for line, pattern in zip(
            sorted(found),
            (
                r"^README\.md:11: '15\.5 s' is linked to row wide-1e27, whose time is '13\.9 s'",
                r"^doc/page\.md:3: '2\.1 s' beside '10\^24': a time of a count outside the tables",
                r"^doc/page\.md:4: '160 s' is linked to #wide-1e30, which is no row",
                r"^doc/page\.md:9: '13\.9 s' beside '10\^27'",
            ),
        ):
            with self.subTest(line=line):
                self.assertRegex(line, pattern)

    def test_exit_status(self) -> None:
        for root, want in ((FIXTURE, 1), (FIXTURE / "doc", 1)):
            with self.subTest(root=root), contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(check_figures.main([str(root)]), want)

    def test_a_row_needs_its_anchor_command_machine_and_date_once(self) -> None:
        table = (
            "## The figures\n\n"
            "| figure | time | command | machine | date |\n"
            "| --- | --- | --- | --- | --- |\n"
            '| <a id="a"></a>one | 1 s | `x` | m | 2026-12-25 |\n'
            "| no anchor | 2 s | `x` | m | 2026-12-25 |\n"
            '| <a id="b"></a>two | 3 s | | m | yesterday |\n'
            '| <a id="a"></a>again | 4 s | `x` | m | 2026-12-25 |\n'
            '| <a id="c"></a>no unit | fast | `x` | m | 2026-12-25 |\n'
            "\nAfter the table.\n"
        )
        rows, faults, lines = check_figures.figure_rows(table, "p.md")
        self.assertEqual(set(rows), {"a", "b", "c"})
        self.assertEqual(rows["a"], check_figures.Row("1 s", 5))
        self.assertEqual(lines, range(3, 10))
        self.assertEqual(len(faults), 4, faults)
        for fault, pattern in zip(
            faults,
            (
                r"p\.md:6: a row without <a id",
                r"p\.md:7: row b has no command",
                r"p\.md:8: row a is there twice \(line 5\)",
                r"p\.md:9: row c's time has no unit",
            ),
        ):
            self.assertRegex(fault, pattern)
        self.assertRegex(check_figures.figure_rows("# none\n", "p.md")[1][0], "no heading")

    def test_what_is_a_time_and_what_is_a_bound(self) -> None:
        for text, time in (
            ("0.5 s", True),
            ("16,900 core-seconds", True),
            ("27 to 28 hours", True),
            ("40 ms", True),
            ("3 slices", False),
            ("5.3 GB/s", False),
            ("m = N − 1, s = 3", False),
            ("2^64 s", False),
        ):
            with self.subTest(text=text):
                self.assertEqual(bool(check_figures.TIME.search(text)), time)
        for text, bound in (
            ("10^24", True),
            ("2^128 − 1", True),
            ("10**30", True),
            ("1e30", True),
            ("10\\(ha30", True),
            ("(2^32 − 1)^2", True),
            ("version 1.2", False),
        ):
            with self.subTest(text=text):
                self.assertEqual(bool(check_figures.BOUND.search(text)), bound)


if __name__ == "__main__":
    unittest.main()
