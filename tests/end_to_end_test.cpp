// The built program as a user runs it: exact bytes in, exact bytes out, an
// empty standard error and exit status 0, whatever the streams are.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// What the child's descriptor 0, 1 or 2 is.
enum class stream {
  pipe,          // a pipe to or from this test
  closed,        // not open at all
  dev_null,      // /dev/null
  dev_full,      // /dev/full: every write fails with ENOSPC
  directory,     // a directory: every read fails with EISDIR
  widowed_pipe,  // a pipe whose reading end is already closed
};

// A resource limit the child sets on itself before it starts the program,
// as `ulimit` in a shell would.
using limit = std::pair<decltype(RLIMIT_AS), rlim_t>;  // glibc's resources are an enum

struct setup {
  stream in = stream::pipe;
  stream out = stream::pipe;
  stream err = stream::pipe;
  bool ignore_sigpipe = false;  // as the parent shell may have it
  int out_file = -1;            // when not -1: standard output, in place of `out`
  std::vector<limit> limits{};
};

// The sanitizers' runtime reserves terabytes of address space and needs a
// deep stack of its own, so the tightest limits only apply to a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

struct outcome {
  std::string out;
  std::string err;
  int wait_status = -1;
  long max_rss_kib = 0;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the program stopped reading: fine
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Makes `fd` in the child what `s` says; `pipe_end` is its end of a pipe.
void arrange(int fd, stream s, int pipe_end) {
  switch (s) {
    case stream::pipe:
    case stream::widowed_pipe:
      dup2(pipe_end, fd);
      break;
    case stream::closed:
      close(fd);
      break;
    case stream::dev_null:
    case stream::dev_full:
    case stream::directory: {
      const char* path = s == stream::dev_null   ? "/dev/null"
                         : s == stream::dev_full ? "/dev/full"
                                                 : "/";
      const int opened = open(path, fd == 0 || s == stream::directory ? O_RDONLY : O_WRONLY);
      dup2(opened, fd);
      close(opened);
      break;
    }
  }
}

struct pipe_pair {
  std::array<int, 2> fds{-1, -1};
  pipe_pair() { EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0); }
  pipe_pair(const pipe_pair&) = delete;
  pipe_pair& operator=(const pipe_pair&) = delete;
  pipe_pair(pipe_pair&&) = delete;
  pipe_pair& operator=(pipe_pair&&) = delete;
  ~pipe_pair() { close_read(), close_write(); }
  [[nodiscard]] int read_end() const { return fds[0]; }
  [[nodiscard]] int write_end() const { return fds[1]; }
  void close_read() {
    if (fds[0] >= 0) close(fds[0]), fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) close(fds[1]), fds[1] = -1;
  }
};

// A cross build runs the program through an emulator (the one that runs this
// test too), whose command line comes first; natively it starts by itself.
#ifndef LATTICE_COUNTER_EMULATOR
#define LATTICE_COUNTER_EMULATOR
#endif
constexpr std::array program_command{LATTICE_COUNTER_EMULATOR LATTICE_COUNTER_PATH};
// Under an emulator, the limits the kernel sets on the child (address space,
// stack) bind the emulator, not the program: checks of them skip on this.
constexpr bool started_through_emulator = program_command.size() > 1;

// Starts the program on `stdin_fd` (or the arranged stream) and the two
// output pipes; returns the child's pid.
pid_t start(const setup& s, int stdin_fd, const pipe_pair& out, const pipe_pair& err) {
  std::array<char*, program_command.size() + 1> argv{};
  for (std::size_t i = 0; i < program_command.size(); ++i) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): exec never writes to its arguments
    argv[i] = const_cast<char*>(program_command[i]);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    (void)signal(SIGPIPE, s.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    arrange(0, s.in, stdin_fd);
    if (s.out_file >= 0) {
      dup2(s.out_file, 1);
    } else {
      arrange(1, s.out, out.write_end());
    }
    arrange(2, s.err, err.write_end());
    for (const auto& [resource, value] : s.limits) {
      const rlimit lim{value, value};
      if (setrlimit(resource, &lim) != 0) _exit(126);
    }
    if (s.limits.empty()) {
      execvp(argv[0], argv.data());
    } else {
      // The environment's strings sit on the stack too, below a start that
      // the kernel places at random: with a few KiB of them a 16 KiB stack
      // was too little for the loader about once in a hundred runs. The
      // program needs none of it, and the limits are to bind its own use.
      std::array<char*, 1> no_environment{};
      execvpe(argv[0], argv.data(), no_environment.data());
    }
    _exit(127);
  }
  return pid;
}

