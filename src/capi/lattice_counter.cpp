// The C interface (<lattice/lattice_counter.h>) on the library's counts:
// text in and out, checked before anything is counted or written.
#include <lattice/lattice_counter.h>

#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include <lattice/conventions.hpp>
#include <lattice/hyperbola.hpp>
#include <lattice/quarter_disc.hpp>

#include "count_text.hpp"
#include "wide_root.hpp"

namespace {

using lattice::boundary;
using lattice::point_count;
using lattice::region;
using lattice::uint128;
using lattice::uint256;
using lattice::capi::bound_status;

static_assert(lattice::capi::max_digits + 1 == LATTICE_COUNTER_BUFFER_SIZE);

// The caller's lattice_counter_stop holds the flag that the library's walks
// look at. Lock-free, so that a signal handler may set it; a load and a
// store of it are then plain instructions of the processor's.
using flag = std::atomic<bool>;
static_assert(flag::is_always_lock_free);
static_assert(sizeof(flag) <= sizeof(lattice_counter_stop));
static_assert(alignof(flag) <= alignof(lattice_counter_stop));

const flag* flag_of(const lattice_counter_stop* stop) noexcept {
  if (stop == nullptr) return nullptr;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the flag lives in its bytes
  return std::launder(reinterpret_cast<const flag*>(stop));
}

// A count of one kind for a bound in text, in the order of the header's
// codes: the arguments, the text, the room it could need at the least, the
// flag, then the count (none if the flag stopped it) and the room it does
// need.
template <class Count>
int count_text(const char* bound_text, std::size_t (*least_digits)(uint256), Count count, char* out,
               std::size_t out_size, const lattice_counter_stop* stop) noexcept {
  if (bound_text == nullptr || out == nullptr) return LATTICE_COUNTER_ERROR_NULL_POINTER;
  uint256 x;
  switch (lattice::capi::read_bound(std::string_view(bound_text), x)) {
    case bound_status::not_a_number:
      return LATTICE_COUNTER_ERROR_NOT_A_NUMBER;
    case bound_status::out_of_range:
      return LATTICE_COUNTER_ERROR_OUT_OF_RANGE;
    case bound_status::ok:
      break;
  }
  if (out_size < least_digits(x) + 1) return LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL;
  const flag* stopping = flag_of(stop);
  if (stopping != nullptr && stopping->load()) return LATTICE_COUNTER_STOPPED;
  const std::optional<point_count> counted = count(x, stopping);
  if (!counted) return LATTICE_COUNTER_STOPPED;
  char digits[lattice::capi::max_digits];
  const std::size_t length = lattice::capi::write_digits(*counted, digits);
  if (out_size < length + 1) return LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL;
  std::memcpy(out, digits + (lattice::capi::max_digits - length), length);
  out[length] = '\0';
  return LATTICE_COUNTER_OK;
}

int count_circle(const char* bound_text, region which, boundary bound, char* out,
                 std::size_t out_size, const lattice_counter_stop* stop) noexcept {
  return count_text(
      bound_text, lattice::capi::least_digits,
      [which, bound](uint256 x, const flag* stopping) {
        return lattice::count_lattice_points(x, which, bound, stopping);
      },
      out, out_size, stop);
}

// D(x) = 2 S(x, 1, s + 1) - s^2, from the columns' sum where a flag may
// stop it.
std::optional<point_count> hyperbola(uint256 x, const flag* stopping) noexcept {
  if (stopping == nullptr) return lattice::count_hyperbola(x);
  const uint256 s = lattice::detail::floor_sqrt(x);
  const std::optional<point_count> half = lattice::count_hyperbola_columns(x, 1, s + 1, stopping);
  if (!half) return std::nullopt;
  const uint256 twice = half->low << 1U;
  const unsigned twice_high = 2 * half->high + static_cast<unsigned>((half->low >> 255U).low());
  const uint256 square = s * s;
  return point_count{twice - square, twice_high - (twice < square ? 1U : 0U)};
}

int count_hyperbola(const char* x, char* out, std::size_t out_size,
                    const lattice_counter_stop* stop) noexcept {
  return count_text(x, lattice::capi::least_digits_hyperbola, hyperbola, out, out_size, stop);
}

void split(uint128 v, std::uint64_t* high, std::uint64_t* low) noexcept {
  *high = static_cast<std::uint64_t>(v >> 64);
  *low = static_cast<std::uint64_t>(v);
}

}  // namespace

