def pytest_configure(config):
    config.addinivalue_line("markers", "slow: bounds past 64 bits, which take the wide count")
