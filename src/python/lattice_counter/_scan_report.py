"""--report DIR: what a scan found besides its records, as files, set
beside the limiting law of P(x)/x^(1/4) (_limit_law.py), or for a scan of
the divisor problem the same of Delta(x)/x^(1/4), against its own law
(limit_law("divisor")), the plots' labels naming Delta; A(X) is then D(X).

- extremes.tsv: one row a decade [10^k, 10^(k+1)), the max and min of
  P(n)/n^(1/4) over its n in the scan and the first n where each falls;
- counts.tsv: the range scanned and how many n it holds, A(X), the records,
  the n with P(n) > 0 and their share, the sign changes, and the version
  that scanned;
- histogram.tsv: each bin of P(n)/n^(1/4), its edges and its n;
- moments.tsv: each decade's count and mean E t, E t^2, E t^3, E t^4 of
  t = P(n)/n^(1/4), raw and corrected for the sampling at whole n;
- distance.tsv: each decade's distance from the law, Kolmogorov-Smirnov at
  the bins' edges and L1 between its bins and the law's mass in them;
- plots, each as PNG and SVG, drawn with matplotlib: histogram (the whole
  range, the law's density over it), decades (the same for each decade from
  10^4 on), distance, moments (each decade's against the law's) and
  envelope (the decades' max and min, a decade that X cuts short hollow).

The scan does not need matplotlib: it is imported here, when the report is
drawn. Each file is written to a file of its own that mkstemp creates in
DIR, then renamed over its final name: no name that may exist is opened,
so a symlink planted in DIR is replaced, never followed, and DIR holds
whole files only, whatever stops the command.
"""

from __future__ import annotations

import importlib.util
import io
import math
import os
import tempfile
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence

from . import __version__
from ._scan import Moment, Scan

if TYPE_CHECKING:
    from ._limit_law import LimitLaw

NEEDS_MATPLOTLIB = ("--report draws its plots with matplotlib, which this Python lacks "
                    "(python3-matplotlib, or pip install matplotlib)")

_PLOTS = ("histogram", "decades", "distance", "moments", "envelope")
_TABLES = ("extremes.tsv", "counts.tsv", "histogram.tsv", "moments.tsv", "distance.tsv")
FILES = _TABLES + tuple(f"{plot}.{kind}" for plot in _PLOTS for kind in ("png", "svg"))

# The decades drawn one by one: those below hold too few n for a shape.
FIRST_DECADE_DRAWN = 4


class ReportNotWritten(Exception):
    """Some of the report's files could not be written; the line says which."""


def missing_matplotlib() -> Optional[str]:
    return None if importlib.util.find_spec("matplotlib") else NEEDS_MATPLOTLIB


def check_directory(directory: str) -> Optional[str]:
    """Why DIR cannot take the report (None if it can), before a scan
    spends its time: made if it is not there, then a file made and removed
    in it, and none of the report's names a directory."""
    if directory == "":
        return "--report takes a directory, not ''"
    try:
        os.makedirs(directory, exist_ok=True)
    except FileExistsError:
        return f"--report {directory}: not a directory"
    except OSError as error:
        return f"--report {directory}: {error.strerror or error}"
    if not os.path.isdir(directory):
        return f"--report {directory}: not a directory"
    try:
        handle, probe = tempfile.mkstemp(dir=directory, prefix=".report-", suffix=".part")
        os.close(handle)
        os.unlink(probe)
    except OSError as error:
        return f"--report {directory}: cannot write there ({error.strerror or error})"
    for name in FILES:
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            return f"--report {directory}: {name} there is a directory"
    return None


def _scaled(found: Scan) -> str:
    """The figure the plots are of, as their labels name it."""
    return "Delta(n)/n^(1/4)" if found.problem == "divisor" else "P(n)/n^(1/4)"


def _number(value: float) -> str:
    """A float as the TSV files give it: enough digits to read it back."""
    return repr(value) if math.isfinite(value) else ("-inf" if value < 0 else "inf")


def extremes_tsv(found: Scan) -> str:
    rows = ["k\tfrom\tto\tmax\tn_at_max\tmin\tn_at_min"]
    for k, top, at_top, bottom, at_bottom in found.extremes:
        last = min(found.x, 10 ** (k + 1) - 1)
        rows.append(f"{k}\t{10**k}\t{last}\t{_number(top)}\t{at_top}\t{_number(bottom)}\t"
                    f"{at_bottom}")
    return "\n".join(rows) + "\n"


