"""The package's types as mypy finds them, wherever the package is imported
from (the build tree, the Debian package, a virtual environment)."""

import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("mypy")

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "api_types")


def mypy(name, tmp_path):
    # From a directory of its own, so that nothing but the package's place
    # on the path (PYTHONPATH, or where it is installed) can supply types;
    # a relative PYTHONPATH is made absolute, as it meant the caller's own.
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(part) for part in env["PYTHONPATH"].split(os.pathsep) if part
        )
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", os.devnull, "--no-error-summary",
         os.path.join(HERE, name)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        env=env,
        timeout=300,
    )
    return done.returncode, done.stdout


def test_types_are_found(tmp_path):
    status, out = mypy("uses.py", tmp_path)
    assert re.findall(r'Revealed type is "([^"]+)"', out) == [
        "builtins.int", "builtins.int", "lattice_counter._scan.Scan"]
    assert " error: " not in out, out
    assert status == 0


def test_misuses_are_refused(tmp_path):
    status, out = mypy("misuses.py", tmp_path)
    assert status == 1
    lines = sorted({int(line) for line in re.findall(r"misuses\.py:(\d+): error:", out)})
    assert lines == [5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], out
    assert 'incompatible type "float"; expected "SupportsIndex"' in out
