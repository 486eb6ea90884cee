"""The package's API as a user calls it: mypy finds no error here, and the
types it reveals are the package's own."""

import concurrent.futures

import lattice_counter

reveal_type(lattice_counter.count(10))
reveal_type(lattice_counter.count_columns(10**30, 0, 10**6))
with concurrent.futures.ThreadPoolExecutor(2) as threads:
    total: int = lattice_counter.count(
        2**100, executor=threads, checkpoint="count.checkpoint", progress=lambda done, total: None
    )
lattice_counter.count(10**30, jobs=None, progress=True)
version: str = lattice_counter.__version__
disc: int = lattice_counter.count(10**6, disc=True, closed=True)
table: list[int] = lattice_counter.count_table([10, 2**64], disc=True, jobs=2, checkpoint="table")
reveal_type(lattice_counter.scan(10**6))
found = lattice_counter.scan(10**6, jobs=2, checkpoint="scan.checkpoint", progress=True)
first: tuple[int, int] = found.records[0]
share: float = found.positive / found.x + found.extremes[0].max
hyperbola: int = lattice_counter.count_hyperbola(10**24, jobs=None, checkpoint="d24.checkpoint")
columns: int = lattice_counter.count_hyperbola_columns(10**24, 1, 10**6)
divisor_table: list[int] = lattice_counter.count_table([10, 10**20], hyperbola=True)
divisor_scan: str = lattice_counter.scan(10**6, hyperbola=True, jobs=2).problem