def counts_tsv(found: Scan) -> str:
    share = found.positive / found.x
    rows = [
        ("from", "1"),
        ("to", str(found.x)),
        ("n", str(found.x)),  # how many n were scanned, from to to
        ("total", str(found.total)),
        ("records", str(len(found.records))),
        ("positive", str(found.positive)),
        ("positive_share", f"{share:.9f}"),
        ("sign_changes", str(found.sign_changes)),
        ("version", __version__),
    ]
    return "quantity\tvalue\n" + "".join(f"{name}\t{value}\n" for name, value in rows)


def histogram_tsv(found: Scan) -> str:
    edges = found.bin_edges
    rows = ["low\thigh\tcount"]
    for index, count in enumerate(found.histogram):
        rows.append(f"{_number(edges[index])}\t{_number(edges[index + 1])}\t{count}")
    return "\n".join(rows) + "\n"


def drawn(found: Scan, k: int) -> bool:
    """Whether decade k is plotted: a decade that X cuts before a tenth of it
    holds too few n, and too many of them alike, to show anything but
    noise beside the others (its rows are in the TSV files all the same)."""
    covered: int = min(found.x, 10 ** (k + 1) - 1) - 10**k + 1
    return bool(covered * 10 >= 9 * 10**k)


def _moments_of(found: Scan) -> tuple[list[Moment], list[Moment]]:
    return list(found.moments), list(found.corrected_moments)


def _histograms_of(found: Scan) -> dict[int, list[int]]:
    return {k: list(bins) for k, bins in found.histograms.items()}


def moments_tsv(found: Scan) -> str:
    raw, corrected = _moments_of(found)
    by_k = {row.k: tuple(row[2:]) for row in corrected}
    rows = ["k\tfrom\tto\tcount\tmean\tm2\tm3\tm4\t"
            "mean_corrected\tm2_corrected\tm3_corrected\tm4_corrected"]
    for k, count, *values in raw:
        fixed = by_k.get(k, (math.nan,) * 4)
        last = min(found.x, 10 ** (k + 1) - 1)
        rows.append("\t".join([str(k), str(10**k), str(last), str(count),
                               *(_number(v) for v in values), *(_number(v) for v in fixed)]))
    return "\n".join(rows) + "\n"


def law_masses(edges: Sequence[float], law: LimitLaw) -> list[float]:
    """The law's mass in each bin whose edges are given, -inf and inf at the
    ends as the scan's bins have them."""
    inner = list(law.cdf(list(edges[1:-1])))
    cumulative = [0.0, *inner, 1.0]
    return [high - low for low, high in zip(cumulative, cumulative[1:])]


def distances(bins: Sequence[int], masses: Sequence[float]) -> tuple[float, float]:
    """Kolmogorov-Smirnov, the largest gap between the two distributions'
    mass below each bin edge, and L1, the sum of the gaps bin by bin."""
    total = sum(bins)
    if not total:
        return math.nan, math.nan
    below = found_below = 0.0
    largest = gaps = 0.0
    for count, mass in zip(bins, masses):
        found_below += count / total
        below += mass
        largest = max(largest, abs(found_below - below))
        gaps += abs(count / total - mass)
    return largest, gaps


def distance_rows(found: Scan, law: LimitLaw) -> list[tuple[int, int, float, float]]:
    masses = law_masses(found.bin_edges, law)
    rows = []
    for k, bins in sorted(_histograms_of(found).items()):
        ks, l1 = distances(bins, masses)
        rows.append((k, sum(bins), ks, l1))
    return rows


def distance_tsv(rows: Sequence[tuple[int, int, float, float]]) -> str:
    lines = ["k\tcount\tks\tl1"]
    lines += [f"{k}\t{count}\t{_number(ks)}\t{_number(l1)}" for k, count, ks, l1 in rows]
    return "\n".join(lines) + "\n"


def _outside_note(found: Scan, bins: Sequence[int]) -> str:
    edges = found.bin_edges
    low, high = _label(edges[1]), _label(edges[-2])
    return f"below {low}: {bins[0]} n, at {high} or above: {bins[-1]} n"


def _label(value: float) -> str:
    text = f"{value:.6g}"
    return "0" if text in ("-0", "0") else text.replace("-", "\u2212")


