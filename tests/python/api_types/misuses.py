"""Calls that mypy must refuse, each on a line of its own."""

import lattice_counter

lattice_counter.count(10.0)  # line 5
lattice_counter.count("10")  # line 6
lattice_counter.count(10, jobs="2")  # line 7
lattice_counter.count_columns(10, 0)  # line 8
text: str = lattice_counter.count(10)  # line 9
lattice_counter.count_table(10**6)  # line 10
lattice_counter.count(10, disc=1.5)  # line 11
lattice_counter.scan(10.0)  # line 12
records: list[str] = lattice_counter.scan(10).records  # line 13
lattice_counter.count_hyperbola(10.0)  # line 14
lattice_counter.count_hyperbola(10, disc=True)  # line 15
