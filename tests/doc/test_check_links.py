"""The link checker on a fixture that holds each kind of link, two of them broken."""

from __future__ import annotations

import contextlib
import io
import unittest
from pathlib import Path

import check_links

FIXTURE = Path(__file__).resolve().parent / "links_fixture"


class CheckLinksTest(unittest.TestCase):
    def test_reports_the_broken_link_and_the_broken_anchor_alone(self) -> None:
        found = list(check_links.problems(FIXTURE / "page.md"))
        self.assertEqual(len(found), 2, found)
        self.assertRegex(found[0], r"page\.md:12: sub/missing\.md: no such file")
        self.assertRegex(found[1], r"page\.md:20: sub/other\.md#no-such-heading: no heading")

    def test_exit_status(self) -> None:
        for pages, want in (
            ([FIXTURE / "page.md"], 1),
            ([FIXTURE / "sub" / "other.md"], 0),
            ([FIXTURE / "not-there.md"], 1),
        ):
            with self.subTest(pages=pages), contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(check_links.main([str(page) for page in pages]), want)

    def test_slugs_follow_githubs_rules(self) -> None:
        for heading, want in (
            ("Build and run", "build-and-run"),
            ("The results: Q(10^k) and 2^128 − 1", "the-results-q10k-and-2128--1"),
            ("`count(n, *, jobs=1)` in Python", "countn--jobs1-in-python"),
            ("On a [Dask](https://dask.org) cluster", "on-a-dask-cluster"),
            ("The spread count's speed", "the-spread-counts-speed"),
        ):
            with self.subTest(heading=heading):
                self.assertEqual(check_links.slug(heading), want)

    def test_repeated_headings_are_numbered_and_code_is_not_read(self) -> None:
        text = "# Notes\n\n## Notes\n\n```\n# Notes\n[x](gone.md)\n```\n## Notes\n"
        self.assertEqual(check_links.anchors(text), {"notes", "notes-1", "notes-2"})
        self.assertEqual(list(check_links.links(text)), [])


if __name__ == "__main__":
    unittest.main()
