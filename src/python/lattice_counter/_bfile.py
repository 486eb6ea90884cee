"""--bfile: a table's lines as an OEIS b-file, "index value", the index
the sequence's own. A table of 10^0, 10^1, ..., 10^k in that order is
indexed by k (with --disc --closed, A068785; with --hyperbola, A057494);
one of 0, 1, 4, ..., k^2 by k (with --disc --closed A000328, with --closed
alone A000603). A scan's
b-file is A000099's, the records' ranks and their n (_scan_command.py).
"""

from __future__ import annotations

from typing import Optional


def indexes(bounds: list[int]) -> Optional[list[int]]:
    """The b-file's index of each bound, or None where the bounds are
    neither 10^0 .. 10^k nor 0^2 .. k^2, each in order."""
    if bounds == [10**k for k in range(len(bounds))]:
        return list(range(len(bounds)))
    if bounds == [k * k for k in range(len(bounds))]:
        return list(range(len(bounds)))
    return None


def refusal(bounds: list[int], error_term: bool) -> Optional[str]:
    """Why these bounds make no b-file, or None where they make one."""
    if error_term:
        return "--bfile writes one value a line, and takes no --error-term"
    if indexes(bounds) is None:
        return ("--bfile needs the bounds 10^0 .. 10^k (or 0 .. k^2) in order, which a "
                "sequence's b-file indexes by k: " + " ".join(str(b) for b in bounds[:4])
                + (" ..." if len(bounds) > 4 else "") + " are not")
    return None