def _draw_bins(axes: Any, found: Scan, bins: Sequence[int], law: LimitLaw) -> None:
    """The inner bins as the share of n per unit of P(n)/n^(1/4), a density,
    with the law's density over them."""
    import numpy as np

    edges = np.array(found.bin_edges[1:-1])
    total = max(1, sum(bins))
    density = np.array(bins[1:-1], dtype=np.float64) / total / np.diff(edges)
    axes.stairs(density, edges, fill=True, color="#9fbbdc", label="the scan")
    axes.plot(law.x, law.density, color="#b03a2e", linewidth=1.2, label="the limit law")
    filled = np.nonzero(density)[0]
    reach = max(4.0, *(abs(edges[i]) for i in (filled[0], filled[-1] + 1))) if len(filled) else 8
    axes.set_xlim(-reach, reach)
    axes.set_ylim(bottom=0)


def new_figure(width: float, height: float) -> Any:
    """A figure on the Agg canvas: pyplot, and with it any display, is never
    loaded."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg  # type: ignore[import]
    from matplotlib.figure import Figure  # type: ignore[import]

    figure = Figure(figsize=(width, height), layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def histogram_figure(found: Scan, law: LimitLaw) -> Any:
    figure = new_figure(7.2, 4.2)
    axes = figure.add_subplot()
    _draw_bins(axes, found, found.histogram, law)
    axes.set_title(f"{_scaled(found)} over the n in [1, {found.x}]")
    axes.set_xlabel(_scaled(found))
    axes.set_ylabel("share of n per unit")
    axes.legend(loc="upper left", frameon=False)
    axes.text(0.99, 0.97, _outside_note(found, found.histogram), transform=axes.transAxes,
              ha="right", va="top", fontsize=8)
    return figure


def decades_figure(found: Scan, law: LimitLaw) -> Any:
    shown = {k: bins for k, bins in sorted(_histograms_of(found).items())
             if k >= FIRST_DECADE_DRAWN and drawn(found, k)}
    columns = min(3, max(1, len(shown)))
    rows = max(1, math.ceil(len(shown) / columns))
    figure = new_figure(3.0 * columns, 2.4 * rows)
    figure.suptitle(f"{_scaled(found)} over each decade [10^k, 10^(k+1)), the limit law over it")
    if not shown:
        figure.text(0.5, 0.5, f"no decade from 10^{FIRST_DECADE_DRAWN} on in [1, {found.x}]",
                    ha="center")
    for index, (k, bins) in enumerate(shown.items()):
        axes = figure.add_subplot(rows, columns, index + 1)
        _draw_bins(axes, found, bins, law)
        cut = " (in part)" if found.x < 10 ** (k + 1) - 1 else ""
        axes.set_title(f"k = {k}{cut}", fontsize=9)
        axes.tick_params(labelsize=7)
    return figure


def distance_figure(found: Scan, rows: Sequence[tuple[int, int, float, float]]) -> Any:
    figure = new_figure(7.2, 4.2)
    axes = figure.add_subplot()
    rows = [row for row in rows if drawn(found, row[0])]
    ks = [row[0] for row in rows]
    axes.plot(ks, [row[2] for row in rows], "o-", label="Kolmogorov\u2013Smirnov")
    axes.plot(ks, [row[3] for row in rows], "s-", label="L1, bins against the law's mass")
    if rows and all(value > 0 for row in rows for value in row[2:]):
        axes.set_yscale("log")
    axes.set_title(f"Each decade's distance from the limit law, [1, {found.x}]")
    axes.set_xlabel("k: the n in [10^k, 10^(k+1))")
    axes.set_ylabel("distance")
    axes.legend(frameon=False)
    return figure


def moments_figure(found: Scan, law: LimitLaw) -> Any:
    raw, corrected = ([row for row in rows if drawn(found, row.k)] for rows in _moments_of(found))
    figure = new_figure(8.0, 5.6)
    figure.suptitle(f"Each decade's moments of {_scaled(found)} against the law's, [1, {found.x}]")
    wanted = (0.0, law.moments.variance, law.moments.third, law.moments.fourth)
    for j in range(4):
        axes = figure.add_subplot(2, 2, j + 1)
        for rows, style, name in ((raw, "o-", "raw"), (corrected, "s--", "corrected")):
            axes.plot([row[0] for row in rows], [row[2 + j] for row in rows], style,
                      markersize=4, label=name)
        axes.axhline(wanted[j], color="#b03a2e", linewidth=1, label="the limit law")
        axes.set_title(f"E t^{j + 1}" if j else "E t", fontsize=9)
        axes.tick_params(labelsize=7)
        if j == 0:
            axes.legend(fontsize=7, frameon=False)
    return figure


def envelope_figure(found: Scan) -> Any:
    figure = new_figure(7.2, 4.2)
    axes = figure.add_subplot()
    axes.axhline(0, color="#888", linewidth=0.8, linestyle="--")
    ks = [decade[0] for decade in found.extremes]
    whole = [found.x >= 10 ** (k + 1) - 1 for k in ks]
    for name, colour, column in (("max", "#b03a2e", 1), ("min", "#1f618d", 3)):
        values = [decade[column] for decade in found.extremes]
        axes.plot(ks, values, color=colour, linewidth=1.5, label=name)
        # A decade the scan covers in part is drawn hollow.
        axes.scatter(ks, values, s=24, edgecolors=colour,
                     facecolors=[colour if full else "white" for full in whole], zorder=3)
    axes.set_title(f"The max and min of {_scaled(found)} over each decade of [1, {found.x}]")
    axes.set_xlabel("k: the n in [10^k, 10^(k+1))")
    axes.set_ylabel(_scaled(found))
    axes.legend(loc="upper left", frameon=False)
    if not all(whole):
        axes.text(0.99, 0.97, f"hollow: the decade ends past {found.x}, covered in part",
                  transform=axes.transAxes, ha="right", va="top", fontsize=8)
    return figure


def image(figure: Any, kind: str) -> bytes:
    buffer = io.BytesIO()
    # No date in the SVG, so that the same scan draws the same file.
    metadata = {"Date": None} if kind == "svg" else {"Software": None}
    figure.savefig(buffer, format=kind, dpi=100, metadata=metadata)
    return buffer.getvalue()


def write_file(directory: str, name: str, data: bytes) -> None:
    """data as directory/name, through a file that mkstemp makes in
    directory, never through a name that may exist; removed if it fails."""
    handle, part = tempfile.mkstemp(dir=directory, prefix=f".{name}-", suffix=".part")
    try:
        # mkstemp's file is the owner's alone; a report is as any file made.
        mask = os.umask(0o022)
        os.umask(mask)
        os.fchmod(handle, 0o666 & ~mask)
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        os.replace(part, os.path.join(directory, name))
    except BaseException:
        try:
            os.unlink(part)
        except OSError:
            pass
        raise


def write_report(found: Scan, directory: str, law: Optional[LimitLaw] = None) -> None:
    """The report's files in directory, which check_directory has made.
    ReportNotWritten, in one line, names the files not written and why."""
    if law is None:
        from ._limit_law import limit_law

        law = limit_law(found.problem)
    chosen = law
    rows = distance_rows(found, chosen)
    tables: list[tuple[str, Callable[[], str]]] = [
        ("extremes.tsv", lambda: extremes_tsv(found)),
        ("counts.tsv", lambda: counts_tsv(found)),
        ("histogram.tsv", lambda: histogram_tsv(found)),
        ("moments.tsv", lambda: moments_tsv(found)),
        ("distance.tsv", lambda: distance_tsv(rows)),
    ]
    figures: list[tuple[str, Callable[[], Any]]] = [
        ("histogram", lambda: histogram_figure(found, chosen)),
        ("decades", lambda: decades_figure(found, chosen)),
        ("distance", lambda: distance_figure(found, rows)),
        ("moments", lambda: moments_figure(found, chosen)),
        ("envelope", lambda: envelope_figure(found)),
    ]
    name = FILES[0]
    try:
        for name, table in tables:
            write_file(directory, name, table().encode())
        for plot, draw in figures:
            name = f"{plot}.png"
            drawn = draw()
            write_file(directory, name, image(drawn, "png"))
            name = f"{plot}.svg"
            write_file(directory, name, image(drawn, "svg"))
    except OSError as error:
        left = FILES[FILES.index(name):]
        said = ", ".join(left) if len(left) <= 3 else f"{left[0]} and the {len(left) - 1} after it"
        raise ReportNotWritten(
            f"--report {directory}: {said} not written: {error.strerror or error}") from None
