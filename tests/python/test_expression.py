"""The command's parser of N: one table of inputs and values, one of inputs
and errors."""

import pytest

from lattice_counter._expression import ExpressionError, parse_bound

VALUES = [
    ("0", 0),
    ("10", 10),
    ("007", 7),
    ("  42\n", 42),
    ("10**30", 10**30),
    ("10^30", 10**30),
    ("1e30", 10**30),
    ("3E2", 300),
    ("2**128-1", 2**128 - 1),
    ("1e39", 10**39),
    ("2^256 - 1", 2**256 - 1),
    ("2^64 + 1", 2**64 + 1),
    ("2^3^2", 2**9),  # to the right, as Python's **
    ("-2**2 + 5", 1),  # the power first, then the sign
    ("(2 + 3) * 4", 20),
    ("2 + 3 * 4", 14),
    ("2 * (1e3 - 1)", 1998),
    ("--5", 5),
    ("+7", 7),
    ("2**200 - 2**200 + 3", 3),  # larger on the way, in range at the end
    ("0**0", 1),
    ("340282366920938463463374607431768211455", 2**128 - 1),
]


@pytest.mark.parametrize("text, want", VALUES)
def test_values(text, want):
    assert parse_bound(text) == want


ERRORS = [
    ("", "empty"),
    ("   ", "empty"),
    ("2**256", "2\\*\\*256 or larger"),
    ("1e78", "2\\*\\*256 or larger"),
    ("-1", "negative"),
    ("3 - 5", "negative"),
    ("10.5", "unexpected"),
    ("0x10", "unexpected"),
    ("1e", "unexpected"),
    ("1e-3", "unexpected"),
    ("2 ** -1", "negative power"),
    ("(2 + 3", "not closed"),
    ("2 + 3)", "unexpected"),
    ("2 +", "ends too soon"),
    ("* 3", "unexpected"),
    ("2 3", "unexpected"),
    ("10 / 2", "unexpected"),
    ("9**9**9", "passes 2\\*\\*4096"),
    ("2**5000 - 2**5000", "passes 2\\*\\*4096"),
    ("1e100000", "passes 2\\*\\*4096"),
    ("1" * 1001, "longer than 1000"),
    ("١٢", "unexpected"),  # digits of another script
    # What eval would run: every one of them is refused as text.
    ("__import__('os').system('false')", "unexpected"),
    ("open('/etc/passwd').read()", "unexpected"),
    ("[0] * 10**9", "unexpected"),
    ("True", "unexpected"),
]


@pytest.mark.parametrize("text, message", ERRORS)
def test_errors(text, message):
    with pytest.raises(ExpressionError, match=message):
        parse_bound(text)
