"""The lattice points of the first quadrant strictly inside a circle.

count(n) is the exact number of points (a, b) with whole numbers a >= 0 and
b >= 0 and a*a + b*b < n, for every integer 0 <= n < 2**128; from 10**17 on
it can spread over threads or a cluster, keep a checkpoint and show its
progress. count_columns(n, a_begin, a_end) is the part of it in the columns
a_begin <= a < a_end. verify(path) checks the certificate that a finished
count's checkpoint is, and recounts some of its slices.
"""

from ._certificate import CertificateError, NotACertificate, verify
from ._core import __version__, count_columns
from ._plan import SPREAD_FROM
from ._spread import count

__all__ = [
    "SPREAD_FROM",
    "CertificateError",
    "NotACertificate",
    "__version__",
    "count",
    "count_columns",
    "verify",
]
