"""Ctrl-C in gp ends a count of hours and leaves gp usable: gp runs on a
pseudo-terminal, as a user has it, each function starts a count at 10^36,
SIGINT comes a moment later, and gp must say "user interrupt" and then count
again at once. Every wait is bounded, and gp is killed at the end if it is
still there.

Usage: gp_interrupt.py GP GP_FILE
"""

import os
import pty
import re
import select
import signal
import sys
import time

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def main() -> int:
    gp, gp_file = sys.argv[1], sys.argv[2]
    # No break loop: an error goes back to the prompt, as in a script.
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(gp, [gp, "-q", "-D", "breakloop=0", "-D", "colors=no"])
    seen = b""

    def wait_for(pattern: bytes, seconds: float) -> bool:
        nonlocal seen
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if re.search(pattern, ESCAPES.sub(b"", seen)):
                seen = b""
                return True
            ready, _, _ = select.select([terminal], [], [], 0.05)
            if ready:
                try:
                    seen += os.read(terminal, 4096)
                except OSError:
                    return False
        return False

    failures = []
    try:
        os.write(terminal, f'read("{gp_file}");\n'.encode())
        os.write(terminal, b'print("read", "y")\n')
        if not wait_for(rb"ready", 20):
            failures.append(f"gp did not read {gp_file}")
        for function, small, want in [
            ("latticequarter", 10, 11),
            ("latticedisc", 10, 37),
            ("latticehyperbola", 10, 27),
        ]:
            os.write(terminal, f"{function}(10^36)\n".encode())
            time.sleep(0.3)  # into the count: it takes hours
            started = time.monotonic()
            os.kill(pid, signal.SIGINT)
            if not wait_for(rb"user interrupt", 10):
                failures.append(f"{function}(10^36): no interrupt within 10 s of SIGINT")
                break
            took = time.monotonic() - started
            os.write(terminal, f'print("got ", {function}({small}))\n'.encode())
            if not wait_for(rf"got {want}\b".encode(), 10):
                failures.append(f"{function}({small}) after Ctrl-C: not {want}")
                break
            print(f"{function}(10^36): stopped {took:.3f} s after SIGINT, then counted again")
        os.write(terminal, b"quit\n")
    finally:
        for _ in range(50):
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    for failure in failures:
        print("FAIL", failure)
    if failures:
        return 1
    print("gp interrupt: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
