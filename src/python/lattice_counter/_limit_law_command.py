"""The command's --limit-law [KIND] [--report DIR]: the limiting law of
P(x)/x^(1/4) (or Delta(x)/x^(1/4)) in a few lines on stdout, and with
--report its density.tsv and its plot (limit_law.png, limit_law.svg)."""

from __future__ import annotations

import argparse
from typing import TYPE_CHECKING, Any, Callable

if TYPE_CHECKING:
    from ._limit_law import LimitLaw

_WHAT = {"circle": "P(x)/x^(1/4)", "divisor": "Delta(x)/x^(1/4)"}
FILES = ("density.tsv", "limit_law.png", "limit_law.svg")


def add_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--limit-law",
        nargs="?",
        const="circle",
        choices=sorted(_WHAT),
        metavar="KIND",
        help="in place of a count: the law that P(x)/x^(1/4) tends to (KIND circle, the "
        "default) or Delta(x)/x^(1/4) (divisor), its moments, its share above 0 and its "
        "peak; with --report DIR its density.tsv and plot",
    )


def lines(law: LimitLaw) -> str:
    """stdout's text, without the last line feed."""
    by_cumulants = law.cumulant_moments
    return "\n".join([
        f"the limit law of {_WHAT[law.kind]}: the q up to {law.cutoff} one by one, "
        f"{law.points} points over [-12, 12)",
        f"density within {law.error:.1e} (its change from half the points and half the cut-off)",
        f"mean {law.moments.mean:.6f}",
        f"variance {law.moments.variance:.6f} (the series in closed form: "
        f"{law.series_variance:.6f})",
        f"third moment {law.moments.third:.6f} (from the cumulants: {by_cumulants.third:.6f})",
        f"fourth moment {law.moments.fourth:.6f} (from the cumulants: {by_cumulants.fourth:.6f})",
        f"share above 0 {law.share_above_zero:.6f}",
        f"peak at {law.peak:.6f}, density {law.peak_density:.6f}",
    ])


def density_tsv(law: LimitLaw) -> str:
    rows = ["x\tdensity"] + [f"{x!r}\t{f!r}" for x, f in zip(law.x.tolist(), law.density.tolist())]
    return "\n".join(rows) + "\n"


def figure(law: LimitLaw) -> Any:
    from ._scan_report import new_figure

    drawn = new_figure(7.2, 4.2)
    axes = drawn.add_subplot()
    axes.plot(law.x, law.density, color="#b03a2e")
    axes.axvline(0, color="#888", linewidth=0.8, linestyle="--")
    axes.set_xlim(-8, 8)
    axes.set_ylim(bottom=0)
    axes.set_title(f"The limit law of {_WHAT[law.kind]}: mass {law.share_above_zero:.4f} above 0, "
                   f"peak at {law.peak:.4f}")
    axes.set_xlabel(_WHAT[law.kind])
    axes.set_ylabel("density")
    return drawn


def check_options(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> None:
    """--limit-law computes and counts nothing else: exit 2, one line."""
    if arguments.limit_law is None:
        return
    if arguments.bounds not in (None, []) or arguments.scan is not None \
            or arguments.verify is not None or arguments.estimate:
        parser.error("--limit-law takes no N, --scan, --verify or --estimate")
    # Options of a count, which the law would leave unused in silence.
    for option in ("disc", "closed", "error_term", "jobs", "scheduler", "workers_timeout",
                   "checkpoint", "progress", "double_check", "method", "sample", "seed",
                   "recount"):
        if getattr(arguments, option, None) not in (None, False):
            parser.error(f"--limit-law takes no --{option.replace('_', '-')}")
    if arguments.report is not None:
        from ._scan_report import missing_matplotlib

        needed = missing_matplotlib()
        if needed is not None:
            parser.error(needed)


def run(arguments: argparse.Namespace, failure: Callable[[str], Exception]) -> str:
    """stdout's text; a report that cannot be written leaves its line in
    arguments.report_unwritten, for after it."""
    from ._limit_law import limit_law  # NumPy for the law alone, not for every count

    law = limit_law(arguments.limit_law)
    if arguments.report is not None:
        from ._scan_report import image, write_file

        drawn = figure(law)
        files: list[tuple[str, Callable[[], bytes]]] = [
            ("density.tsv", lambda: density_tsv(law).encode()),
            ("limit_law.png", lambda: image(drawn, "png")),
            ("limit_law.svg", lambda: image(drawn, "svg")),
        ]
        for name, data in files:
            try:
                write_file(arguments.report, name, data())
            except OSError as error:
                arguments.report_unwritten = (f"--report {arguments.report}: {name} not "
                                              f"written: {error.strerror or error}")
                break
    return lines(law)
