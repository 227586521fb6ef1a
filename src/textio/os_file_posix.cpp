// The operating-system services behind the streams, on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/os_file.h"

namespace textio::os {
namespace {

constexpr int first_free_descriptor = 3;
// Descriptors the process may hold beyond the streams' own and those it
// found open: the run-time library's, and any that could not be counted.
constexpr rlim_t descriptor_slack = 64;
// Each open file may stand for one level of a caller's recursion (a reader
// of nested files keeps one open per level). A level takes well under this,
// sanitizer builds included, so a process started with a small stack limit
// still reaches the end of the table before the end of its stack; the main
// thread's stack grows up to the limit in force when it grows.
constexpr rlim_t stack_per_open_file = 4096;
// Address space that a run may map beyond its stack: what the system adds
// for a signal or a page of the C library touched late.
constexpr rlim_t address_space_reserve = rlim_t{64} * 1024;

// How many descriptor numbers one poll() asks about, where /proc cannot
// list them.
constexpr std::size_t descriptors_per_poll = 64;

// Room for what the process's descriptor list and statm are read into.
constexpr std::size_t listing_size = 4096;

bool describe(const struct stat& st, file_info* info) {
  if (S_ISREG(st.st_mode)) {
    info->type = kind::regular;
  } else if (S_ISFIFO(st.st_mode)) {
    info->type = kind::pipe;
  } else if (S_ISCHR(st.st_mode)) {
    info->type = kind::device;
  } else {
    return false;
  }
  info->identified = true;
  info->volume = static_cast<std::uint64_t>(st.st_dev);
  info->index = {static_cast<std::uint64_t>(st.st_ino), 0};
  return true;
}

bool describe(int fd, file_info* info) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && describe(st, info);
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

// Counts the descriptors open from the first free number up, asking the
// numbers themselves, until `room` free numbers have been passed: those
// further up cannot take a number that the streams' files need. One poll()
// asks for at most `soft_limit` numbers, the most the system takes.
rlim_t descriptors_in_the_way(rlim_t room, rlim_t soft_limit) {
  std::array<struct pollfd, descriptors_per_poll> numbers{};
  const auto asked = static_cast<nfds_t>(
      std::clamp(soft_limit, rlim_t{1}, rlim_t{numbers.size()}));
  rlim_t taken = 0;
  rlim_t passed = 0;
  int next = first_free_descriptor;
  while (passed < room) {
    for (nfds_t i = 0; i < asked; ++i) {
      numbers[i] = {next++, 0, 0};
    }
    if (::poll(numbers.data(), asked, 0) == -1) {
      return taken;  // counted as far as the system let us
    }
    for (nfds_t i = 0; i < asked; ++i) {
      if ((numbers[i].revents & POLLNVAL) != 0) {
        ++passed;
      } else {
        ++taken;
      }
    }
  }
  return taken;
}

// The descriptors open beside the standard ones: inherited from the parent
// or the run-time library's. Each takes a number that the streams' files
// cannot have, so the open-file limit must leave room for them too. Counted
// in the system's list of this process's descriptors where it has one, by
// asking the numbers themselves otherwise (/proc hidden in a container).
rlim_t descriptors_in_use(rlim_t room, rlim_t soft_limit) {
  const int list = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list == -1) {
    return descriptors_in_the_way(room, soft_limit);
  }
  alignas(struct dirent64) char entries[listing_size];
  rlim_t names = 0;
  ssize_t got = 0;
  while ((got = ::getdents64(list, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen),
                  sizeof length);
      names += entries[at + offsetof(struct dirent64, d_name)] != '.' ? 1 : 0;
      at += length;
    }
  }
  (void)::close(list);
  // The list names the standard descriptors and its own.
  const rlim_t not_counted = first_free_descriptor + 1;
  return names > not_counted ? names - not_counted : 0;
}

// Makes room for `files` descriptors beside those already in use. They are
// counted only where the soft limit could be raised at all.
void raise_open_file_limit(rlim_t files) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != limit.rlim_max) {
    const rlim_t room = files + descriptor_slack;
    (void)raise_soft_limit(RLIMIT_NOFILE,
                           room + descriptors_in_use(room, limit.rlim_cur));
  }
}

