"""The command's signals: raised in the main thread once it is out of the
standard library, never inside it, where a lock taken and not yet guarded
would stay taken."""

import os
import signal
import threading
import time
from pathlib import Path

import pytest

from lattice_counter import _signals

RAISED = [
    (signal.SIGTERM, _signals.Signalled),
    (signal.SIGHUP, _signals.Signalled),
    pytest.param(signal.SIGINT, KeyboardInterrupt, marks=pytest.mark.skipif(
        signal.getsignal(signal.SIGINT) is not signal.default_int_handler,
        reason="Ctrl-C is not Python's own here (ignored by whoever started the tests)")),
]


@pytest.fixture
def default_termination():
    """SIGTERM and SIGHUP as by default, whatever the tests were started
    with (under nohup, SIGHUP is ignored, and the command leaves it so)."""
    previous = {number: signal.signal(number, signal.SIG_DFL)
                for number in (signal.SIGTERM, signal.SIGHUP)}
    yield
    for number, handler in previous.items():
        signal.signal(number, handler)


@pytest.mark.parametrize("number, raised", RAISED)
def test_a_signal_in_the_standard_library_waits_until_it_is_left(number, raised,
                                                                  default_termination):
    previous = signal.getsignal(number)
    waited = None
    with _signals.Caught():
        # Sent from another thread, as the kernel may hand it to any.
        threading.Timer(0.05, os.kill, (os.getpid(), number)).start()
        started = time.monotonic()
        with pytest.raises(raised) as stopped:
            threading.Event().wait(0.5)  # Condition.wait, in threading.py
            waited = time.monotonic() - started
            time.sleep(30)  # the signal, sent again, ends this at once
    assert waited is not None and waited >= 0.45, "raised inside threading.py"
    assert time.monotonic() - started < 5
    # The handler last, and before it the frame it was raised in.
    assert Path(stopped.traceback[-2].path) == Path(__file__)
    if raised is _signals.Signalled:
        assert stopped.value.number == number
    assert signal.getsignal(number) == previous


def test_a_signal_in_a_long_wait_of_the_standard_library_ends_it_within_seconds(
        default_termination):
    with _signals.Caught():
        threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGTERM)).start()
        started = time.monotonic()
        with pytest.raises(_signals.Signalled):
            threading.Event().wait(30)
    assert time.monotonic() - started < 5


def test_a_signal_that_is_ignored_stays_ignored():
    previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        with _signals.Caught():
            os.kill(os.getpid(), signal.SIGHUP)
            time.sleep(0.05)
        assert signal.getsignal(signal.SIGHUP) == signal.SIG_IGN
    finally:
        signal.signal(signal.SIGHUP, previous)