// Collects both outputs until they close and reaps the child.
void finish(pid_t pid, pipe_pair& out, pipe_pair& err, outcome& result) {
  out.close_write();
  err.close_write();
  std::array<pollfd, 2> watch{{{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_streams = 0;
  for (const pollfd& w : watch) open_streams += w.fd >= 0 ? 1 : 0;
  while (open_streams > 0) {
    if (poll(watch.data(), watch.size(), 60'000) <= 0) break;  // a hung program fails below
    for (std::size_t i = 0; i < watch.size(); ++i) {
      if (watch[i].fd < 0 || watch[i].revents == 0) continue;
      std::array<char, 4096> chunk{};
      const ssize_t got = read(watch[i].fd, chunk.data(), chunk.size());
      if (got > 0) {
        sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
      } else {
        watch[i].fd = -1;
        --open_streams;
      }
    }
  }
  rusage usage{};
  if (open_streams > 0) kill(pid, SIGKILL);
  wait4(pid, &result.wait_status, 0, &usage);
  result.max_rss_kib = usage.ru_maxrss;
}

// Runs the program with `input` on standard input (when that is a pipe).
outcome run(std::string_view input, const setup& s = {}) {
  pipe_pair in;
  pipe_pair out;
  pipe_pair err;
  if (s.out == stream::widowed_pipe) out.close_read();
  const pid_t pid = start(s, in.read_end(), out, err);
  in.close_read();
  write_all(in.write_end(), input);
  in.close_write();
  outcome result;
  finish(pid, out, err, result);
  return result;
}

// Runs the program with standard input the descriptor `file`, as a shell's
// `< file` gives it: whatever the file's offset, and shared with the caller.
outcome run_on_file(int file) {
  pipe_pair out;
  pipe_pair err;
  const pid_t pid = start({}, file, out, err);
  outcome result;
  finish(pid, out, err, result);
  return result;
}

void expect_clean_exit(const outcome& r) {
  EXPECT_TRUE(WIFEXITED(r.wait_status)) << "wait status " << r.wait_status;
  EXPECT_EQ(WEXITSTATUS(r.wait_status), 0);
  EXPECT_EQ(r.err, "");
}

class EndToEnd : public testing::Test {
 protected:
  // Writing to a child that has stopped reading must not kill this test.
  static void SetUpTestSuite() { (void)signal(SIGPIPE, SIG_IGN); }
};

TEST_F(EndToEnd, AnswersExactly) {
  struct row {
    std::string input;
    std::string want;
  };
  const row rows[] = {
      {"10", "11"},
      {"10\n", "11"},
      {" \t\r\n\n  10\r\n", "11"},
      {"+7", "8"},
      {"+ 7", "8"},
      {"010", "11"},
      {"12abc", "13"},
      {"0", "0"},
      {"-0", "0"},
      {"18446744073709551626", "11"},  // 2^64 + 10 wraps to 10
      {"25", "22"},
      {"26", "26"},
      {"100", "86"},
      {"999", "815"},
      {"1\r0", "11"},  // the carriage return is dropped
      {"1\x1a"
       "0",
       "1"},  // Ctrl-Z ends the input
      {"10 99999", "11"},
      {"1000000000000", "785399162393"},
  };
  for (const row& r : rows) {
    const outcome got = run(r.input);
    EXPECT_EQ(got.out, r.want) << "input \"" << r.input << "\"";
    expect_clean_exit(got);
  }
}

TEST_F(EndToEnd, InputWithoutANumberCountsAsZero) {
  for (const std::string& input : {""s, " \n\t"s, "+"s, "- \n"s, "abc"s,
                                   "\x1a"
                                   "5"s,
                                   "\0"
                                   "5"s}) {
    const outcome got = run(input);
    EXPECT_EQ(got.out, "0") << "input \"" << input << "\"";
    expect_clean_exit(got);
  }
}

TEST_F(EndToEnd, UnreadableInputIsTheEndOfInput) {
  for (stream in : {stream::closed, stream::dev_null, stream::directory}) {
    const outcome got = run("", {.in = in});
    EXPECT_EQ(got.out, "0") << "stdin mode " << static_cast<int>(in);
    expect_clean_exit(got);
  }
}

TEST_F(EndToEnd, UnwritableOutputStillExitsZero) {
  const setup setups[] = {
      {.out = stream::closed},
      {.out = stream::dev_full},
      {.out = stream::widowed_pipe},
      {.out = stream::widowed_pipe, .ignore_sigpipe = true},
      {.out = stream::closed, .err = stream::closed},
  };
  for (const setup& s : setups) {
    const outcome got = run("10", s);
    expect_clean_exit(got);
  }
}

TEST_F(EndToEnd, ClosedStandardErrorChangesNothing) {
  const outcome got = run("10", {.err = stream::closed});
  EXPECT_EQ(got.out, "11");
  expect_clean_exit(got);

  const outcome none =
      run("", {.in = stream::closed, .out = stream::closed, .err = stream::closed});
  expect_clean_exit(none);
}

// Wherever a plain filter such as cat runs, the program runs too and
// answers: a small stack, a small address space.
TEST_F(EndToEnd, AnswersUnderTightLimits) {
  constexpr rlim_t kib = 1024;
  struct row {
    const char* what;
    limit lim;
    bool under_sanitizers;  // whether the check means anything there
    bool under_emulator;
  };
  const row rows[] = {
      {"64 KiB of stack", {RLIMIT_STACK, 64 * kib}, true, false},
      {"16 KiB of stack", {RLIMIT_STACK, 16 * kib}, false, false},
      {"4 MiB of address space", {RLIMIT_AS, 4096 * kib}, false, false},
      {"no file may grow", {RLIMIT_FSIZE, 0}, true, true},  // the output is a pipe: not limited
  };
  for (const row& r : rows) {
    if ((sanitized && !r.under_sanitizers) || (started_through_emulator && !r.under_emulator)) {
      continue;
    }
    const outcome got = run("10", {.limits = {r.lim}});
    EXPECT_EQ(got.out, "11") << r.what;
    expect_clean_exit(got);
  }
}

TEST_F(EndToEnd, OutputOverTheFileSizeLimitIsLostSilently) {
  // As on a full disk: no signal ends the program, the exit status stays 0.
  const int file = memfd_create("output", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  const outcome got = run("10", {.out_file = file, .limits = {{RLIMIT_FSIZE, 0}}});
  expect_clean_exit(got);
  EXPECT_EQ(lseek(file, 0, SEEK_END), 0);
  close(file);
}

TEST_F(EndToEnd, ReadsJustBelowTheLargestFileOffset) {
  // There the kernel refuses any read that could reach past the largest
  // offset, whatever the file holds: a full-sized read fails with EINVAL.
  const int file = memfd_create("input", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  const off_t last = std::numeric_limits<off_t>::max();
  const off_t at = last - 10;
  if (pwrite(file, "10", 2, at) != 2) {
    close(file);
    GTEST_SKIP() << "this file system holds no file that large";
  }
  ASSERT_EQ(lseek(file, at, SEEK_SET), at);
  const outcome got = run_on_file(file);
  EXPECT_EQ(got.out, "11");
  expect_clean_exit(got);
  close(file);
}

TEST_F(EndToEnd, ReadsADirectInput) {
  // Direct I/O refuses a buffer off the device's block alignment. Whether a
  // buffer is aligned must not be left to where the loader put it: the same
  // input gives the same answer on every run.
  std::string path = testing::TempDir() + "lattice_direct_XXXXXX";
  const int made = mkstemp(path.data());
  ASSERT_GE(made, 0);
  write_all(made, "10");
  close(made);
  const int file = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  unlink(path.c_str());
  if (file < 0) GTEST_SKIP() << "this file system refuses direct I/O";
  for (int attempt = 0; attempt < 8; ++attempt) {
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    const outcome got = run_on_file(file);
    EXPECT_EQ(got.out, "11") << "run " << attempt;
    expect_clean_exit(got);
  }
  close(file);
}

// The answer must come while the input is still open: a program that waits
// for the end of its input never answers here, and the poll gives up.
bool answered_while_open(int input_writer, pipe_pair& out, std::string& answer) {
  write_all(input_writer, "10\n");
  out.close_write();
  pollfd watch{out.read_end(), POLLIN, 0};
  while (poll(&watch, 1, 10'000) > 0) {
    std::array<char, 64> chunk{};
    const ssize_t got = read(out.read_end(), chunk.data(), chunk.size());
    if (got <= 0) return true;  // the program has ended with its answer written
    answer.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return false;
}

TEST_F(EndToEnd, AnswersAPipeThatStaysOpen) {
  pipe_pair in;
  pipe_pair out;
  pipe_pair err;
  const pid_t pid = start({}, in.read_end(), out, err);
  in.close_read();
  std::string answer;
  EXPECT_TRUE(answered_while_open(in.write_end(), out, answer));
  EXPECT_EQ(answer, "11");
  outcome rest;
  finish(pid, out, err, rest);
  expect_clean_exit(rest);
}

TEST_F(EndToEnd, WaitsOnANonBlockingInput) {
  // Started with a non-blocking pipe that is still empty, the program must
  // wait for the number instead of taking "no data yet" for the end.
  pipe_pair in;
  pipe_pair out;
  pipe_pair err;
  ASSERT_EQ(fcntl(in.read_end(), F_SETFL, O_NONBLOCK), 0);
  const pid_t pid = start({}, in.read_end(), out, err);
  in.close_read();
  usleep(200'000);  // let the program reach its first read on the empty pipe
  write_all(in.write_end(), "10");
  in.close_write();
  outcome got;
  finish(pid, out, err, got);
  EXPECT_EQ(got.out, "11");
  expect_clean_exit(got);
}

TEST_F(EndToEnd, AnswersATerminalLineAtOnce) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  pipe_pair out;
  pipe_pair err;
  const pid_t pid = start({}, terminal, out, err);
  close(terminal);
  std::string answer;
  EXPECT_TRUE(answered_while_open(master, out, answer));  // "10" and Enter
  EXPECT_EQ(answer, "11");
  close(master);
  outcome rest;
  finish(pid, out, err, rest);
  expect_clean_exit(rest);
}

TEST_F(EndToEnd, GivesBackWhatFollowsTheNumberOnASeekableInput) {
  // Whoever shares the descriptor reads on from the byte that ended the number.
  const int file = memfd_create("input", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  write_all(file, "  25 rest");
  lseek(file, 0, SEEK_SET);
  const outcome got = run_on_file(file);
  EXPECT_EQ(got.out, "22");
  expect_clean_exit(got);
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), 4);
  close(file);
}

// A gigabyte streams through in constant memory.
TEST_F(EndToEnd, SlowGigabyteInputsInFlatMemory) {
  const std::size_t gigabyte = std::size_t{1} << 30;
  const long baseline_kib = run("10").max_rss_kib;
  for (char filler : {' ', '0'}) {
    pipe_pair in;
    pipe_pair out;
    pipe_pair err;
    const pid_t pid = start({}, in.read_end(), out, err);
    in.close_read();
    const std::string block(std::size_t{1} << 20, filler);
    for (std::size_t sent = 0; sent < gigabyte; sent += block.size()) {
      write_all(in.write_end(), block);
    }
    write_all(in.write_end(), "10\n");
    in.close_write();
    outcome got;
    finish(pid, out, err, got);
    EXPECT_EQ(got.out, "11") << "filler '" << filler << "'";
    expect_clean_exit(got);
    EXPECT_LT(got.max_rss_kib, baseline_kib + 8L * 1024) << "filler '" << filler << "'";
  }
}

}  // namespace