// The stack that the process has used before its first level of recursion:
// the system put the environment and the arguments at its top (up to 128 KiB
// of them, whatever the stack limit), and the start-up's frames lie below
// them down to the caller's. The highest of those strings is the program's
// file name, a pointer's width below the top. 0 where the system does not
// tell where that name lies.
rlim_t stack_in_use() {
  // The system hands the name's address over as a number.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr) {
    return 0;
  }
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(name) +
                             std::strlen(name) + 1 + sizeof(void*);
  const auto here =
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // The stack grows by whole pages.
  const auto page = static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  return top > here ? static_cast<rlim_t>(top - here) + page : 0;
}

// The address space the process maps now: the first number of statm, in
// pages. False where the system does not tell.
bool mapped_bytes(rlim_t* bytes) {
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm == -1) {
    return false;
  }
  char text[listing_size];
  const ssize_t got = ::read(statm, text, sizeof text);
  (void)::close(statm);
  rlim_t pages = 0;
  if (got <= 0 || std::from_chars(text, text + got, pages).ec != std::errc{}) {
    return false;
  }
  *bytes = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  return true;
}

// How many levels of recursion, at stack_per_open_file each, the address
// space still has room for: the stack grows into it.
rlim_t levels_within_address_space() {
  struct rlimit limit {};
  rlim_t mapped = 0;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      !mapped_bytes(&mapped)) {
    return RLIM_INFINITY;  // nothing known, nothing to hold back
  }
  mapped += address_space_reserve;
  return mapped < limit.rlim_cur
             ? (limit.rlim_cur - mapped) / stack_per_open_file
             : 0;
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until `fd` takes data again or has an error to report, which the
// next write then returns. False when the wait itself failed.
bool wait_until_writable(int fd) {
  struct pollfd ready {
    fd, POLLOUT, 0
  };
  int events = 0;
  do {
    events = ::poll(&ready, 1, -1);
  } while (events == -1 && errno == EINTR);
  return events > 0;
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

// The files that a signal ending the process removes first.
std::array<std::atomic<const char*>, 2> doomed_files{};

extern "C" void remove_doomed_files(int signal_number) {
  for (std::atomic<const char*>& slot : doomed_files) {
    const char* name = slot.load();
    if (name != nullptr) {
      (void)::unlink(name);
    }
  }
  // The action is the default one again: the process ends as it would have.
  (void)::raise(signal_number);
}

// Only signals that end the process by default and that its parent did not
// tell it to ignore (a background job ignores interrupts).
bool catch_ending_signals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 ||
        old.sa_handler == SIG_IGN) {  // NOLINT: the system's macro
      continue;
    }
    struct sigaction action {};
    action.sa_handler = remove_doomed_files;
    action.sa_flags = SA_RESETHAND;
    (void)sigemptyset(&action.sa_mask);
    (void)::sigaction(signal_number, &action, nullptr);
  }
  return true;
}

// The process's current folder, asked once: a run never changes it.
bool current_folder(std::string* folder) {
  static const std::string asked = [] {
    char* cwd = ::getcwd(nullptr, 0);
    std::string path = cwd != nullptr ? cwd : "";
    std::free(cwd);  // NOLINT(cppcoreguidelines-no-malloc): getcwd's
    return path;
  }();
  *folder = asked;
  return !asked.empty();
}

