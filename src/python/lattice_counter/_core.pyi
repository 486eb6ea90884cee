"""The library's counts, one call each."""

from typing import Optional, Protocol, SupportsIndex, overload

__version__: str

class Stop:
    """A flag that stops the counts it is given (stop=...): once set, a
    count that has it returns None within some thousands of vertices."""

    def set(self) -> None: ...
    def is_set(self) -> bool: ...

def count(n: SupportsIndex) -> int: ...
@overload
def count_columns(n: SupportsIndex, a_begin: SupportsIndex, a_end: SupportsIndex) -> int:
    """The points of count(n) in the columns a_begin <= a < a_end, for
    0 <= n, a_begin, a_end < 2**256: none where a_begin >= a_end; None if
    stop was set before the count ended. Ctrl-C interrupts it within
    milliseconds in the main thread."""

@overload
def count_columns(
    n: SupportsIndex, a_begin: SupportsIndex, a_end: SupportsIndex, stop: Optional[Stop]
) -> Optional[int]: ...
@overload
def count_columns_reference(
    n: SupportsIndex, a_begin: SupportsIndex, a_end: SupportsIndex
) -> int:
    """count_columns(n, a_begin, a_end) by the library's reference walk,
    plain and written apart from the fast one, for recounting a
    certificate's slices (a few times slower)."""

@overload
def count_columns_reference(
    n: SupportsIndex, a_begin: SupportsIndex, a_end: SupportsIndex, stop: Optional[Stop]
) -> Optional[int]: ...

def count_by_divisors(n: SupportsIndex) -> int: ...
@overload
def count_divisor_terms(n: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex) -> int:
    """The terms k_begin <= k < k_end (1 <= k <= s) of the divisor sum of
    count(n), chi(k) (m // k) + C(m // k) with m = n - 1 and s = isqrt(m),
    modulo 2**128: chi(k) is 0 for even k, 1 for k % 4 == 1 and -1 for
    k % 4 == 3; C(q) is 1 for q % 4 in (1, 2), else 0. With a stop, None
    if it was set before the sum ended."""

@overload
def count_divisor_terms(
    n: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex, stop: Optional[Stop]
) -> Optional[int]: ...

def count_hyperbola(x: SupportsIndex) -> int:
    """D(x), the pairs (a, b) with a, b >= 1 and a*b <= x (the sum of
    x // k over 1 <= k <= x), for 0 <= x < 2**256."""

@overload
def count_hyperbola_columns(x: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex) -> int:
    """The sum of x // k over k_begin <= k < k_end and 1 <= k <= isqrt(x),
    for 0 <= x, k_begin, k_end < 2**256: 0 where k_begin >= k_end. With a
    stop, None if it was set before the sum ended. D(x) is
    2 * count_hyperbola_columns(x, 1, isqrt(x) + 1) - isqrt(x)**2."""

@overload
def count_hyperbola_columns(
    x: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex, stop: Optional[Stop]
) -> Optional[int]: ...

@overload
def count_hyperbola_columns_reference(
    x: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex
) -> int:
    """count_hyperbola_columns(x, k_begin, k_end) by the library's
    reference walk, plain and written apart from the fast one, for
    recounting a certificate's slices."""

@overload
def count_hyperbola_columns_reference(
    x: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex, stop: Optional[Stop]
) -> Optional[int]: ...

def count_lattice_points(n: SupportsIndex, *, disc: bool, closed: bool) -> int:
    """The points (a, b) with a, b >= 0 (or every (a, b) of Z^2, disc=True)
    and a*a + b*b < n (<= n, closed=True), in one call of the library's
    front of the four conventions, for 0 <= n < 2**256."""

@overload
def count_two_squares(n: SupportsIndex) -> int:
    """r2(n), the (a, b) of Z^2 with a*a + b*b = n, from n's prime factors,
    for 0 <= n < 2**128; with a stop, None if it was set before the factors
    were found. Ctrl-C interrupts it within milliseconds in the main
    thread."""

@overload
def count_two_squares(n: SupportsIndex, stop: Optional[Stop]) -> Optional[int]: ...

def index(value: SupportsIndex, function: str, name: str) -> int: ...

class Stoppable(Protocol):
    """What stops a scan: a threading.Event, or anything with is_set()."""

    def is_set(self) -> bool: ...

class ScanError(RuntimeError):
    """A window that failed its end check, or whose records the fixed point
    could not order: never a result."""

scan_limit: int
scan_bins_per_unit: int
# The sums of t, t**2, t**3, t**4.
Sums = tuple[float, float, float, float]
scan_reach: int

def scan_window(
    begin: SupportsIndex, end: SupportsIndex, stop: Optional[Stoppable] = None
) -> Optional[
    tuple[
        int,
        int,
        list[tuple[int, int]],
        list[tuple[int, float, int, float, int, int, int]],
        int,
        int,
        list[int],
        list[tuple[int, int, Sums, Sums, Sums, Sums]],
        list[list[int]],
    ]
]:
    """The scan of P(n) = A(n) - pi n over the window [begin, end), 1 <= begin
    < end <= 2**52: (A(begin - 1), A(end - 1), records, decades (k, max,
    n_at_max, min, n_at_min, A(n_at_max), A(n_at_min)), positive,
    sign_changes, histogram, moments, histograms); moments has for each decade
    (k, count, sums, sums_low, continuous, continuous_low), the sums of t**j,
    j = 1..4, t = P(n)/n^(1/4), each as hi + lo, at whole n and over
    [n, n + 1); histograms the decade's bins. None if stop.is_set() became
    true first."""

divisor_scan_limit: int

def scan_divisor_window(
    begin: SupportsIndex, end: SupportsIndex, stop: Optional[Stoppable] = None
) -> Optional[
    tuple[
        int,
        int,
        list[tuple[int, int]],
        list[tuple[int, float, int, float, int, int, int]],
        int,
        int,
        list[int],
        list[tuple[int, int, Sums, Sums, Sums, Sums]],
        list[list[int]],
    ]
]:
    """The scan of Delta(n) = D(n) - n (ln n + 2 gamma - 1) - 1/4 over the
    window [begin, end), 1 <= begin < end <= 2**52, in scan_window()'s shape
    with D(n), the divisors of 1 .. n summed, in place of A(n). ScanError
    where the window fails its end check or meets values too close to
    order; None if stop.is_set() became true first."""

def compare_divisor_errors(a_n: int, a_total: int, b_n: int, b_total: int) -> int:
    """-1, 0 or 1 as |Delta(a_n)|, D(a_n) = a_total, is less than, equal to
    (the same n) or greater than |Delta(b_n)|, D(b_n) = b_total, exactly; 2
    where too close to tell."""
