import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: counts or servers that take seconds")


@pytest.fixture(scope="session", autouse=True)
def cache_home(tmp_path_factory):
    """The limit law's cache, for the tests and the commands they start, in
    a folder of the session's: never the user's, and computed once a run."""
    import os

    os.environ["XDG_CACHE_HOME"] = str(tmp_path_factory.mktemp("cache"))


@pytest.fixture
def spread_from(monkeypatch):
    """Spreads counts from 2**64 on at the latest, whatever the package's
    bound, so that the tests of spread counts past 64 bits stay spread and
    take milliseconds; returns a setter for another bound."""
    from lattice_counter import _spread

    def lower(bound):
        monkeypatch.setattr(_spread, "SPREAD_FROM", bound)

    lower(min(2**64, _spread.SPREAD_FROM))
    return lower
