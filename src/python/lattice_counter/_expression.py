"""The bound N as the command takes it: decimal digits, or an expression of
whole numbers with + - * ** ^ and parentheses, where ^ is a power (as ** is)
and 1e30 is 1 times 10**30. Parsed here and worked out in integers: nothing
is handed to eval.

    expression := term (("+" | "-") term)*
    term       := unary ("*" unary)*
    unary      := ("+" | "-") unary | power
    power      := atom (("**" | "^") unary)?     (to the right: 2^3^2 = 2^9)
    atom       := number | "(" expression ")"
    number     := digits ("e" digits)?
"""

from __future__ import annotations

import re

# Values on the way may pass the bound (2**258 - 2**257); past this many
# bits they are refused before they are worked out, so that 9**9**9 is an
# error at once and not a wait.
MAX_BITS = 4096
MAX_LENGTH = 1000
# Parentheses, signs and powers nest at most this deep: each level takes a
# few frames of the parser's recursion, and Python's stack has 1000.
MAX_DEPTH = 100

_TOKEN = re.compile(r"\s*(?:([0-9]+)(?:[eE]([0-9]+))?|(\*\*|[-+*^()]))", re.ASCII)


class ExpressionError(ValueError):
    """Text that is no expression of the kind above, or a value too large."""


def _check(value: int) -> int:
    if value.bit_length() > MAX_BITS:
        raise ExpressionError(f"a value on the way passes 2**{MAX_BITS}")
    return value


def _power(base: int, exponent: int) -> int:
    if exponent < 0:
        raise ExpressionError("a negative power is no whole number")
    if abs(base) > 1 and exponent * (abs(base).bit_length() - 1) > MAX_BITS:
        raise ExpressionError(f"a value on the way passes 2**{MAX_BITS}")
    return _check(base**exponent)


class _Parser:
    def __init__(self, text: str) -> None:
        self.tokens: list[int | str] = []
        position = 0
        while position < len(text):
            match = _TOKEN.match(text, position)
            if match is None or match.end() == position:
                if text[position:].strip() == "":
                    break
                raise ExpressionError(f"unexpected {text[position:].strip()[:12]!r}")
            digits, exponent, operator = match.groups()
            if digits is not None:
                value = int(digits)
                if exponent is not None:
                    value *= _power(10, int(exponent))
                self.tokens.append(_check(value))
            else:
                self.tokens.append(operator)
            position = match.end()
        self.at = 0
        self.depth = 0

    def peek(self) -> int | str | None:
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self) -> int | str | None:
        token = self.peek()
        self.at += 1
        return token

    def expression(self) -> int:
        value = self.term()
        while self.peek() in ("+", "-"):
            value = _check(value + self.term() if self.take() == "+" else value - self.term())
        return value

    def term(self) -> int:
        value = self.unary()
        while self.peek() == "*":
            self.take()
            value = _check(value * self.unary())
        return value

    def unary(self) -> int:
        # Every nesting (a parenthesis, a sign, a power's exponent) passes here.
        self.depth += 1
        if self.depth > MAX_DEPTH:
            raise ExpressionError(f"nested more than {MAX_DEPTH} deep")
        try:
            if self.peek() in ("+", "-"):
                return self.unary() if self.take() == "+" else -self.unary()
            return self.power()
        finally:
            self.depth -= 1

    def power(self) -> int:
        base = self.atom()
        if self.peek() in ("**", "^"):
            self.take()
            return _power(base, self.unary())
        return base

    def atom(self) -> int:
        token = self.take()
        if isinstance(token, int):
            return token
        if token == "(":
            value = self.expression()
            if self.take() != ")":
                raise ExpressionError("a parenthesis is not closed")
            return value
        if token is None:
            raise ExpressionError("the expression ends too soon")
        raise ExpressionError(f"unexpected {token!r}")


def parse_bound(text: str, limit: int = 2**256) -> int:
    """The value of text, which must lie in 0 <= value < limit, a power of 2."""
    if len(text) > MAX_LENGTH:
        raise ExpressionError(f"longer than {MAX_LENGTH} characters")
    parser = _Parser(text)
    if not parser.tokens:
        raise ExpressionError("empty")
    value = parser.expression()
    if parser.peek() is not None:
        raise ExpressionError(f"unexpected {parser.peek()!r}")
    if value < 0:
        raise ExpressionError(f"{text.strip()} is negative")
    if value >= limit:
        raise ExpressionError(f"{text.strip()} is 2**{limit.bit_length() - 1} or larger")
    return value
