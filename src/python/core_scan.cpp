// lattice_counter._core's scan of the error term: one window of n a call,
// the interpreter's lock released while it scans, each status the library
// reports either a result or a Python error (a window that fails its end
// check is an error, never a result).
//
// A window takes seconds, far longer than a slice of a count, so a call
// stops when asked rather than at its end: the scan of any but a short
// window runs on a thread of its own while the calling thread wakes every few milliseconds, takes
// the lock and lets Python run its signal handlers (in the main thread, where Python runs them) and
// asks the stop object given, if any, whether it is set. A handler that raises (KeyboardInterrupt)
// stops the scan and the exception is raised from the call; a stop that is set stops it and the
// call returns None. Any object with is_set() (a threading.Event) can stop it, so that the
// package's threads are stopped with no type of the module's own.
#include "core_scan.hpp"

#include <lattice/error_scan.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace py = pybind11;

namespace lattice_python {
namespace {

using u64 = std::uint64_t;

// How often a scan lets Python run its signal handlers and looks at its stop.
constexpr std::chrono::milliseconds scan_poll{20};

// Windows shorter than this, some milliseconds, are scanned in the calling
// thread: a thread of their own would cost them more than their time (on a
// loaded machine each wake of a thread can wait a millisecond for a core),
// and a signal waits no longer than one poll would.
constexpr u64 scanned_in_place_below = u64{1} << 20;

// What the library found wrong with a window it scanned.
class scan_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string window_range() { return "1 <= begin < end <= 2**52"; }

// An argument as a whole number of at most 64 bits: anything with
// __index__ but a bool, or TypeError; ValueError past 2**52, the scan's limit, with
// the range the call takes.
u64 to_window_end(const py::handle& value, const std::string& name) {
  if (PyIndex_Check(value.ptr()) == 0 || PyBool_Check(value.ptr()) != 0) {
    throw py::type_error("scan_window() takes integers " + window_range() + ", not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))) +
                         " as " + name);
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  if (index < py::int_(1) || index > py::int_(lattice::scan_limit)) {
    throw py::value_error("scan_window() takes " + window_range() + "; " + name + " is " +
                          std::string(py::str(index)));
  }
  return index.cast<u64>();
}

}  // namespace

bool scan_stoppably(scan_function scan, u64 begin, u64 end, const py::object& stop,
                    lattice::scan_summary& summary, lattice::scan_status& status) {
  if (end - begin < scanned_in_place_below) {
    if (!stop.is_none() && py::bool_(stop.attr("is_set")())) return false;
    const py::gil_scoped_release unlocked;
    status = scan(begin, end, summary, nullptr);
    return true;
  }
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool raised = false;
  bool asked = false;
  {
    const py::gil_scoped_release unlocked;
    std::thread scanner;
    try {
      scanner = std::thread([&] {
        const lattice::scan_status found = scan(begin, end, summary, &stopped);
        const std::lock_guard<std::mutex> held(mutex);
        status = found;
        done = true;
        ended.notify_one();
      });
    } catch (const std::system_error&) {
      // No thread to be had: scanned here, to its end, as a slice is counted.
      status = scan(begin, end, summary, nullptr);
      return true;
    }
    std::unique_lock<std::mutex> held(mutex);
    while (!ended.wait_for(held, scan_poll, [&done] { return done; })) {
      held.unlock();
      {
        const py::gil_scoped_acquire locked;
        raised = PyErr_CheckSignals() != 0;
        if (!raised && !stop.is_none()) {
          try {
            asked = py::bool_(stop.attr("is_set")());
          } catch (py::error_already_set& error) {
            error.restore();  // raised from the call, once the scan is stopped
            raised = true;
          }
        }
      }
      held.lock();
      if (raised || asked) {
        stopped.store(true);
        ended.wait(held, [&done] { return done; });
      }
    }
    held.unlock();
    scanner.join();
  }
  // The handler's exception, set while the lock was held, is still this
  // thread's.
  if (raised) throw py::error_already_set();
  return status != lattice::scan_status::stopped;
}

namespace {

py::object scan_window(const py::handle& begin_arg, const py::handle& end_arg,
                       const py::object& stop) {
  const u64 begin = to_window_end(begin_arg, "begin");
  const u64 end = to_window_end(end_arg, "end");
  const std::string window = "[" + std::to_string(begin) + ", " + std::to_string(end) + ")";
  if (begin >= end) {
    throw py::value_error("scan_window() takes " + window_range() + ", not the window " + window);
  }
  lattice::scan_summary summary;
  lattice::scan_status status = lattice::scan_status::stopped;
  if (!scan_stoppably(&lattice::scan_error_term, begin, end, stop, summary, status)) {
    return py::none();
  }
  switch (status) {
    case lattice::scan_status::ok:
      break;
    case lattice::scan_status::bad_window:
      throw py::value_error("scan_window() takes " + window_range() + ", not the window " + window);
    case lattice::scan_status::end_mismatch:
      throw scan_error("the scan of " + window + " ends at A(" + std::to_string(end - 1) +
                       ") = " + std::to_string(summary.total) + ", not at the hull count of A(" +
                       std::to_string(end - 1) + ")");
    case lattice::scan_status::undecided:
      throw scan_error("the scan of " + window +
                       " met two values of |P| too close for its fixed point to order");
    case lattice::scan_status::stopped:
      return py::none();
  }
  return summary_tuple(summary);
}

}  // namespace

py::object summary_tuple(const lattice::scan_summary& summary) {
  py::list records;
  for (const lattice::scan_point& point : summary.records) {
    records.append(py::make_tuple(point.n, point.total));
  }
  py::list decades;
  for (const lattice::scan_decade& decade : summary.decades) {
    decades.append(py::make_tuple(decade.exponent, decade.max, decade.n_at_max, decade.min,
                                  decade.n_at_min, decade.total_at_max, decade.total_at_min));
  }
  py::list histogram;
  for (const u64 bin : summary.histogram) histogram.append(bin);
  const auto four = [](const std::array<double, 4>& sums) {
    return py::make_tuple(sums[0], sums[1], sums[2], sums[3]);
  };
  py::list moments;
  for (const lattice::scan_moments& decade : summary.moments) {
    moments.append(py::make_tuple(decade.exponent, decade.count, four(decade.sum),
                                  four(decade.sum_low), four(decade.continuous_sum),
                                  four(decade.continuous_sum_low)));
  }
  py::list histograms;
  for (const std::vector<u64>& decade : summary.histograms) {
    py::list bins;
    for (const u64 bin : decade) bins.append(bin);
    histograms.append(bins);
  }
  return py::make_tuple(summary.total_before, summary.total, records, decades, summary.positive,
                        summary.sign_changes, histogram, moments, histograms);
}

void add_scan(py::module_& module) {
  py::register_exception<scan_error>(module, "ScanError", PyExc_RuntimeError);
  module.attr("scan_limit") = lattice::scan_limit;
  module.attr("scan_bins_per_unit") = lattice::scan_bins_per_unit;
  module.attr("scan_reach") = lattice::scan_reach;
  module.def(
      "scan_window", &scan_window, py::arg("begin"), py::arg("end"), py::arg("stop") = py::none(),
      "scan_window(begin: SupportsIndex, end: SupportsIndex, stop: Stoppable | None = None)\n"
      "    -> tuple[int, int, list[tuple[int, int]],\n"
      "             list[tuple[int, float, int, float, int, int, int]], int, int, list[int],\n"
      "             list[tuple[int, int, Sums, Sums, Sums, Sums]], list[list[int]]] | None\n\n"
      "The scan of P(n) = A(n) - pi n over the n of the window [begin, end),\n"
      "1 <= begin < end <= 2**52, A(n) the points of Z^2 with i*i + j*j <= n:\n"
      "(A(begin - 1), A(end - 1), records, decades, positive, sign_changes,\n"
      "histogram, moments, histograms). records are the (n, A(n)) where |P|\n"
      "passes every n of the window before it, decades (k, max, n_at_max, min,\n"
      "n_at_min, A(n_at_max), A(n_at_min)) the extremes of P(n)/n^(1/4) in each\n"
      "decade [10^k, 10^(k+1)) the window meets,\n"
      "positive the n with P(n) > 0, sign_changes the n where P's sign is not\n"
      "that of P(n - 1), histogram the n in each bin of P(n)/n^(1/4); for each\n"
      "decade, moments (k, count, sums, sums_low, continuous, continuous_low),\n"
      "each of the four a tuple of the sums of t, t^2, t^3, t^4 for\n"
      "t = P(n)/n^(1/4) (hi and lo parts, at whole n and over [n, n + 1)), and\n"
      "histograms the decade's own bins, whose sum is histogram.\n"
      "ScanError where the window fails its end check; None if stop.is_set()\n"
      "became true before the end. Ctrl-C interrupts it within milliseconds.");
}

}  // namespace lattice_python
