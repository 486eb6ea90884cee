// The scan of the error term in the extension lattice_counter._core: its
// functions are added to the module by core_module.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include <lattice/error_scan.hpp>

#include <atomic>
#include <cstdint>

namespace lattice_python {

void add_scan(pybind11::module_& module);

// The scans that the module offers, the circle's and the divisor
// problem's, share their shape: one window a call.
using scan_function = lattice::scan_status (*)(std::uint64_t, std::uint64_t, lattice::scan_summary&,
                                               const std::atomic<bool>*);

// The scan of [begin, end) into summary, stopped as core_scan.cpp's comment
// says; false if stop stopped it.
bool scan_stoppably(scan_function scan, std::uint64_t begin, std::uint64_t end,
                    const pybind11::object& stop, lattice::scan_summary& summary,
                    lattice::scan_status& status);

// A window's summary as scan_window() gives it.
pybind11::object summary_tuple(const lattice::scan_summary& summary);

}  // namespace lattice_python
