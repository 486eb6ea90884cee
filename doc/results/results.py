#!/usr/bin/env python3
"""The results page's tables and plot, made from the counts in counts.tsv.

    doc/results/results.py          rewrites the tables in doc/results.md and
                                    draws normalised_error_term.svg (gnuplot)
    doc/results/results.py --check  exit 1 if the page's tables are not what
                                    counts.tsv gives; writes nothing

Each line of counts.tsv is one bound x with its count Q(x), the points
(a, b), a >= 0, b >= 0, with a^2 + b^2 < x, and how it was counted. From it
come the whole disc in or on the circle, N(x), OEIS A068785's form, and the
normalised error term P(x) / x^(1/4), P(x) = N(x) - pi x, in integers alone:
pi from Machin's formula, x^(1/4) through integer fourth roots, each figure
rounded from an interval that holds the true value, and refused if the two
ends of the interval round apart. A bound not yet counted has "-" for its
count: its rows say so, and the plot leaves it out.

hyperbola.tsv, where it is there, has the same six fields for the divisor
problem's D(x), the points (a, b), a, b >= 1, with ab <= x: the page gains
their table with Delta(x) = D(x) - x (ln x + 2 gamma - 1) - 1/4 and
Delta(x) / x^(1/4), ln x and gamma in integers too, and the plot draws
Delta(10^n) / 10^(n/4) beside P's.
"""

from __future__ import annotations

import argparse
import math
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

HERE = Path(__file__).resolve().parent
COUNTS = HERE / "counts.tsv"
CONFIRMED = HERE / "divisors.tsv"
HYPERBOLA = HERE / "hyperbola.tsv"
PAGE = HERE.parent / "results.md"
PLOT = HERE / "normalised_error_term.svg"
BEGIN = "<!-- The tables up to the end mark are made by doc/results/results.py: edit counts.tsv -->"
END = "<!-- end of the tables made by doc/results/results.py -->"
# Decimals of the normalised error term, and of P(x) itself.
DECIMALS = 4
P_DECIMALS = 2


@dataclass(frozen=True)
class Row:
    """One line of counts.tsv."""

    bound: str  # as written: 10^30, 2^128 - 1
    x: int
    count: Optional[int]  # Q(x); None while it is being counted
    seconds: str
    cores: str
    command: str
    note: str


def parse_bound(text: str) -> int:
    """Digits, B^E, or B^E + C or - C: the forms counts.tsv uses."""
    match = re.fullmatch(r"\s*(\d+)(?:\^(\d+))?\s*(?:([+-])\s*(\d+))?\s*", text)
    if not match:
        raise ValueError(f"{text!r} is not a bound of the form 10^38 or 2^128 - 1")
    base, exponent, sign, offset = match.groups()
    value: int = int(base) ** int(exponent) if exponent else int(base)
    if sign:
        value += int(offset) if sign == "+" else -int(offset)
    return value


@dataclass(frozen=True)
class Confirmation:
    """One line of divisors.tsv: a count made again by the divisor sum."""

    bound: str
    x: int
    count: int
    seconds: str
    cores: str
    command: str


def read_confirmations(path: Path = CONFIRMED) -> dict[int, Confirmation]:
    """The counts by the divisor sum, by bound: the same five first fields as
    counts.tsv (bound, Q(x), seconds, cores, command), without a note."""
    confirmed = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [field.strip() for field in line.split("\t")]
        if len(fields) != 5:
            raise ValueError(f"{path.name}:{number}: 5 fields separated by tabs, not {len(fields)}")
        bound, count, seconds, cores, command = fields
        x = parse_bound(bound)
        confirmed[x] = Confirmation(bound, x, int(count), seconds, cores, command)
    return confirmed


def read_counts(path: Path = COUNTS) -> list[Row]:
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 6:
            raise ValueError(f"{path.name}:{number}: 6 fields separated by tabs, not {len(fields)}")
        bound, count, seconds, cores, command, note = (field.strip() for field in fields)
        rows.append(
            Row(
                bound,
                parse_bound(bound),
                None if count == "-" else int(count),
                seconds,
                cores,
                command,
                note,
            )
        )
    return rows


