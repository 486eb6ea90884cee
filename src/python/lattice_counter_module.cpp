// The count as a Python module: lattice_counter.count(n) for every integer
// 0 <= n < 2**128, with the errors a Python caller expects, and the
// interpreter's lock released while it counts.
#include <pybind11/pybind11.h>

#include <lattice/quarter_disc.hpp>

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace {

using lattice::uint128;
using u64 = std::uint64_t;

// Bounds below this go to the 64-bit row walk, the rest to the wide count:
// each is the faster exact count on its side. The row walk takes 64-bit
// bounds only, so the crossover can be no higher than 2^64.
constexpr u64 wide_count_from = 1'000'000'000'000;

constexpr const char* allowed_range = "0 <= n < 2**128";

// n as the count's bound: anything with __index__ (int, bool, NumPy's
// integers), checked against the range before any conversion can overflow,
// so that the caller sees TypeError or ValueError naming the range and
// never an OverflowError from inside the conversion.
uint128 to_bound(const py::handle& n) {
  if (PyIndex_Check(n.ptr()) == 0) {
    throw py::type_error("count() takes an integer " + std::string(allowed_range) + ", not " +
                         std::string(py::str(py::type::handle_of(n).attr("__name__"))));
  }
  const auto value = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
  if (!value) throw py::error_already_set();
  if (value < py::int_(0)) {
    throw py::value_error("count() takes " + std::string(allowed_range) + "; n is negative");
  }
  if (value.attr("bit_length")().cast<u64>() > 128) {
    throw py::value_error("count() takes " + std::string(allowed_range) +
                          "; n is 2**128 or larger");
  }
  // Two 64-bit halves; the mask conversion takes the low 64 bits exactly.
  const u64 low = PyLong_AsUnsignedLongLongMask(value.ptr());
  const u64 high = PyLong_AsUnsignedLongLongMask((value >> py::int_(64)).ptr());
  return (uint128{high} << 64) | low;
}

py::int_ to_python(uint128 count) {
  const auto low = static_cast<u64>(count);
  const auto high = static_cast<u64>(count >> 64);
  if (high == 0) return {low};
  // The shift and the or give a new reference each, owned by `wide` here.
  const py::object wide = (py::int_(high) << py::int_(64)) | py::int_(low);
  return py::reinterpret_borrow<py::int_>(wide);
}

py::int_ count(const py::handle& n) {
  const uint128 bound = to_bound(n);
  uint128 total = 0;
  {
    // Pure arithmetic on values of its own: other threads run meanwhile.
    const py::gil_scoped_release unlocked;
    total = bound < wide_count_from ? lattice::count_quarter_disc_points(static_cast<u64>(bound))
                                    : lattice::count_quarter_disc_points_wide(bound);
  }
  return to_python(total);
}

}  // namespace

PYBIND11_MODULE(lattice_counter, module) {
  // The signature is written into the docstring, in the stub's terms.
  py::options options;
  options.disable_function_signatures();
  module.doc() =
      "The lattice points of the first quadrant strictly inside a circle.\n\n"
      "count(n) is the exact number of points (a, b) with whole numbers a >= 0 and\n"
      "b >= 0 and a*a + b*b < n, for every integer 0 <= n < 2**128.";
  module.def("count", &count, py::arg("n"),
             "count(n: SupportsIndex) -> int\n\n"
             "The number of points (a, b) with whole numbers a >= 0, b >= 0 and\n"
             "a*a + b*b < n: points on the circle a*a + b*b == n are not counted.\n"
             "count(10) == 11.\n\n"
             "n is any integer 0 <= n < 2**128, or an object with __index__ (a NumPy\n"
             "integer, for one). Raises TypeError for anything else (a float, a string,\n"
             "None) and ValueError for a negative n or n >= 2**128. The count is exact,\n"
             "and releases the interpreter's lock while it runs, so that threads can\n"
             "count side by side.");
  module.attr("__version__") = LATTICE_COUNTER_VERSION;
}
