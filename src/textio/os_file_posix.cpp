// The operating-system services behind the streams, on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "textio/os_file.h"

namespace textio::os {
namespace {

constexpr int first_free_descriptor = 3;
// Descriptors the process may hold beyond the streams' own: inherited ones
// and those of the run-time library.
constexpr rlim_t descriptor_slack = 64;
// Each open file may stand for one level of a caller's recursion (a reader
// of nested files keeps one open per level). A level takes well under this,
// sanitizer builds included, so a process started with a small stack limit
// still reaches the end of the table before the end of its stack; the main
// thread's stack grows up to the limit in force when it grows.
constexpr rlim_t stack_per_open_file = 4096;

bool describe(int fd, file_info* info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    info->type = kind::regular;
  } else if (S_ISFIFO(st.st_mode)) {
    info->type = kind::pipe;
  } else if (S_ISCHR(st.st_mode)) {
    info->type = kind::device;
  } else {
    return false;
  }
  info->volume = static_cast<std::uint64_t>(st.st_dev);
  info->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// Keeps a missing standard descriptor from being handed to an opened file:
// it is taken by /dev/null opened read-only, so writes to it still fail.
void reserve_standard_descriptors() {
  for (int fd = 0; fd < first_free_descriptor; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)::open("/dev/null", O_RDONLY);  // takes the lowest free number
    }
  }
}

// Raises a soft limit towards `wanted`, as far as the hard limit allows; the
// system's refusal stands. Returns the limit now in force.
rlim_t raise_soft_limit(int resource, rlim_t wanted) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0) {
    return RLIM_INFINITY;  // nothing known, nothing to hold back
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
    return limit.rlim_cur;
  }
  const rlim_t current = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted
                       ? limit.rlim_max
                       : wanted;
  return ::setrlimit(resource, &limit) == 0 ? limit.rlim_cur : current;
}

int open_retrying(const char* name, int flags, mode_t mode) {
  int fd = 0;
  do {
    fd = ::open(name, flags | O_CLOEXEC, mode);
  } while (fd == -1 && errno == EINTR);
  if (fd >= 0 && fd < first_free_descriptor) {
    // Only when reserving the standard descriptors failed: move the file
    // out of their way.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free_descriptor);
    (void)::close(fd);
    fd = moved;
  }
  return fd;
}

handle open_described(const char* name, int flags, mode_t mode,
                      file_info* info) {
  const int fd = open_retrying(name, flags, mode);
  if (fd == -1) {
    return no_handle;
  }
  if (!describe(fd, info)) {
    (void)::close(fd);  // an object of an unknown kind fails the open
    return no_handle;
  }
  return fd;
}

}  // namespace

std::size_t prepare_process(std::size_t open_files) {
  reserve_standard_descriptors();
  (void)::signal(SIGPIPE, SIG_IGN);  // a gone reader makes a failed write
  const auto files = static_cast<rlim_t>(open_files);
  // Where the descriptors run short, the system's refusal of an open is an
  // ordinary failed open; a stack that runs short would end the process.
  (void)raise_soft_limit(RLIMIT_NOFILE, files + descriptor_slack);
  const rlim_t stack =
      raise_soft_limit(RLIMIT_STACK, files * stack_per_open_file);
  if (stack != RLIM_INFINITY && stack / stack_per_open_file < files) {
    return static_cast<std::size_t>(stack / stack_per_open_file);
  }
  return open_files;
}

handle open_read(const char* name, file_info* info) {
  return open_described(name, O_RDONLY, 0, info);
}

handle open_write(const char* name, int protection, file_info* info) {
  return open_described(name, O_WRONLY | O_CREAT | O_TRUNC,
                        static_cast<mode_t>(protection), info);
}

std::ptrdiff_t read(handle h, void* buf, std::size_t n) {
  ssize_t got = 0;
  do {
    got = ::read(static_cast<int>(h), buf, n);
  } while (got == -1 && errno == EINTR);
  return got;
}

std::ptrdiff_t write(handle h, const void* buf, std::size_t n) {
  ssize_t put = 0;
  do {
    put = ::write(static_cast<int>(h), buf, n);
  } while (put == -1 && errno == EINTR);
  return put;
}

bool step_back(handle h) {
  return ::lseek(static_cast<int>(h), -1, SEEK_CUR) != -1;
}

bool close(handle h) {
  return ::close(static_cast<int>(h)) == 0;
}

handle standard_output() {
  return STDOUT_FILENO;
}

}  // namespace textio::os
