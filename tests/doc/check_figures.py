#!/usr/bin/env python3
"""Checks that every time of a count is stated once, in the table of figures.

    check_figures.py [ROOT]     (default: the tree that holds this file)

The convention, which keeps two pages from giving two times for one count:

- The times live in the table under "## The figures" of doc/performance.md,
  one row each, with its figure, its time, the command that made it, the
  machine and the date. A row's first cell starts with an explicit anchor,
  `<a id="wide-1e24"></a>`, that names it.
- The record counts' times, cores and plans live in doc/results.md's tables,
  which doc/results/results.py makes from counts.tsv (between its marks).
- Anywhere else, a page that needs a time writes it as a link to its row,
  `[1.51 s](performance.md#wide-1e24)`, and the link's text is the row's time
  exactly; a page that needs no figure links to the table or the results
  without one.
- Outside those tables and those links, no sentence of README.md, doc/*.md
  (but the story of doc/performance.md below its table, which measures
  variants against each other), the manual pages or the installed headers'
  comments names a bound (10^24, 1e30, 2^128 - 1, ...) beside a time
  (0.5 s, 40 ms, 4 hours, 16,900 core-seconds, ...). Times with no bound
  beside them (a timeout of 10 s) are not times of a count.

Each fault is one line on stdout, `page:line: why`; the exit status is 1 if
there was any, 0 if none. The standard library alone.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, Optional, Sequence

FIGURES_PAGE = Path("doc") / "performance.md"
FIGURES_HEADING = "## The figures"
RESULTS_PAGE = Path("doc") / "results.md"
RESULTS_BEGIN = "<!-- The tables up to the end mark are made by doc/results/results.py"
RESULTS_END = "<!-- end of the tables made by doc/results/results.py -->"
# The table's columns, by their headers; a row without any of them is incomplete.
COLUMNS = ("figure", "time", "command", "machine", "date")

_NUMBER = r"\d+(?:,\d{3})*(?:\.\d+)?"
# A time: a number or a range of two, then a unit of time. "s" must stand
# alone ("3 slices" is no time), and a number glued to a letter is none.
TIME = re.compile(
    rf"(?<![\w.^*]){_NUMBER}(?:\s*(?:to|-|–|/)\s*{_NUMBER})?[ \u00a0]?"
    r"(?:ns|µs|us|ms|s|min|minutes?|h|hours?|seconds?|days?"
    r"|(?:core|thread)-(?:seconds|hours))(?![\w/])"
)
# A bound: a power of ten or two as the pages write them, in Markdown, in
# Python or shell syntax, or in roff (\(ha is the caret).
BOUND = re.compile(
    r"(?:10|2)(?:\^|\*\*|\\\(ha)\(?\d+|\b\d+e\d+\b|\(2\^32\s*[-−]\s*1\)\^2",
)
_ANCHOR = re.compile(r"""<a\s+id\s*=\s*["']([^"']+)["']\s*>\s*</a>""", re.IGNORECASE)
_LINK = re.compile(r"\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*<?([^\s)>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
_FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
_SENTENCE_END = re.compile(r"(?<=[.!?;])\s+")
_LIST_ITEM = re.compile(r"^\s*(?:[-*+]|\d+[.)])\s")


@dataclass(frozen=True)
class Row:
    """A row of the table of figures: its time, and the line it is on."""

    time: str
    line: int


def normalise(text: str) -> str:
    """A figure as compared: without code marks, blanks collapsed."""
    return " ".join(text.replace("`", "").replace("\u00a0", " ").split())


def _cells(line: str) -> list[str]:
    # A cell may hold a pipe escaped as \| (in a command, say).
    return [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip().strip("|"))]


def figure_rows(text: str, page: str) -> tuple[dict[str, Row], list[str], range]:
    """The rows of the table of figures by anchor, the faults of the table,
    and the range of line numbers the table takes."""
    lines = text.splitlines()
    rows: dict[str, Row] = {}
    faults: list[str] = []
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == FIGURES_HEADING)
    except StopIteration:
        return rows, [f"{page}: no heading {FIGURES_HEADING!r}, the table of figures"], range(0)
    header: Optional[list[str]] = None
    first = last = 0
    for index in range(start + 1, len(lines)):
        line = lines[index]
        if line.startswith("#"):
            break
        if not line.lstrip().startswith("|"):
            if header is not None:
                break  # the table's end
            continue
        number = index + 1
        cells = _cells(line)
        if header is None:
            header = [normalise(cell).lower() for cell in cells]
            first = number
            missing = [column for column in COLUMNS if column not in header]
            if missing:
                faults.append(f"{page}:{number}: the table of figures has no column {missing}")
                return rows, faults, range(0)
            continue
        last = number
        if set(line.replace("|", "").strip()) <= set("-: "):
            continue  # the rule under the header
        anchor = _ANCHOR.search(cells[0])
        if not anchor:
            faults.append(f"{page}:{number}: a row without <a id=...></a> in its first cell")
            continue
        name = anchor.group(1)
        values = dict(zip(header, cells))
        empty = [column for column in COLUMNS[1:] if not values.get(column)]
        if empty:
            faults.append(f"{page}:{number}: row {name} has no {', '.join(empty)}")
        elif not re.fullmatch(r"\d{4}-\d{2}-\d{2}", values["date"]):
            faults.append(f"{page}:{number}: row {name}'s date is not YYYY-MM-DD")
        if not TIME.search(values.get("time", "")):
            faults.append(f"{page}:{number}: row {name}'s time has no unit of time")
        if name in rows:
            faults.append(f"{page}:{number}: row {name} is there twice (line {rows[name].line})")
            continue
        rows[name] = Row(normalise(values.get("time", "")), number)
    return rows, faults, range(first, last + 1)


def _split(paragraph: list[tuple[int, str]]) -> Iterator[tuple[int, str]]:
    """A paragraph's sentences, each with the line it starts on."""
    starts: list[tuple[int, int]] = []  # (offset in the joined text, line)
    offset = 0
    for number, line in paragraph:
        starts.append((offset, number))
        offset += len(line) + 1
    text = " ".join(line for _, line in paragraph)
    begin = 0
    for end in [match.start() for match in _SENTENCE_END.finditer(text)] + [len(text)]:
        sentence = text[begin:end].strip()
        if sentence:
            yield max(number for start, number in starts if start <= begin), sentence
        begin = end


