#!/usr/bin/env python3
"""Checks a file of the error term's records kept here, as CI does.

    PYTHONPATH=build/python python3 results/check_scan.py FILE [--rescan X]

FILE is what `lattice_counter_wide --scan X` wrote, `n A(n) P(n)` a line,
below a header of `#` lines whose first names the range:
`# records of |P(n)|, n in [1, X]`; or what `--scan X --hyperbola` wrote,
`n D(n) Delta(n)` a line, below `# records of |Delta(n)|, n in [1, X]`.
Each record is checked on its own and against the others:

- A(n) is counted again by the hull walk, count(n, disc=True, closed=True),
  and D(n) by the hull walk under the hyperbola, neither of which shares
  anything with the scan's sieves;
- P(n) is the text that A(n) - pi n rounds to, exactly, and Delta(n) the
  text that D(n) - n (ln n + 2 gamma - 1) - 1/4 does;
- the n rise, and so does |P(n)| (or |Delta(n)|), decided exactly;
- the records up to X' = min(X, --rescan, default 10^8 for P and 10^7 for
  Delta) are found again by a scan of [1, X'], none missing and none too
  many.

Each fault is one line on stdout; the exit status is 1 if there was any, 2
if the file is none of these, 0 if all is well.
"""

from __future__ import annotations

import argparse
import re
import sys

import lattice_counter
from lattice_counter._expression import parse_bound
from lattice_counter._scan import error_text, passes
from lattice_counter._scan_problem import CIRCLE, DIVISOR, Problem

_RANGE = re.compile(r"# records of \|(P|Delta)\(n\)\|, n in \[1, ([0-9]+)\]")
# How far the records are found again by a scan, unless --rescan says: the
# scans take some seconds on CI's cores.
_RESCAN = {"P": 10**8, "Delta": 10**7}


class NotRecords(Exception):
    """The file is no file of records."""


def read(path: str) -> tuple[Problem, int, list[tuple[int, int, str]]]:
    """The problem, the range's end and the records, as the file gives them."""
    with open(path, encoding="ascii") as lines:
        header = lines.readline().rstrip("\n")
        found = _RANGE.fullmatch(header)
        if found is None:
            raise NotRecords(f"{path}: the first line names no range: {header!r}")
        records = []
        for number, line in enumerate(lines, start=2):
            if line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 3 or not all(f.lstrip("-").replace(".", "", 1).isdigit() for f in fields):
                raise NotRecords(f"{path}:{number}: not a record: {line.rstrip()!r}")
            records.append((int(fields[0]), int(fields[1]), fields[2]))
    return DIVISOR if found[1] == "Delta" else CIRCLE, int(found[2]), records


def check(path: str, rescan: int | None = None) -> tuple[list[str], int, int]:
    """The faults of the file at path, one line each; how many records it
    holds; and the end of the range scanned again."""
    problem, end, records = read(path)
    error, total_name = problem.error, problem.total
    if rescan is None:
        rescan = _RESCAN[error]
    faults = []
    before: tuple[int, int] | None = None
    for n, total, text in records:
        where = f"{path}: n = {n}"
        if not 1 <= n <= end:
            faults.append(f"{where}: outside [1, {end}]")
            continue
        if before is not None and n <= before[0]:
            faults.append(f"{where}: after n = {before[0]}")
        counted = problem.count(n)
        if counted != total:
            faults.append(f"{where}: {total_name}(n) is {counted}, not {total}")
        elif (want := error_text(n, total, problem=problem)) != text:
            faults.append(f"{where}: {error}(n) is {want}, not {text}")
        if before is not None and not passes((n, total), before, problem):
            faults.append(f"{where}: |{error}(n)| does not pass |{error}({before[0]})|")
        before = (n, total)
    last = min(end, rescan)
    again = [(n, total) for n, total in
             lattice_counter.scan(last, hyperbola=problem is DIVISOR).records]
    kept = [(n, total) for n, total, _ in records if n <= last]
    if again != kept:
        missing = sorted(set(again) - set(kept))
        extra = sorted(set(kept) - set(again))
        faults.append(
            f"{path}: a scan of [1, {last}] finds other records: missing {missing[:5]}, "
            f"not records {extra[:5]}"
        )
    return faults, len(records), last


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    parser.add_argument("--rescan", type=parse_bound,
                        help="scan [1, X] again up to this (default 10**8, or 10**7 for Delta)")
    arguments = parser.parse_args(argv)
    try:
        faults, records, last = check(arguments.file, arguments.rescan)
    except (OSError, UnicodeDecodeError, NotRecords) as error:
        print(error)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        return 1
    counted = read(arguments.file)[0].total
    print(f"{arguments.file}: {records} records, each {counted}(n) counted again by the hull "
          f"walk, those to {last} found again by a scan")
    return 0


if __name__ == "__main__":
    sys.exit(main())
