"""The lattice points of the first quadrant strictly inside a circle.

count(n) is the exact number of points (a, b) with whole numbers a >= 0 and
b >= 0 and a*a + b*b < n, for every integer 0 <= n < 2**256; from 10**17 on
it can spread over threads or a cluster, keep a checkpoint and show its
progress. count_columns(n, a_begin, a_end) is the part of it in the columns
a_begin <= a < a_end. verify(path) checks the certificate that a finished
count's checkpoint is, and recounts some of its slices. count(n,
method="divisors") counts by Gauss's divisor sum instead, to confirm a count
by a method of its own, and count_divisor_terms(n, k_begin, k_end) is a
slice of that sum.

count(n, disc=True, closed=True) is the circle problem's N(n) instead, the
points of Z^2 with a*a + b*b <= n (either alone: the whole disc, or the
closed bound), and count_table(bounds, ...) the counts of several bounds in
one run, their slices in one queue. scan(x) goes over every n up to x: the
records, extremes and distribution of the error term P(n) = A(n) - pi n of
the circle problem, A(n) = count(n, disc=True, closed=True). r2(n) is the
number of (a, b) of Z^2 with a*a + b*b = n, from n's prime factors.

count_hyperbola(x) is Dirichlet's divisor problem's D(x) instead, the
points (a, b) with a, b >= 1 and ab <= x, spread, checkpointed and
certified as count(n) is; count_hyperbola_columns(x, k_begin, k_end) a
slice of its columns, count_table(bounds, hyperbola=True) a table of
it, and scan(x, hyperbola=True) the scan of its error term Delta(n) = D(n)
- n (ln n + 2 gamma - 1) - 1/4. limit_law() is the density that P(x)/x^(1/4) tends to in distribution (or
the divisor problem's Delta(x)/x^(1/4), limit_law("divisor")), with NumPy.
"""

import sys as _sys
from typing import TYPE_CHECKING as _TYPE_CHECKING
from typing import Any as _Any

if _sys.argv[:1] == ["-m"]:
    # Loaded for python3 -m lattice_counter (the -m stands in sys.argv[0]
    # while the package is imported): a signal before the command has
    # started ends it with its one line.
    from ._signals import end_while_loading as _end_while_loading

    _end_while_loading("python3 -m lattice_counter")

from ._certificate import CertificateError, NotACertificate, verify
from ._core import __version__, count_columns, count_divisor_terms
from ._hyperbola import count_hyperbola, count_hyperbola_columns
from ._plan import SPREAD_FROM
from ._scan import Extreme, Moment, Record, Scan, ScanError, scan
from ._spread import count
from ._table import PlansDisagree, checkpoint_name, count_table
from ._two_squares import r2

if _TYPE_CHECKING:
    from ._limit_law import LimitLaw, limit_law


def __getattr__(name: str) -> _Any:
    # NumPy is imported by the law alone, not by every count.
    if name in ("LimitLaw", "limit_law"):
        from . import _limit_law

        return getattr(_limit_law, name)
    raise AttributeError(f"module 'lattice_counter' has no attribute {name!r}")


__all__ = [
    "SPREAD_FROM",
    "CertificateError",
    "Extreme",
    "LimitLaw",
    "Moment",
    "NotACertificate",
    "PlansDisagree",
    "Record",
    "Scan",
    "ScanError",
    "__version__",
    "checkpoint_name",
    "count",
    "count_columns",
    "count_divisor_terms",
    "count_hyperbola",
    "count_hyperbola_columns",
    "count_table",
    "limit_law",
    "r2",
    "scan",
    "verify",
]
