"""The results page's arithmetic, against brute force and an independent pi."""

from __future__ import annotations

import decimal
import math
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "doc" / "results"))
import results  # noqa: E402

# The first 100 decimals of pi, as published; not from the script's formula.
PI = decimal.Decimal(
    "3.14159265358979323846264338327950288419716939937510"
    "58209749445923078164062862089986280348253421170679"
)


def brute_quarter(x: int) -> int:
    """Q(x): a >= 0, b >= 0, a^2 + b^2 < x."""
    return sum(math.isqrt(x - 1 - a * a) + 1 for a in range(math.isqrt(x - 1) + 1)) if x else 0


def brute_disc(x: int) -> int:
    """N(x): all of Z^2 in or on the circle."""
    r = math.isqrt(x)
    return sum(2 * math.isqrt(x - a * a) + 1 for a in range(-r, r + 1))


def brute_hyperbola(x: int) -> int:
    """D(x): a, b >= 1, ab <= x, column by column."""
    return sum(x // a for a in range(1, x + 1))


# Euler's gamma to 100 decimals, as published (OEIS A001620).
GAMMA = decimal.Decimal(
    "0.57721566490153286060651209008240243104215933593992"
    "35988057672348848677267776646709369470632917467495"
)


class ResultsTest(unittest.TestCase):
    def test_points_on_the_circle_against_brute_force(self) -> None:
        for x in range(3000):
            r = math.isqrt(x)
            want = sum(1 for a in range(-r, r + 1) for b in range(-r, r + 1) if a * a + b * b == x)
            self.assertEqual(results.points_on_circle(x)[0], want, x)

    def test_no_point_on_the_circle_of_2_to_the_128_minus_1(self) -> None:
        x = 2**128 - 1
        self.assertEqual(results.valuation(x, 3), 1)
        on_circle, why = results.points_on_circle(x)
        self.assertEqual(on_circle, 0)
        self.assertIn("3 divides it to the power 1", why)
        self.assertEqual(results.points_on_circle(10**38)[0], 4 * 39)  # 2^38 5^38

    def test_the_small_counts_and_their_whole_discs_against_brute_force(self) -> None:
        rows = [row for row in results.read_counts() if row.x <= 10**10]
        self.assertTrue(rows)
        for row in rows:
            with self.subTest(bound=row.bound):
                self.assertEqual(row.count, brute_quarter(row.x))
                assert row.count is not None
                self.assertEqual(results.whole_disc(row.x, row.count), brute_disc(row.x))

    def test_error_terms_against_decimal_arithmetic(self) -> None:
        context = decimal.Context(prec=90)
        for row in results.read_counts():
            if row.count is None:
                continue
            with self.subTest(bound=row.bound):
                n = results.whole_disc(row.x, row.count)
                p, ratio = results.error_terms(row.x, n)
                exact = context.subtract(decimal.Decimal(n), context.multiply(PI, row.x))
                root = context.sqrt(context.sqrt(decimal.Decimal(row.x)))
                self.assertLessEqual(abs(decimal.Decimal(p) - exact), decimal.Decimal("0.005"))
                self.assertLessEqual(
                    abs(decimal.Decimal(ratio) - context.divide(exact, root)),
                    decimal.Decimal("0.00005"),
                )

    def test_pi_from_machins_formula(self) -> None:
        self.assertEqual(results.pi_scaled(99) // 10, int(str(PI).replace(".", "")[:99]))

    def test_bounds_and_lines(self) -> None:
        for text, want in (("10^38", 10**38), ("2^128 - 1", 2**128 - 1), ("17", 17), ("2^3+1", 9)):
            self.assertEqual(results.parse_bound(text), want)
        for text in ("1e30", "10**30", "", "2^128 - "):
            with self.subTest(text=text), self.assertRaises(ValueError):
                results.parse_bound(text)

    def test_a_divisor_count_that_is_not_the_hull_walks_is_refused(self) -> None:
        rows = [row for row in results.read_counts() if row.x <= 10**3]
        thousand = next(row for row in rows if row.x == 10**3)
        assert thousand.count is not None

        def by_divisors(bound: str, count: int) -> dict[int, results.Confirmation]:
            x = results.parse_bound(bound)
            return {x: results.Confirmation(bound, x, count, "0.0", "1", "count")}

        self.assertIn("| 10^3 | 815 |", results.tables(rows, by_divisors("10^3", thousand.count)))
        cases = {
            "differs": (by_divisors("10^3", thousand.count + 1), "the hull walk 815"),
            "no hull count": (by_divisors("10^4", 7949), "not by the hull walk"),
        }
        for case, (confirmed, message) in cases.items():
            with self.subTest(case), self.assertRaisesRegex(ValueError, message):
                results.tables(rows, confirmed)
        being_counted = [results.Row("10^3", 10**3, None, "", "", "", "")]
        with self.assertRaisesRegex(ValueError, "divisor sum gives 815"):
            results.tables(being_counted, by_divisors("10^3", 815))

    def test_divisor_error_terms_against_decimal_arithmetic(self) -> None:
        context = decimal.Context(prec=90)
        for x in (1, 2, 10, 99, 1000, 65536, 10**6 + 1):
            d = brute_hyperbola(x)
            with self.subTest(x=x):
                delta, ratio = results.divisor_error_terms(x, d)
                big = decimal.Decimal(x)
                smooth = context.multiply(big, context.subtract(
                    context.add(context.ln(big), 2 * GAMMA), 1))
                exact = context.subtract(context.subtract(decimal.Decimal(d), smooth),
                                         decimal.Decimal("0.25"))
                root = context.sqrt(context.sqrt(big))
                self.assertLessEqual(abs(decimal.Decimal(delta) - exact), decimal.Decimal("0.005"))
                self.assertLessEqual(
                    abs(decimal.Decimal(ratio) - context.divide(exact, root)),
                    decimal.Decimal("0.00005"),
                )
        self.assertEqual(results.gamma_scaled(330) * 10**99 >> 330,
                         int(str(GAMMA).replace("0.", "", 1)[:99]))

    def test_the_divisor_problems_table(self) -> None:
        counted = [results.Row(f"10^{n}", 10**n, brute_hyperbola(10**n), "0.1", "1",
                               f"lattice_counter_wide --hyperbola 10^{n}", "2 plans")
                   for n in range(4)]
        rows = counted + [results.Row("10^37", 10**37, None, "", "", "", "")]
        made = results.tables([], None, rows)
        self.assertIn("| 10^1 | 27 | 2.18 | 1.2258 |", made)
        self.assertIn("| 10^37 | being counted | | |", made)
        self.assertIn("| 10^3 | `lattice_counter_wide --hyperbola 10^3` | 0.1 | 1 | 2 plans |",
                      made)
        self.assertNotIn("D(x)", results.tables([], None, []))
        for row in results.read_counts(results.HYPERBOLA):
            if row.count is not None and row.x <= 10**8:
                self.assertEqual(row.count, brute_hyperbola(row.x), row.bound)

    def test_the_page_holds_the_tables_of_the_counts(self) -> None:
        self.assertEqual(results.main(["--check"]), 0, "run doc/results/results.py")


if __name__ == "__main__":
    unittest.main()
