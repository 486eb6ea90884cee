"""The lattice points of the first quadrant strictly inside a circle."""

from typing import SupportsIndex

__version__: str

def count(n: SupportsIndex) -> int:
    """The number of points (a, b), a >= 0, b >= 0, with a*a + b*b < n.

    n is an integer 0 <= n < 2**128 (or has __index__); TypeError otherwise,
    ValueError outside the range.
    """
