"""Fails if a test of the build tree given lacks a time limit: without one a
test that hangs holds a CI run until the run's own limit.

Usage: timeouts.py CTEST BUILD_DIR"""

import json
import subprocess
import sys


def untimed(tests: list[dict]) -> list[str]:
    """The names of the tests among ctest's JSON ones with no TIMEOUT."""
    return [
        test["name"]
        for test in tests
        if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0 for p in test.get("properties", []))
    ]


def main() -> int:
    ctest, build = sys.argv[1:]
    listed = subprocess.run(
        [ctest, "--test-dir", build, "--show-only=json-v1"],
        check=True,
        capture_output=True,
        text=True,
    )
    tests = json.loads(listed.stdout)["tests"]
    missing = untimed(tests)
    for name in missing:
        print(f"{name}: no TIMEOUT", file=sys.stderr)
    print(f"{len(tests) - len(missing)} of {len(tests)} tests have a time limit")
    return 1 if missing or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
