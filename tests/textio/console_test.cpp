// The console stream: an ostream_withassign on a handle it does not own, when
// that handle is missing, closed or refuses bytes.
#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#endif

#include "temp_dir.h"
#include "textio/fstream.h"
#include "textio/os_file.h"
#include "textio/ostream.h"
#include "textio/process.h"

namespace {

using textio::endl;
using textio::ios;

// An output that refuses bytes fails at the first flush, not at the
// insertion before it; every later insertion is dropped. Three outputs: a
// console without handle, a console whose reader has gone (which must not
// end the prepared process), and a file on a full disk.
template <typename Stream>
void check_refusing_output(Stream& out) {
  ASSERT_EQ(out.rdstate(), ios::goodbit);
  out << "Reading file: "
      << "a.txt";
  EXPECT_EQ(out.rdstate(), ios::goodbit) << "an insertion alone writes nothing";
  out << endl;
  EXPECT_EQ(out.rdstate(), ios::failbit) << "badbit only during an insertion";
  out << "dropped" << endl;
  EXPECT_EQ(out.rdstate(), ios::failbit);
}

TEST(Console, OutputsThatRefuseBytesFailAtTheFirstFlush) {
  textio::prepare_process();
  {
    SCOPED_TRACE("console_without_handle");
    textio::ostream_withassign console(textio::os::no_handle);
    check_refusing_output(console);
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("console_reader_gone");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    textio::ostream_withassign console(ends[1]);
    check_refusing_output(console);
    ::close(ends[1]);
  }
  if (::access("/dev/full", W_OK) == 0) {
    SCOPED_TRACE("file_on_full_disk");
    textio::ofstream out("/dev/full");
    check_refusing_output(out);
    out.close();
    EXPECT_EQ(out.rdstate(), ios::failbit);
    EXPECT_FALSE(out.is_open());
  }
#endif
}

#ifndef _WIN32
// Everything the stream has taken in, without waiting for more.
std::string drain(int fd) {
  std::string got;
  char chunk[256];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return got;
    }
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(Console, PipeReceivesEachLineAtItsEndl) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  {
    textio::ostream_withassign console(ends[1]);
    console << "Reading file: "
            << "a.txt";
    EXPECT_EQ(drain(ends[0]), "");
    console << endl;
    EXPECT_EQ(drain(ends[0]), "Reading file: a.txt\r\n");
    console << "Error in #include:" << endl << "#include x" << endl;
    EXPECT_EQ(drain(ends[0]), "Error in #include:\r\n#include x\r\n");
    console << "tail";
    EXPECT_EQ(console.rdstate(), ios::goodbit);
  }
  // Going away flushed the stream but left the handle open.
  EXPECT_EQ(drain(ends[0]), "tail");
  EXPECT_EQ(::write(ends[1], "!", 1), 1);
  ::close(ends[1]);
  ::close(ends[0]);
}

// Runs `body` in a child process and returns its exit status, or -1 when it
// did not exit normally.
int run_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);  // the child must not write the parent's buffers
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::_Exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process started without standard output: the files it opens never take
// descriptor 1, so no console message lands in one of them. Both ways are
// tried: the descriptor reserved at start-up, and one lost afterwards.
TEST(Console, ClosedStandardOutputNeverReachesAFile) {
  for (const bool reserve : {true, false}) {
    SCOPED_TRACE(reserve ? "closed at start-up" : "closed later");
    temp_dir dir;
    const std::string file = dir.path("out");
    const int status = run_in_child([&] {
      ::close(STDOUT_FILENO);
      if (reserve) {
        textio::os::prepare_process(2048);  // as at the start of a process
        if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
          return 2;  // left free for the next open to take
        }
      }
      textio::ofstream out(file.c_str());
      textio::ifstream in(file.c_str());
      out << "line" << endl;
      textio::cout << "Reading file: " << file.c_str() << endl;
      const bool console_failed = textio::cout.rdstate() == ios::failbit;
      const bool files_good = out.good() && in.good();
      out.close();
      return console_failed && files_good ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_bytes(file), "line\r\n");
  }
}

// The console stream is flushed when the process ends normally.
TEST(Console, FlushedWhenTheProcessEnds) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int status = run_in_child([&] {
    ::close(ends[0]);
    if (::dup2(ends[1], STDOUT_FILENO) == -1) {
      return 2;
    }
    textio::cout << "Reading file: "
                 << "a.txt" << endl
                 << "no line end";
    std::exit(0);  // runs the destructors of static objects
  });
  ::close(ends[1]);
  std::string got;
  char chunk[256];
  ssize_t n = 0;
  while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) {
    got.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, "Reading file: a.txt\r\nno line end");
}
#endif

}  // namespace
