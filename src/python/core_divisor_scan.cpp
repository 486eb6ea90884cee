// lattice_counter._core's scan of Delta(n) = D(n) - n (ln n + 2 gamma - 1) -
// 1/4: one window of n a call, in the circle's scan's shape (core_scan.cpp),
// stopped the same way, and each status the library reports either a result
// or a Python error (ScanError, the circle scan's, where a window fails its
// end check or meets values too close to order).
#include "core_divisor_scan.hpp"

#include <lattice/divisor_scan.hpp>

#include <cstdint>
#include <string>

#include "core_scan.hpp"

namespace py = pybind11;

namespace lattice_python {
namespace {

using u64 = std::uint64_t;

std::string window_range() { return "1 <= begin < end <= 2**52"; }

// An argument as a whole number of at most 64 bits: anything with
// __index__, or TypeError; ValueError past the scan's limit, with the range
// the call takes.
u64 to_window_end(const py::handle& value, const std::string& name) {
  if (PyIndex_Check(value.ptr()) == 0) {
    throw py::type_error("scan_divisor_window() takes integers " + window_range() + ", not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))) +
                         " as " + name);
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  if (index < py::int_(1) || index > py::int_(lattice::divisor_scan_limit)) {
    throw py::value_error("scan_divisor_window() takes " + window_range() + "; " + name + " is " +
                          std::string(py::str(index)));
  }
  return index.cast<u64>();
}

[[noreturn]] void raise_scan_error(const py::module_& module, const std::string& message) {
  PyErr_SetString(module.attr("ScanError").ptr(), message.c_str());
  throw py::error_already_set();
}

py::object scan_divisor_window(const py::module_& module, const py::handle& begin_arg,
                               const py::handle& end_arg, const py::object& stop) {
  const u64 begin = to_window_end(begin_arg, "begin");
  const u64 end = to_window_end(end_arg, "end");
  const std::string window = "[" + std::to_string(begin) + ", " + std::to_string(end) + ")";
  if (begin >= end) {
    throw py::value_error("scan_divisor_window() takes " + window_range() + ", not the window " +
                          window);
  }
  lattice::scan_summary summary;
  lattice::scan_status status = lattice::scan_status::stopped;
  if (!scan_stoppably(&lattice::scan_divisor_error_term, begin, end, stop, summary, status)) {
    return py::none();
  }
  switch (status) {
    case lattice::scan_status::ok:
      break;
    case lattice::scan_status::bad_window:
      throw py::value_error("scan_divisor_window() takes " + window_range() + ", not the window " +
                            window);
    case lattice::scan_status::end_mismatch:
      raise_scan_error(module, "the scan of " + window + " ends at D(" + std::to_string(end - 1) +
                                   ") = " + std::to_string(summary.total) +
                                   ", not at the hull count of D(" + std::to_string(end - 1) + ")");
    case lattice::scan_status::undecided:
      raise_scan_error(module, "the scan of " + window +
                                   " met two values of |Delta| too close for ln n and gamma "
                                   "to 128 bits to order");
    case lattice::scan_status::stopped:
      return py::none();
  }
  return summary_tuple(summary);
}

// Where a caller merges windows: the exact order of |Delta| at two (n, D(n)),
// and its sign at one.
int compare_divisor_errors(u64 a_n, u64 a_total, u64 b_n, u64 b_total) {
  return lattice::compare_divisor_error_magnitude({a_n, a_total}, {b_n, b_total});
}

}  // namespace

void add_divisor_scan(py::module_& module) {
  module.attr("divisor_scan_limit") = lattice::divisor_scan_limit;
  module.def(
      "scan_divisor_window",
      [module](const py::handle& begin, const py::handle& end, const py::object& stop) {
        return scan_divisor_window(module, begin, end, stop);
      },
      py::arg("begin"), py::arg("end"), py::arg("stop") = py::none(),
      "scan_divisor_window(begin: SupportsIndex, end: SupportsIndex,\n"
      "                    stop: Stoppable | None = None) -> ... | None\n\n"
      "The scan of Delta(n) = D(n) - n (ln n + 2 gamma - 1) - 1/4 over the n of\n"
      "the window [begin, end), 1 <= begin < end <= 2**52, D(n) the sum of the\n"
      "number of divisors of 1 .. n: the same tuple as scan_window(), with D in\n"
      "place of A and Delta in place of P. ScanError where the window fails its\n"
      "end check or meets two values of |Delta| too close to order; None if\n"
      "stop.is_set() became true before the end. Ctrl-C interrupts it within\n"
      "milliseconds.");
  module.def("compare_divisor_errors", &compare_divisor_errors, py::arg("a_n"), py::arg("a_total"),
             py::arg("b_n"), py::arg("b_total"),
             "compare_divisor_errors(a_n: int, a_total: int, b_n: int, b_total: int) -> int\n\n"
             "-1, 0 or 1 as |Delta(a_n)| with D(a_n) = a_total is less than, equal to\n"
             "(the same n) or greater than |Delta(b_n)| with D(b_n) = b_total, exactly;\n"
             "2 where the two are too close to tell.");
}

}  // namespace lattice_python