def _markdown_sentences(text: str, skip: range) -> Iterator[tuple[int, str]]:
    """The sentences of a Markdown page with the line each starts on: prose
    paragraphs split at . ! ? and ;, and each line of a table or a code
    block on its own. Lines in `skip` are left out."""
    paragraph: list[tuple[int, str]] = []

    def flush() -> Iterator[tuple[int, str]]:
        yield from _split(paragraph)
        paragraph.clear()

    fence: Optional[str] = None
    for number, line in enumerate(text.splitlines(), start=1):
        match = _FENCE.match(line)
        if fence is not None:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            elif number not in skip:
                yield number, line
            continue
        if match:
            yield from flush()
            fence = match.group(1)
            continue
        if number in skip or not line.strip() or line.lstrip().startswith(("|", "#")):
            yield from flush()
            if number not in skip and line.lstrip().startswith("|"):
                yield number, line
            continue
        if _LIST_ITEM.match(line):
            yield from flush()  # an item is a sentence of its own, ended or not
        paragraph.append((number, line.strip()))
    yield from flush()


def _roff_sentences(text: str) -> Iterator[tuple[int, str]]:
    """The sentences of a manual page, its macros' names and escapes out."""
    paragraph: list[tuple[int, str]] = []
    for number, line in enumerate(text.splitlines(), start=1):
        if line.startswith(".\\\"") or re.match(r"^\.(SH|SS|PP|TP|IP|nf|fi|LP|P)\b", line):
            yield from _split(paragraph)
            paragraph = []
            continue
        words = re.sub(r"^\.[A-Z]{1,2}\s*", "", line)
        words = words.replace("\\(ha", "^").replace("\\-", "-").replace("\\~", " ")
        words = re.sub(r"\\f[BIRP]", "", words).replace('"', "")
        paragraph.append((number, words))
    yield from _split(paragraph)