// Drops the "." folders and repeated '/' of a full name that holds no "..".
std::string normal_form(const std::string& full) {
  std::string out;
  out.reserve(full.size());
  std::size_t at = 0;
  while (at < full.size()) {
    std::size_t next = full.find('/', at);
    if (next == std::string::npos) {
      next = full.size();
    }
    const std::string_view part(full.data() + at, next - at);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    at = next + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::size_t prepare_process(std::size_t open_files) {
  reserve_standard_descriptors();
  // A write that the system refuses comes back as a failed write instead of
  // ending the process: to a pipe without reader, or past the size limit.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
  const auto files = static_cast<rlim_t>(open_files);
  // Where the descriptors run short, the system's refusal of an open is an
  // ordinary failed open; a stack that runs short would end the process.
  raise_open_file_limit(files);
  const rlim_t in_use = stack_in_use();
  const rlim_t stack =
      raise_soft_limit(RLIMIT_STACK, in_use + files * stack_per_open_file);
  rlim_t levels = files;
  if (stack != RLIM_INFINITY) {
    levels = std::min(
        levels, stack > in_use ? (stack - in_use) / stack_per_open_file : 0);
  }
  levels = std::min(levels, levels_within_address_space());
  return static_cast<std::size_t>(levels);
}

handle open_read(const char* name, file_info* info) {
  return open_described(name, O_RDONLY, 0, info);
}

handle open_write(const char* name, int protection, file_info* info) {
  return open_described(name, O_WRONLY | O_CREAT,
                        static_cast<mode_t>(protection), info);
}

handle open_existing_write(const char* name, file_info* info) {
  return open_described(name, O_WRONLY, 0, info);
}

handle create_new(const char* name, int protection, bool* taken,
                  file_info* info) {
  const handle h = open_described(name, O_WRONLY | O_CREAT | O_EXCL,
                                  static_cast<mode_t>(protection), info);
  *taken = h == no_handle && errno == EEXIST;
  return h;
}

bool rename_replacing(const char* from, const char* to) {
  return ::rename(from, to) == 0;
}

bool remove(const char* name) {
  return ::unlink(name) == 0;
}

void remove_on_signal(const char* name) {
  static const bool caught = catch_ending_signals();
  (void)caught;
  for (std::atomic<const char*>& slot : doomed_files) {
    const char* free_slot = nullptr;
    if (slot.compare_exchange_strong(free_slot, name)) {
      return;
    }
  }
}

void keep_on_signal(const char* name) {
  for (std::atomic<const char*>& slot : doomed_files) {
    const char* registered = name;
    (void)slot.compare_exchange_strong(registered, nullptr);
  }
}

std::string write_target(const char* name) {
  struct stat st {};
  if (::lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) {
    return name;
  }
  char* resolved = ::realpath(name, nullptr);
  if (resolved == nullptr) {  // a link to nothing yet: replaced itself
    return name;
  }
  std::string target = resolved;
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's
  return target;
}

bool watched_path(const char* name, std::string* path) {
  std::string full;
  if (name[0] != '/') {
    if (!current_folder(&full)) {
      return false;
    }
    full += '/';
  }
  full += name;
  // The system takes ".." from wherever the folder before it really is;
  // everything up to the last ".." is resolved as the system resolves it.
  std::size_t rest = 0;
  for (std::size_t at = full.find("/.."); at != std::string::npos;
       at = full.find("/..", at + 1)) {
    const std::size_t end = at + 3;
    if (end == full.size() || full[end] == '/') {
      rest = end;
    }
  }
  std::string lexical = full.substr(rest);
  if (rest > 0) {
    char* resolved = ::realpath(full.substr(0, rest).c_str(), nullptr);
    if (resolved == nullptr) {
      return false;
    }
    lexical.insert(0, resolved);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's
  }
  *path = normal_form(lexical);
  return true;
}

bool exists(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0;
}

std::size_t folder_length(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? static_cast<std::size_t>(slash - name) + 1 : 0;
}

std::string build_tool_name(const char* name) {
  return name;
}

bool names_have_drive_letters() {
  return false;
}

bool truncate(handle h) {
  int done = 0;
  do {
    done = ::ftruncate(static_cast<int>(h), 0);
  } while (done == -1 && errno == EINTR);
  return done == 0;
}

// stat() rather than an open: opening a FIFO would wait for its writer.
bool identify(const char* name, file_info* info) {
  struct stat st {};
  return ::stat(name, &st) == 0 && describe(st, info);
}

std::ptrdiff_t read(handle h, void* buf, std::size_t n) {
  ssize_t got = 0;
  do {
    got = ::read(static_cast<int>(h), buf, n);
  } while (got == -1 && errno == EINTR);
  return got;
}

// A parent may hand over standard output non-blocking: a lagging reader
// then makes it take part of the bytes, or none, for a moment (a terminal
// takes what its buffer holds, a pipe may refuse a whole write), which is no
// failure. The rest goes over once the handle takes more.
std::ptrdiff_t write(handle h, const void* buf, std::size_t n) {
  const int fd = static_cast<int>(h);
  const auto* bytes = static_cast<const char*>(buf);
  std::size_t taken = 0;
  while (taken < n) {
    const ssize_t put = ::write(fd, bytes + taken, n - taken);
    if (put > 0) {
      taken += static_cast<std::size_t>(put);
    } else if (put == 0 || (errno != EINTR && (!would_block(errno) ||
                                               !wait_until_writable(fd)))) {
      break;  // refused: what was taken stays taken
    }
  }
  return taken > 0 || n == 0 ? static_cast<std::ptrdiff_t>(taken) : -1;
}

bool is_console(handle /*h*/) {
  return false;
}

// Never called, since no handle is a console here; a terminal takes the
// bytes as they are.
bool write_console(handle h, const char* s, std::size_t n, bool /*utf8*/) {
  return write(h, s, n) == static_cast<std::ptrdiff_t>(n);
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
