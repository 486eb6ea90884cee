// The scan of the divisor problem's error term in the extension
// lattice_counter._core: its functions are added to the module by
// core_module.cpp, after the circle's scan, whose ScanError it raises.
#pragma once

#include <pybind11/pybind11.h>

namespace lattice_python {

void add_divisor_scan(pybind11::module_& module);

}  // namespace lattice_python