def pi_scaled(digits: int) -> int:
    """pi * 10^digits to within 2 (Machin: pi = 16 atan(1/5) - 4 atan(1/239))."""
    guard = 10
    unit = 10 ** (digits + guard)

    def arctan_inverse(m: int) -> int:
        # atan(1/m) * unit, each term floored: the error is below one unit a term.
        total, power, k, sign = 0, unit // m, 1, 1
        while power:
            total += sign * (power // k)
            power //= m * m
            k += 2
            sign = -sign
        return total

    scaled: int = (16 * arctan_inverse(5) - 4 * arctan_inverse(239)) // 10**guard
    return scaled


def _atanh_ratio(p: int, q: int, bits: int) -> int:
    """atanh(p / q) * 2^bits, for 0 <= p / q <= 1/3, within a unit a term."""
    power = total = (p << bits) // q
    odd = 1
    while power:
        power = power * p * p // (q * q)
        odd += 2
        total += power // odd
    return total


def ln_scaled(x: int, bits: int) -> int:
    """ln(x) * 2^bits within 2, for x >= 1: e ln 2 + 2 atanh((x - 2^e) / (x + 2^e))."""
    guard = 32
    e = x.bit_length() - 1
    ln2 = 2 * _atanh_ratio(1, 3, bits + guard)
    rest = 2 * _atanh_ratio(x - (1 << e), x + (1 << e), bits + guard)
    return (e * ln2 + rest) >> guard


def gamma_scaled(bits: int) -> int:
    """Euler's gamma * 2^bits within 2: Brent and McMillan's U / V, with
    U = sum (n^k / k!)^2 (H_k - ln n), V = sum (n^k / k!)^2, within
    pi e^(-4n) of gamma; the guard bits outweigh the sums' truncations."""
    n = (bits + 4) * 17329 // 100000 + 1
    terms = 4 * n + 8
    wide = bits + 2 * terms.bit_length() + 48
    b_term, a_term = 1 << wide, -ln_scaled(n, wide)
    u_sum, v_sum = a_term, b_term
    for k in range(1, terms):
        b_term = b_term * n * n // (k * k)
        a_term = (a_term * n * n // k + b_term) // k
        u_sum += a_term
        v_sum += b_term
    return (u_sum << bits) // v_sum


def fourth_root_floor(value: int) -> int:
    return math.isqrt(math.isqrt(value))  # floor(floor(sqrt(v))^(1/2)) = floor(v^(1/4))


def valuation(x: int, p: int) -> int:
    e = 0
    while x % p == 0:
        x //= p
        e += 1
    return e


def points_on_circle(x: int) -> tuple[int, str]:
    """r2(x): the points (a, b) of Z^2 with a^2 + b^2 = x, and why, from x's primes.

    r2(x) = 4 * prod (e + 1) over the primes p = 1 mod 4 dividing x to the
    power e, if every prime 3 mod 4 divides it to an even power; 0 if one
    divides it to an odd power. Trial division: enough for the bounds here,
    and refused where it is not.
    """
    if x == 0:
        return 1, "the origin alone"
    rest, product, p, factors = x, 1, 2, []
    while p * p <= rest:
        if rest % p == 0:
            e = valuation(rest, p)
            rest //= p**e
            factors.append(f"{p}^{e}" if e > 1 else f"{p}")
            if p % 4 == 3 and e % 2 == 1:
                return 0, f"{p} divides it to the power {e}, an odd power of a prime 3 mod 4"
            if p % 4 == 1:
                product *= e + 1
        p += 1 if p == 2 else 2
        if p > 10**6:
            raise ValueError(f"{x} has a factor past 10^6: trial division does not settle r2")
    if rest > 1:  # a prime
        factors.append(f"{rest}")
        if rest % 4 == 3:
            return 0, f"{rest} divides it to the power 1, an odd power of a prime 3 mod 4"
        if rest % 4 == 1:
            product *= 2
    return 4 * product, " * ".join(factors)


def whole_disc(x: int, q: int) -> int:
    """N(x), the points of Z^2 in or on the circle a^2 + b^2 = x, from Q(x).

    The four closed quadrants hold 4 Q(x) points strictly inside, counting
    the origin four times and each of the 4 isqrt(x - 1) points on the half
    axes twice; the circle itself adds r2(x).
    """
    if x == 0:
        return 1
    return 4 * q - 3 - 4 * math.isqrt(x - 1) + points_on_circle(x)[0]


def _round_ratio(numerator: int, denominator: int, x: int, decimals: int) -> int:
    """numerator / (denominator x^(1/4)) * 10^decimals, rounded half away from 0."""
    sign = -1 if numerator < 0 else 1
    # floor(2 |v|), v the value times 10^decimals, through one fourth root.
    twice = fourth_root_floor(
        (2 * abs(numerator) * 10**decimals) ** 4 // (denominator**4 * x)
    )
    return sign * ((twice + 1) // 2)


def _round_plain(numerator: int, denominator: int, decimals: int) -> int:
    sign = -1 if numerator < 0 else 1
    twice: int = 2 * abs(numerator) * 10**decimals // denominator
    return sign * ((twice + 1) // 2)


def _decimal(scaled: int, decimals: int) -> str:
    sign = "-" if scaled < 0 else ""
    whole, fraction = divmod(abs(scaled), 10**decimals)
    return f"{sign}{whole}.{fraction:0{decimals}d}"


def error_terms(x: int, n: int) -> tuple[str, str]:
    """P(x) = N(x) - pi x and P(x) / x^(1/4), as decimals, exactly rounded."""
    digits = len(str(x)) + 20
    while True:
        pi = pi_scaled(digits)
        scale = 10**digits
        # pi lies in [pi - 2, pi + 2] / scale, so P in [low, high] / scale.
        low, high = n * scale - (pi + 2) * x, n * scale - (pi - 2) * x
        plain = {_round_plain(end, scale, P_DECIMALS) for end in (low, high)}
        ratio = {_round_ratio(end, scale, x, DECIMALS) for end in (low, high)}
        if len(plain) == 1 and len(ratio) == 1:
            return _decimal(plain.pop(), P_DECIMALS), _decimal(ratio.pop(), DECIMALS)
        digits += 20  # a value next to a rounding boundary: more digits of pi


def divisor_error_terms(x: int, d: int) -> tuple[str, str]:
    """Delta(x) = D(x) - x (ln x + 2 gamma - 1) - 1/4 and Delta(x) / x^(1/4)
    (x >= 1), as decimals, exactly rounded: ln x and gamma each within 2
    units of 2^-bits put 4 Delta 2^bits within 24 x of its centre; more
    bits where the ends round apart."""
    bits = x.bit_length() + 48
    while True:
        one = 1 << bits
        centre = 4 * d * one - 4 * x * (ln_scaled(x, bits) + 2 * gamma_scaled(bits) - one) - one
        low, high, scale = centre - 24 * x, centre + 24 * x, 4 * one
        plain = {_round_plain(end, scale, P_DECIMALS) for end in (low, high)}
        ratio = {_round_ratio(end, scale, x, DECIMALS) for end in (low, high)}
        if len(plain) == 1 and len(ratio) == 1:
            return _decimal(plain.pop(), P_DECIMALS), _decimal(ratio.pop(), DECIMALS)
        bits *= 2


def hyperbola_tables(rows: Sequence[Row]) -> list[str]:
    """The lines of D(x)'s tables, none where nothing is counted yet."""
    if not rows:
        return []
    values = [
        f"| {row.bound} | {row.count} | {' | '.join(divisor_error_terms(row.x, row.count))} |"
        if row.count is not None
        else f"| {row.bound} | being counted | | |"
        for row in rows
    ]
    counted = [
        f"| {row.bound} | `{_cell(row.command)}` | {row.seconds} | {row.cores} | {_cell(row.note)} |"
        if row.command
        else f"| {row.bound} | being counted | | | {_cell(row.note)} |"
        for row in rows
    ]
    return [
        "",
        "The divisor problem's D(x), the points (a, b) with a, b ≥ 1 and ab ≤ x",
        "(A057494 at 10^n), and its error term Δ(x) = D(x) − x(ln x + 2γ − 1) − 1/4:",
        "",
        "| x | D(x) | Δ(x) | Δ(x) / x^(1/4) |",
        "| ---: | ---: | ---: | ---: |",
        *values,
        "",
        "How each D(x) was counted:",
        "",
        "| x | command | time (s) | cores | |",
        "| ---: | --- | ---: | ---: | --- |",
        *counted,
    ]


def _cell(text: str) -> str:
    return text.replace("|", "\\|") if text else ""


def tables(
    rows: Sequence[Row],
    confirmed: Optional[dict[int, Confirmation]] = None,
    hyperbola: Sequence[Row] = (),
) -> str:
    """The page's tables, in Markdown. A count by the divisor sum that differs
    from the hull's, or that the hull walk has no count to compare with, is no
    entry of a table but a fault to find: ValueError."""
    confirmed = confirmed or {}
    unmatched = sorted(set(confirmed) - {row.x for row in rows})
    if unmatched:
        other = confirmed[unmatched[0]]
        raise ValueError(
            f"{other.bound}: counted by the divisor sum, {other.count}, but not by the hull walk"
        )
    values = []
    notes = []
    for row in rows:
        other = confirmed.get(row.x)
        if other is not None and other.count != row.count:
            raise ValueError(
                f"{row.bound}: the divisor sum gives {other.count}, the hull walk {row.count}"
            )
        on_circle, why = points_on_circle(row.x)
        if on_circle == 0:
            notes.append(f"No point lies on the circle of {row.bound}: {why}.")
        if row.count is None:
            values.append(f"| {row.bound} | being counted | | | | |")
            continue
        n = whole_disc(row.x, row.count)
        p, ratio = error_terms(row.x, n)
        both = "yes" if other is not None else ""
        values.append(f"| {row.bound} | {row.count} | {n} | {p} | {ratio} | {both} |")
    counted = [
        f"| {row.bound} | `{_cell(row.command)}` | {row.seconds} | {row.cores} | {_cell(row.note)} |"
        if row.command
        else f"| {row.bound} | being counted | | | {_cell(row.note)} |"
        for row in rows
    ]
    lines = [
        BEGIN,
        "",
        "| x | Q(x) | N(x), in or on the whole circle (A068785) | P(x) = N(x) − πx "
        "| P(x) / x^(1/4) | the divisor sum agrees |",
        "| ---: | ---: | ---: | ---: | ---: | :---: |",
        *values,
        "",
        *notes,
        *([""] if notes else []),
        "How each was counted (time: wall clock, from `--time`; cores: the threads it ran on):",
        "",
        "| x | command | time (s) | cores | |",
        "| ---: | --- | ---: | ---: | --- |",
        *counted,
        "",
        "The same counts by the divisor sum (`--method divisors`), each the same as",
        "the hull walk's above:",
        "",
        "| x | command | time (s) | cores |",
        "| ---: | --- | ---: | ---: |",
        *(
            f"| {other.bound} | `{_cell(other.command)}` | {other.seconds} | {other.cores} |"
            for _, other in sorted(confirmed.items())
        ),
        *hyperbola_tables(hyperbola),
        "",
        END,
    ]
    return "\n".join(lines)


def page_with_tables(page: str, made: str) -> str:
    begin, end = page.find(BEGIN), page.find(END)
    if begin < 0 or end < begin:
        raise ValueError(f"{PAGE.name} has no place marked for the tables")
    return page[:begin] + made + page[end + len(END) :]


def plot(rows: Sequence[Row], output: Path, hyperbola: Sequence[Row] = ()) -> None:
    """P(x) / x^(1/4) against log10 x, for the rows counted, with gnuplot;
    beside it Delta(x) / x^(1/4) of the divisor problem's rows at 10^n."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise RuntimeError("the plot needs gnuplot (gnuplot-nox)")
    with tempfile.TemporaryDirectory() as work:
        divisors = "{/Symbol D}(x) / x^{1/4}, x = 10^k"
        series = {"x = 10^k": Path(work, "powers"), "x = 2^{128} - 1": Path(work, "other"),
                  divisors: Path(work, "hyperbola")}
        data: dict[str, list[str]] = {title: [] for title in series}
        for row in rows:
            if row.count is None:
                continue
            ratio = error_terms(row.x, whole_disc(row.x, row.count))[1]
            title = "x = 10^k" if re.fullmatch(r"10\^\d+", row.bound) else "x = 2^{128} - 1"
            # log10 x to a few decimals is all a plot needs.
            data[title].append(f"{math.log10(row.x):.6f} {ratio}")
        for row in hyperbola:
            if row.count is not None and re.fullmatch(r"10\^\d+", row.bound):
                delta = divisor_error_terms(row.x, row.count)[1]
                data[divisors].append(f"{math.log10(row.x):.6f} {delta}")
        styles = {"x = 10^k": "linespoints pt 7 ps 0.6", "x = 2^{128} - 1": "points pt 5 ps 1",
                  divisors: "linespoints pt 9 ps 0.6 dt 2"}
        clauses = []
        for title, lines in data.items():
            if lines:  # a bound not counted yet is simply not there
                series[title].write_text("\n".join(lines) + "\n", encoding="utf-8")
                clauses.append(f"'{series[title]}' using 1:2 with {styles[title]} title \"{title}\"")
        title = "The normalised error term of the circle problem, P(x) / x^{1/4}"
        ylabel = "P(x) / x^{1/4},  P(x) = N(x) - {/Symbol p}x"
        if data[divisors]:
            title = ("The normalised error terms of the circle and the divisor problem, "
                     "P(x) / x^{1/4} and {/Symbol D}(x) / x^{1/4}")
            ylabel += ";  {/Symbol D}(x) = D(x) - x(ln x + 2{/Symbol g} - 1) - 1/4"
        script = f"""
set terminal svg size 760,480 dynamic font "sans,12"
set output '{output}'
set title "{title}"
set xlabel "log_{{10}} x"
set ylabel "{ylabel}"
set xrange [-1:40]
set xtics 0,2,40
set grid
set key bottom left
set xzeroaxis
plot {", ".join(clauses)}
"""
        subprocess.run([gnuplot], input=script, text=True, check=True)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="compare, write nothing")
    arguments = parser.parse_args(argv)
    rows = read_counts()
    page = PAGE.read_text(encoding="utf-8")
    hyperbola = read_counts(HYPERBOLA) if HYPERBOLA.exists() else []
    wanted = page_with_tables(page, tables(rows, read_confirmations(), hyperbola))
    if arguments.check:
        if wanted != page:
            print(f"{PAGE.name}: the tables are not those of {COUNTS.name}; "
                  f"run {Path(__file__).name} to remake them")
            return 1
        return 0
    PAGE.write_text(wanted, encoding="utf-8")
    plot(rows, PLOT, hyperbola)
    return 0


if __name__ == "__main__":
    sys.exit(main())
