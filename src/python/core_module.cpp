// The extension lattice_counter._core: the library's counts for Python
// integers 0 <= n < 2**256 (the divisor sum's below 2**128), with the errors
// a Python caller expects, and the
// interpreter's lock released while they count. The package around it
// (lattice_counter/__init__.py) spreads the wide count over slices.
//
// The hull walks stop when asked: a Stop given to a call is set by the
// package's own code when an interrupt comes (the call then returns None),
// and a call in the main thread, where Python runs its signal handlers, walks
// on a thread of its own while the main thread runs them, so that Ctrl-C
// ends a slice of any size within a few milliseconds.
#include <pybind11/pybind11.h>

#include <lattice/conventions.hpp>
#include <lattice/hyperbola.hpp>
#include <lattice/hyperbola_reference.hpp>
#include <lattice/quarter_disc.hpp>
#include <lattice/quarter_disc_reference.hpp>
#include <lattice/two_squares.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core_divisor_scan.hpp"
#include "core_scan.hpp"

namespace py = pybind11;

namespace {

using lattice::uint128;
using lattice::uint256;
using u64 = std::uint64_t;

// An argument taken as any object, named in pybind11's messages (a call with
// the wrong arguments lists the signatures) as the stub names it.
struct index_arg {
  py::object value;
};

}  // namespace

namespace pybind11::detail {
template <>
struct type_caster<index_arg> {
  PYBIND11_TYPE_CASTER(index_arg, const_name("SupportsIndex"));
  bool load(handle source, bool /*convert*/) {
    value.value = reinterpret_borrow<object>(source);
    return true;
  }
};
}  // namespace pybind11::detail

