// The streams on Windows: ReadFile and WriteFile on the handles behind the
// descriptors, past the C runtime, so that its text mode never touches the
// bytes. The reader applies the one text-mode rule the program has, the same
// on every host; the count goes out as bare digits, with no carriage return.
#include <io.h>
#include <windows.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bound_reader.hpp"
#include "fd_io.hpp"

namespace lattice {

namespace {

// Static, not on the stack, and aligned to a page, as on POSIX: a handle
// opened without buffering reads only into sector-aligned memory.
alignas(4096) std::array<unsigned char, std::size_t{64} * 1024> buffer;

// The handle behind a C runtime descriptor, or nullptr when there is none: a
// descriptor never opened, or a process started without that stream, which
// the runtime marks with -1 or -2 in place of a handle.
HANDLE handle_of(int fd) noexcept {
  const std::intptr_t handle = _get_osfhandle(fd);
  if (handle == 0 || handle == -1 || handle == -2) {
    return nullptr;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  return reinterpret_cast<HANDLE>(handle);  // the runtime hands handles out as integers
}

// Some reads are refused for their size alone: before Windows 8 a console
// read borrows its buffer from a 64 KiB heap shared with the console, and a
// large one fails for want of memory; a handle opened without buffering
// refuses sizes off its sector size as an invalid parameter.
bool refused_for_its_size(DWORD error) noexcept {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_NO_SYSTEM_RESOURCES ||
         error == ERROR_INVALID_PARAMETER;
}

void ignore_invalid_parameter(const wchar_t* /*expression*/, const wchar_t* /*function*/,
                              const wchar_t* /*file*/, unsigned /*line*/,
                              std::uintptr_t /*reserved*/) {}

}  // namespace

void settle_standard_streams() noexcept {
  // No dialog box for a drive that is not ready, nor for anything else: a
  // console program that nobody watches must not stop to ask.
  (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Asked for a descriptor it does not know, the C runtime calls this handler,
  // whose default may end the process with a message. Here a missing stream
  // is only a stream that cannot be read or written.
  (void)_set_invalid_parameter_handler(ignore_invalid_parameter);
  // A pipe nobody reads raises no signal on Windows: the write just fails.
}

std::optional<std::uint64_t> read_bound_from(int fd) noexcept {
  bound_reader reader;
  HANDLE handle = handle_of(fd);
  if (handle == nullptr) {
    reader.end_of_input();
    return reader.value();
  }
  // Only a file on a disk keeps a position that a step back can move.
  const bool seekable = GetFileType(handle) == FILE_TYPE_DISK;
  DWORD request = buffer.size();
  while (!reader.finished()) {
    DWORD got = 0;
    const BOOL read = ReadFile(handle, buffer.data(), request, &got, nullptr);
    if (read != FALSE && got > 0) {
      const std::size_t taken = reader.feed({buffer.data(), got});
      if (taken < got && seekable) {
        // Give back what lies past the number, for whoever shares the handle.
        LARGE_INTEGER back{};
        back.QuadPart = -static_cast<LONGLONG>(got - taken);
        (void)SetFilePointerEx(handle, back, nullptr, FILE_CURRENT);
      }
    } else if (read == FALSE && refused_for_its_size(GetLastError()) && request > 1) {
      request /= 2;
    } else {
      // Nothing read is the end: of a file, of a console line that began
      // with Ctrl-Z, or of a pipe under Wine, which reports a pipe whose
      // writer has gone so. Windows reports that as a broken pipe, an error,
      // and every error ends the input too.
      reader.end_of_input();
    }
  }
  return reader.value();
}

void write_decimal(int fd, std::uint64_t value) noexcept {
  HANDLE handle = handle_of(fd);
  if (handle == nullptr) {
    return;
  }
  std::array<char, 20> digits{};  // 2^64 - 1 has 20 digits
  const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  const char* p = digits.data();
  while (p != end) {
    DWORD put = 0;
    if (WriteFile(handle, p, static_cast<DWORD>(end - p), &put, nullptr) == FALSE || put == 0) {
      return;  // a closed pipe, a full disk: the answer is lost, silently
    }
    p += put;
  }
}

}  // namespace lattice