def _comment_sentences(text: str) -> Iterator[tuple[int, str]]:
    """The sentences of a header's // comments, a paragraph at a time."""
    paragraph: list[tuple[int, str]] = []
    for number, line in enumerate(text.splitlines(), start=1):
        comment = re.match(r"^\s*//\s?(.*)$", line)
        if comment and comment.group(1).strip():
            paragraph.append((number, comment.group(1).strip()))
            continue
        yield from _split(paragraph)
        paragraph = []


def _link_faults(
    page: Path, root: Path, sentence: str, rows: dict[str, Row]
) -> tuple[list[str], str]:
    """The faults of the figure links in a sentence, and the sentence with
    the links that are figures taken out (their text is checked here)."""
    figures = (root / FIGURES_PAGE).resolve()
    faults: list[str] = []

    def replace(match: re.Match[str]) -> str:
        text, target = match.group(1), match.group(2)
        path, _, anchor = target.partition("#")
        file = (page.parent / path).resolve() if path else page.resolve()
        if file != figures or not TIME.search(text):
            return match.group(0)
        if anchor not in rows:
            faults.append(f"{text!r} is linked to #{anchor}, which is no row of the figures")
        elif normalise(text) != rows[anchor].time:
            faults.append(
                f"{text!r} is linked to row {anchor}, whose time is {rows[anchor].time!r}"
                f" ({FIGURES_PAGE}:{rows[anchor].line})"
            )
        return " "

    return faults, _LINK.sub(replace, sentence)


def _bare_times(sentence: str) -> Optional[str]:
    """A time beside a bound in a sentence, as written, or None."""
    plain = re.sub(r"\]\([^)]*\)", "]", sentence)  # link targets are no text
    times = [match.group(0) for match in TIME.finditer(plain)]
    bounds = [match.group(0) for match in BOUND.finditer(plain)]
    if times and bounds:
        return f"{times[0]!r} beside {bounds[0]!r}"
    return None


def pages(root: Path) -> list[Path]:
    """The pages the convention covers."""
    found = [root / "README.md", *sorted((root / "doc").glob("*.md"))]
    found += sorted((root / "man").glob("*.1*"))
    found += sorted((root / "include").glob("**/*.hpp"))
    return [page for page in found if page.is_file()]


def problems(root: Path) -> Iterator[str]:
    """One line for each time stated against the convention."""
    figures_page = root / FIGURES_PAGE
    try:
        figures_text = figures_page.read_text(encoding="utf-8")
    except OSError as error:
        yield f"{figures_page}: cannot be read ({error})"
        return
    rows, faults, table = figure_rows(figures_text, str(figures_page))
    yield from faults
    for page in pages(root):
        text = page.read_text(encoding="utf-8")
        bare_allowed = False
        if page.suffix == ".md":
            skip = range(0)
            if page.resolve() == figures_page.resolve():
                skip, bare_allowed = table, True
            elif page.resolve() == (root / RESULTS_PAGE).resolve():
                lines = text.splitlines()
                begin = next((i for i, s in enumerate(lines) if s.startswith(RESULTS_BEGIN)), None)
                end = next((i for i, s in enumerate(lines) if s.startswith(RESULTS_END)), None)
                if begin is not None and end is not None:
                    skip = range(begin + 1, end + 2)
            sentences = _markdown_sentences(text, skip)
        elif page.suffix == ".hpp":
            sentences = _comment_sentences(text)
        else:
            sentences = _roff_sentences(text)
        for number, sentence in sentences:
            link_faults, rest = _link_faults(page, root, sentence, rows)
            for fault in link_faults:
                yield f"{page}:{number}: {fault}"
            bare = None if bare_allowed else _bare_times(rest)
            if bare:
                yield (
                    f"{page}:{number}: {bare}: a time of a count outside the tables; link it"
                    f" to its row of {FIGURES_PAGE}'s figures, or to {RESULTS_PAGE}"
                )


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    root = Path(arguments[0]) if arguments else Path(__file__).resolve().parent.parent.parent
    found = list(problems(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} time(s) against the convention of {FIGURES_PAGE}'s table")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