namespace {

// Bounds below this go to the 64-bit row walk, the rest to the wide count:
// each is the faster exact count on its side. The row walk takes 64-bit
// bounds only, so the crossover can be no higher than 2^64.
constexpr u64 wide_count_from = 1'000'000'000'000;

// An argument as a value below 2^bits (128 or 256): anything with __index__
// (int, NumPy's integers) but a bool, which Python counts as an int but no
// caller means as a bound (count(True) is a slip, refused as scan(True) is),
// checked against the range before any
// conversion can overflow, so that the caller sees TypeError or ValueError
// naming the range and never an OverflowError from inside the conversion.
// It comes over as two 128-bit halves, each as two 64-bit digits.
uint256 to_bound(const py::handle& n, const std::string& function, const std::string& name,
                 unsigned bits = 256) {
  const std::string limit = "2**" + std::to_string(bits);
  const std::string range = "0 <= " + name + " < " + limit;
  if (PyIndex_Check(n.ptr()) == 0 || PyBool_Check(n.ptr()) != 0) {
    throw py::type_error(function + "() takes an integer " + range + ", not " +
                         std::string(py::str(py::type::handle_of(n).attr("__name__"))));
  }
  const auto value = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
  if (!value) throw py::error_already_set();
  if (value < py::int_(0)) {
    throw py::value_error(function + "() takes " + range + "; " + name + " is negative");
  }
  if (value.attr("bit_length")().cast<u64>() > bits) {
    throw py::value_error(function + "() takes " + range + "; " + name + " is " + limit +
                          " or larger");
  }
  // The mask conversion takes the low 64 bits exactly.
  const auto digit = [&value](int shift) {
    return u64{PyLong_AsUnsignedLongLongMask((value >> py::int_(shift)).ptr())};
  };
  return {(uint128{digit(192)} << 64) | digit(128), (uint128{digit(64)} << 64) | digit(0)};
}

// The same for the calls that take 128-bit values.
uint128 to_bound_128(const py::handle& n, const std::string& function, const std::string& name) {
  return to_bound(n, function, name, 128).low();
}

py::int_ to_python(uint128 count) {
  const auto low = static_cast<u64>(count);
  const auto high = static_cast<u64>(count >> 64);
  if (high == 0) return {low};
  // The shift and the or give a new reference each, owned by `wide` here.
  const py::object wide = (py::int_(high) << py::int_(64)) | py::int_(low);
  return py::reinterpret_borrow<py::int_>(wide);
}

py::int_ to_python(uint256 count) {
  if (count.high() == 0) return to_python(count.low());
  const py::object wide = (to_python(count.high()) << py::int_(128)) | to_python(count.low());
  return py::reinterpret_borrow<py::int_>(wide);
}

// A flag that stops the counts it is given, set from Python (the package
// sets it when an interrupt comes, for the slices its threads are counting).
struct stop_flag {
  std::atomic<bool> set{false};
};

// The interpreter's main thread, the one where Python runs signal handlers.
unsigned long main_thread = 0;  // NOLINT(google-runtime-int): Python's type

// How often a count in the main thread lets Python run its signal handlers.
constexpr std::chrono::milliseconds signal_poll{20};

// Bounds from here on may hold a count of more than some milliseconds:
// below it a whole count takes at most 36 ms, not worth a thread.
bool may_take_long(const uint256& n) { return n.high() != 0 || (n.low() >> 64U) != 0; }

// count(flag), a walk that returns no count once *flag is set, with the
// lock released; stop, where given, stops it. In the main thread a count
// that may take long walks on a thread of its own, and this one looks for
// signals meanwhile: where a handler raises (KeyboardInterrupt), the walk
// is stopped and the exception raised here. Where no thread can be started
// the count is walked here, as in any other thread.
template <typename Count>
auto stoppable(Count count, const stop_flag* stop, bool long_count) -> decltype(count(nullptr)) {
  using result = decltype(count(nullptr));
  const std::atomic<bool>* flag = stop != nullptr ? &stop->set : nullptr;
  if (!long_count || PyThread_get_thread_ident() != main_thread) {
    // Pure arithmetic on values of its own: other threads run meanwhile.
    const py::gil_scoped_release unlocked;
    return count(flag);
  }
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool raised = false;
  result value;
  {
    const py::gil_scoped_release unlocked;
    std::thread walker;
    try {
      walker = std::thread([&] {
        result counted = count(&stopped);
        const std::lock_guard<std::mutex> held(mutex);
        value = counted;
        done = true;
        ended.notify_one();
      });
    } catch (const std::system_error&) {
      return count(flag);
    }
    std::unique_lock<std::mutex> held(mutex);
    while (!ended.wait_for(held, signal_poll, [&done] { return done; })) {
      held.unlock();
      if (flag != nullptr && flag->load()) stopped.store(true);
      {
        const py::gil_scoped_acquire locked;
        raised = PyErr_CheckSignals() != 0;
      }
      held.lock();
      if (raised) {
        stopped.store(true);
        ended.wait(held, [&done] { return done; });
      }
    }
    held.unlock();
    walker.join();
  }
  // The handler's exception, set while the lock was held, is still this
  // thread's.
  if (raised) throw py::error_already_set();
  return value;
}

template <typename T>
py::object to_python(const std::optional<T>& count) {
  if (!count) return py::none();
  return to_python(*count);
}

py::int_ count(const index_arg& n) {
  const uint256 bound = to_bound(n.value, "count", "n");
  if (bound < wide_count_from) {
    const py::gil_scoped_release unlocked;
    return to_python(uint256{lattice::count_quarter_disc_points(static_cast<u64>(bound.low()))});
  }
  const std::optional<uint256> total = stoppable(
      [&bound](const std::atomic<bool>* flag) {
        return lattice::count_quarter_disc_points_wide(bound, flag);
      },
      nullptr, may_take_long(bound));
  // Only a stop flag stops it, and there is none but the signals' own.
  return to_python(total.value_or(uint256{0}));
}

// A count of the columns a_begin <= a < a_end of n, by the walk given, its
// bounds taken from Python's integers, the lock released while it runs;
// None if stop stopped it.
template <typename Walk>
py::object columns_by(Walk walk, const char* function, const index_arg& n, const index_arg& a_begin,
                      const index_arg& a_end, const stop_flag* stop) {
  const uint256 bound = to_bound(n.value, function, "n");
  const uint256 begin = to_bound(a_begin.value, function, "a_begin");
  const uint256 end = to_bound(a_end.value, function, "a_end");
  return to_python(
      stoppable([&](const std::atomic<bool>* flag) { return walk(bound, begin, end, flag); }, stop,
                may_take_long(bound)));
}

py::object count_columns(const index_arg& n, const index_arg& a_begin, const index_arg& a_end,
                         const stop_flag* stop) {
  return columns_by(
      [](uint256 m, uint256 first, uint256 last, const std::atomic<bool>* flag) {
        return lattice::count_quarter_disc_columns_wide(m, first, last, flag);
      },
      "count_columns", n, a_begin, a_end, stop);
}

py::object count_columns_reference(const index_arg& n, const index_arg& a_begin,
                                   const index_arg& a_end, const stop_flag* stop) {
  return columns_by(
      [](uint256 m, uint256 first, uint256 last, const std::atomic<bool>* flag) {
        return lattice::count_quarter_disc_columns_reference(m, first, last, flag);
      },
      "count_columns_reference", n, a_begin, a_end, stop);
}

py::int_ count_by_divisors(const index_arg& n) {
  const uint128 bound = to_bound_128(n.value, "count_by_divisors", "n");
  uint128 total = 0;
  {
    const py::gil_scoped_release unlocked;
    total = lattice::count_quarter_disc_points_by_divisors(bound);
  }
  return to_python(total);
}

// None if stop stopped it; a slice near 2^128 takes many seconds, so it is
// stopped as the hull walks' slices are.
py::object count_divisor_terms(const index_arg& n, const index_arg& k_begin, const index_arg& k_end,
                               const stop_flag* stop) {
  const uint128 bound = to_bound_128(n.value, "count_divisor_terms", "n");
  const uint128 begin = to_bound_128(k_begin.value, "count_divisor_terms", "k_begin");
  const uint128 end = to_bound_128(k_end.value, "count_divisor_terms", "k_end");
  return to_python(stoppable(
      [&](const std::atomic<bool>* flag) {
        return lattice::count_quarter_disc_divisor_terms(bound, begin, end, flag);
      },
      stop, (bound >> 64U) != 0));
}

py::int_ count_lattice_points(const index_arg& n, bool disc, bool closed) {
  const uint256 bound = to_bound(n.value, "count_lattice_points", "n");
  lattice::point_count total;
  {
    const py::gil_scoped_release unlocked;
    total = lattice::count_lattice_points(
        bound, disc ? lattice::region::disc : lattice::region::quarter,
        closed ? lattice::boundary::closed : lattice::boundary::strict);
  }
  // The disc near 2^256 passes it: high * 2^256 + low.
  const py::object whole = (py::int_(total.high) << py::int_(256)) | to_python(total.low);
  return py::reinterpret_borrow<py::int_>(whole);
}

// r2(n) by n's factors: a search for two factors near 2^64 takes up to a
// second, and minutes if its curves fail, so from 2^64 on it is stopped as
// the long counts are. Its errors name r2(), the package's function over it.
py::object count_two_squares(const index_arg& n, const stop_flag* stop) {
  const uint128 value = to_bound_128(n.value, "r2", "n");
  return to_python(stoppable(
      [value](const std::atomic<bool>* flag) { return lattice::count_two_squares(value, flag); },
      stop, (value >> 64U) != 0));
}

// A count that may pass 2^256 (high * 2^256 + low) as one Python int.
py::int_ to_python(const lattice::point_count& total) {
  const py::object whole = (py::int_(total.high) << py::int_(256)) | to_python(total.low);
  return py::reinterpret_borrow<py::int_>(whole);
}

py::object to_python(const std::optional<lattice::point_count>& total) {
  if (!total) return py::none();
  return to_python(*total);
}

py::int_ count_hyperbola(const index_arg& x) {
  const uint256 bound = to_bound(x.value, "count_hyperbola", "x");
  const std::optional<lattice::point_count> total = stoppable(
      [&bound](const std::atomic<bool>* flag) {
        return lattice::count_hyperbola_columns(bound, 1, uint256{1} << 255U, flag);
      },
      nullptr, may_take_long(bound));
  // Only the signals' own flag stops it, and a signal raised.
  const lattice::point_count half = total.value_or(lattice::point_count{});
  const py::int_ s = py::module_::import("math").attr("isqrt")(to_python(bound));
  const py::object whole = (to_python(half) << py::int_(1)) - s * s;
  return py::reinterpret_borrow<py::int_>(whole);
}

// None if stop stopped it.
py::object count_hyperbola_columns(const index_arg& x, const index_arg& k_begin,
                                   const index_arg& k_end, const stop_flag* stop) {
  const uint256 bound = to_bound(x.value, "count_hyperbola_columns", "x");
  const uint256 begin = to_bound(k_begin.value, "count_hyperbola_columns", "k_begin");
  const uint256 end = to_bound(k_end.value, "count_hyperbola_columns", "k_end");
  return to_python(stoppable(
      [&](const std::atomic<bool>* flag) {
        return lattice::count_hyperbola_columns(bound, begin, end, flag);
      },
      stop, may_take_long(bound)));
}

py::object count_hyperbola_columns_reference(const index_arg& x, const index_arg& k_begin,
                                             const index_arg& k_end, const stop_flag* stop) {
  const uint256 bound = to_bound(x.value, "count_hyperbola_columns_reference", "x");
  const uint256 begin = to_bound(k_begin.value, "count_hyperbola_columns_reference", "k_begin");
  const uint256 end = to_bound(k_end.value, "count_hyperbola_columns_reference", "k_end");
  return to_python(stoppable(
      [&](const std::atomic<bool>* flag) {
        return lattice::count_hyperbola_columns_reference(bound, begin, end, flag);
      },
      stop, may_take_long(bound)));
}

// The argument as a Python int, checked as the counts check theirs, for the
// package's own code that plans a count before it calls one.
py::int_ checked_index(const index_arg& value, const std::string& function,
                       const std::string& name) {
  return to_python(to_bound(value.value, function, name));
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  // The signatures are written into the docstrings, in the stub's terms.
  py::options options;
  options.disable_function_signatures();
  module.doc() =
      "The library's counts, one call each; lattice_counter itself is the\n"
      "interface to use, and spreads a count over slices of columns.";
  main_thread = py::module_::import("threading")
                    .attr("main_thread")()
                    .attr("ident")
                    .cast<unsigned long>();  // NOLINT(google-runtime-int): Python's type
  py::class_<stop_flag>(module, "Stop",
                        "Stop()\n\n"
                        "A flag that stops the counts it is given (stop=...): once set, a\n"
                        "count that has it returns None within some thousands of vertices.")
      .def(py::init<>())
      .def(
          "set", [](stop_flag& flag) { flag.set.store(true); },
          "set() -> None\n\nStops the counts that have this flag, and those given it later.")
      .def(
          "is_set", [](const stop_flag& flag) { return flag.set.load(); },
          "is_set() -> bool\n\nWhether set() was called.");
  module.def("count", &count, py::arg("n"),
             "count(n: SupportsIndex) -> int\n\n"
             "The number of points (a, b) with whole numbers a >= 0, b >= 0 and\n"
             "a*a + b*b < n, in one call of the library, for 0 <= n < 2**256.");
  module.def("count_columns", &count_columns, py::arg("n"), py::arg("a_begin"), py::arg("a_end"),
             py::arg("stop") = py::none(),
             "count_columns(n: SupportsIndex, a_begin: SupportsIndex, a_end: SupportsIndex, "
             "stop: Stop | None = None) -> int | None\n\n"
             "The points of count(n) in the columns a_begin <= a < a_end, for\n"
             "0 <= n, a_begin, a_end < 2**256: none where a_begin >= a_end; None if\n"
             "stop was set before the count ended. Ctrl-C interrupts it within\n"
             "milliseconds in the main thread.");
  module.def("count_columns_reference", &count_columns_reference, py::arg("n"), py::arg("a_begin"),
             py::arg("a_end"), py::arg("stop") = py::none(),
             "count_columns_reference(n: SupportsIndex, a_begin: SupportsIndex, a_end: "
             "SupportsIndex, stop: Stop | None = None) -> int | None\n\n"
             "count_columns(n, a_begin, a_end) by the library's reference walk, plain and\n"
             "written apart from the fast one, for recounting a certificate's slices.");
  module.def("count_by_divisors", &count_by_divisors, py::arg("n"),
             "count_by_divisors(n: SupportsIndex) -> int\n\n"
             "count(n) by Gauss's divisor sum, in one call of the library, for\n"
             "0 <= n < 2**128: a count that shares nothing with count() but the answer.");
  module.def("count_divisor_terms", &count_divisor_terms, py::arg("n"), py::arg("k_begin"),
             py::arg("k_end"), py::arg("stop") = py::none(),
             "count_divisor_terms(n: SupportsIndex, k_begin: SupportsIndex, k_end: SupportsIndex, "
             "stop: Stop | None = None) -> int | None\n\n"
             "The terms k_begin <= k < k_end (1 <= k <= s) of the divisor sum of count(n),\n"
             "chi(k) (m // k) + C(m // k) with m = n - 1 and s = isqrt(m), modulo 2**128;\n"
             "None if stop was set before the sum ended. Ctrl-C interrupts it within\n"
             "milliseconds in the main thread.");
  module.def("count_lattice_points", &count_lattice_points, py::arg("n"), py::kw_only(),
             py::arg("disc"), py::arg("closed"),
             "count_lattice_points(n: SupportsIndex, *, disc: bool, closed: bool) -> int\n\n"
             "The points (a, b) with a, b >= 0 (or every (a, b) of Z^2, disc=True) and\n"
             "a*a + b*b < n (<= n, closed=True), in one call of the library's front of\n"
             "the four conventions, for 0 <= n < 2**256.");
  module.def("count_two_squares", &count_two_squares, py::arg("n"), py::arg("stop") = py::none(),
             "count_two_squares(n: SupportsIndex, stop: Stop | None = None) -> int | None\n\n"
             "r2(n), the (a, b) of Z^2 with a*a + b*b = n, from n's prime factors, for\n"
             "0 <= n < 2**128; None if stop was set before the factors were found.\n"
             "Ctrl-C interrupts it within milliseconds in the main thread.");
  module.def("count_hyperbola", &count_hyperbola, py::arg("x"),
             "count_hyperbola(x: SupportsIndex) -> int\n\n"
             "D(x), the pairs (a, b) with a, b >= 1 and a*b <= x (the sum of x // k over\n"
             "1 <= k <= x), in one call of the library, for 0 <= x < 2**256. Ctrl-C\n"
             "interrupts it within milliseconds in the main thread.");
  module.def("count_hyperbola_columns", &count_hyperbola_columns, py::arg("x"), py::arg("k_begin"),
             py::arg("k_end"), py::arg("stop") = py::none(),
             "count_hyperbola_columns(x: SupportsIndex, k_begin: SupportsIndex, k_end: "
             "SupportsIndex, stop: Stop | None = None) -> int | None\n\n"
             "The sum of x // k over k_begin <= k < k_end and 1 <= k <= isqrt(x), for\n"
             "0 <= x, k_begin, k_end < 2**256: 0 where k_begin >= k_end; None if stop\n"
             "was set before the sum ended. D(x) = 2 * count_hyperbola_columns(x, 1,\n"
             "isqrt(x) + 1) - isqrt(x)**2. Ctrl-C interrupts it within milliseconds in\n"
             "the main thread.");
  module.def("count_hyperbola_columns_reference", &count_hyperbola_columns_reference, py::arg("x"),
             py::arg("k_begin"), py::arg("k_end"), py::arg("stop") = py::none(),
             "count_hyperbola_columns_reference(x: SupportsIndex, k_begin: SupportsIndex, k_end: "
             "SupportsIndex, stop: Stop | None = None) -> int | None\n\n"
             "count_hyperbola_columns(x, k_begin, k_end) by the library's reference walk,\n"
             "plain and written apart from the fast one, for recounting a certificate's\n"
             "slices.");
  module.def("index", &checked_index, py::arg("value"), py::arg("function"), py::arg("name"),
             "index(value: SupportsIndex, function: str, name: str) -> int\n\n"
             "value as an int 0 <= value < 2**256, or the error function() raises.");
  lattice_python::add_scan(module);
  lattice_python::add_divisor_scan(module);
  module.attr("__version__") = LATTICE_COUNTER_VERSION;
}