extern "C" {

int lattice_counter_count(const char* n, char* out, size_t out_size) noexcept {
  return count_circle(n, region::quarter, boundary::strict, out, out_size, nullptr);
}

int lattice_counter_count_disc(const char* x, int closed, char* out, size_t out_size) noexcept {
  return count_circle(x, region::disc, closed != 0 ? boundary::closed : boundary::strict, out,
                      out_size, nullptr);
}

int lattice_counter_count_hyperbola(const char* x, char* out, size_t out_size) noexcept {
  return count_hyperbola(x, out, out_size, nullptr);
}

int lattice_counter_stop_init(lattice_counter_stop* stop) noexcept {
  if (stop == nullptr) return LATTICE_COUNTER_ERROR_NULL_POINTER;
  new (stop) flag(false);
  return LATTICE_COUNTER_OK;
}

int lattice_counter_stop_set(lattice_counter_stop* stop) noexcept {
  if (stop == nullptr) return LATTICE_COUNTER_ERROR_NULL_POINTER;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the caller's own flag
  const_cast<flag*>(flag_of(stop))->store(true);
  return LATTICE_COUNTER_OK;
}

int lattice_counter_count_stoppable(const char* n, char* out, size_t out_size,
                                    const lattice_counter_stop* stop) noexcept {
  return count_circle(n, region::quarter, boundary::strict, out, out_size, stop);
}

int lattice_counter_count_disc_stoppable(const char* x, int closed, char* out, size_t out_size,
                                         const lattice_counter_stop* stop) noexcept {
  return count_circle(x, region::disc, closed != 0 ? boundary::closed : boundary::strict, out,
                      out_size, stop);
}

int lattice_counter_count_hyperbola_stoppable(const char* x, char* out, size_t out_size,
                                              const lattice_counter_stop* stop) noexcept {
  return count_hyperbola(x, out, out_size, stop);
}

int lattice_counter_count_u64(uint64_t n, uint64_t* count) noexcept {
  if (count == nullptr) return LATTICE_COUNTER_ERROR_NULL_POINTER;
  // The hull walk at every size: the row walk is faster only below about
  // 10^12, where both take a millisecond or less.
  *count = static_cast<std::uint64_t>(lattice::count_quarter_disc_points_wide(uint128{n}));
  return LATTICE_COUNTER_OK;
}

int lattice_counter_count_u128(uint64_t n_high, uint64_t n_low, uint64_t* count_high,
                               uint64_t* count_low) noexcept {
  if (count_high == nullptr || count_low == nullptr) return LATTICE_COUNTER_ERROR_NULL_POINTER;
  const uint128 q = lattice::count_quarter_disc_points_wide((uint128{n_high} << 64) | n_low);
  split(q, count_high, count_low);
  return LATTICE_COUNTER_OK;
}

int lattice_counter_count_disc_u64(uint64_t x, int closed, uint64_t* count_high,
                                   uint64_t* count_low) noexcept {
  if (count_high == nullptr || count_low == nullptr) return LATTICE_COUNTER_ERROR_NULL_POINTER;
  // Below 2^66, so the low half of the low half holds it all.
  const point_count c = lattice::count_lattice_points(
      uint256{x}, region::disc, closed != 0 ? boundary::closed : boundary::strict);
  split(c.low.low(), count_high, count_low);
  return LATTICE_COUNTER_OK;
}

const char* lattice_counter_strerror(int code) noexcept {
  switch (code) {
    case LATTICE_COUNTER_OK:
      return "success";
    case LATTICE_COUNTER_ERROR_NOT_A_NUMBER:
      return "the bound is not a decimal number";
    case LATTICE_COUNTER_ERROR_OUT_OF_RANGE:
      return "the bound is 2^256 or more";
    case LATTICE_COUNTER_ERROR_BUFFER_TOO_SMALL:
      return "the buffer is too small for the count";
    case LATTICE_COUNTER_ERROR_NULL_POINTER:
      return "a pointer argument is NULL";
    case LATTICE_COUNTER_STOPPED:
      return "the count was stopped by its flag";
    default:
      return "unknown error code";
  }
}

const char* lattice_counter_version(void) noexcept { return LATTICE_COUNTER_VERSION_STRING; }

}  // extern "C"
