// What the streams change about the process they run in, on POSIX systems:
// the standard descriptors, the signals of a refused write, the limits on
// open files and on the stack, the room left in the address space, and the
// current folder.
//
// Linux tells some of it directly (/proc, the auxiliary vector). Elsewhere,
// and on Linux too where INCMERGE_PORTABLE_POSIX is set, the same is found
// through POSIX alone; Linux also takes that way where /proc is hidden.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textio/process.h"

#if defined(__linux__) && !defined(INCMERGE_PORTABLE_POSIX)
#define INCMERGE_LINUX_PROCESS 1
#include <dirent.h>
#include <sys/auxv.h>

#include <charconv>
#else
#define INCMERGE_LINUX_PROCESS 0
#endif

// The environment of the process, which the system put on top of the stack.
extern "C" char** environ;  // NOLINT(readability-redundant-declaration)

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

// How many descriptor numbers one poll() asks about.
constexpr std::size_t descriptors_per_poll = 64;

rlim_t page_size() {
  return static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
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
    int answered = 0;
    do {
      answered = ::poll(numbers.data(), asked, 0);
    } while (answered == -1 && errno == EINTR);
    if (answered == -1) {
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

#if INCMERGE_LINUX_PROCESS
// Room for what the process's descriptor list and statm are read into.
constexpr std::size_t listing_size = 4096;

// The descriptors listed in /proc/self/fd beside the standard ones and the
// list's own; false where /proc is hidden (a container without it). The
// entries are read in place: the list is small and needs no allocation.
bool listed_descriptors(rlim_t* count) {
  const int list = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list == -1) {
    return false;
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
  const rlim_t not_counted = first_free_descriptor + 1;
  *count = names > not_counted ? names - not_counted : 0;
  return true;
}
#else
// POSIX has no list of a process's descriptors: the numbers are asked.
bool listed_descriptors(rlim_t* /*count*/) {
  return false;
}
#endif

// The descriptors open beside the standard ones: inherited from the parent
// or the run-time library's. Each takes a number that the streams' files
// cannot have, so the open-file limit must leave room for them too.
rlim_t descriptors_in_use(rlim_t room, rlim_t soft_limit) {
  rlim_t listed = 0;
  return listed_descriptors(&listed) ? listed
                                     : descriptors_in_the_way(room, soft_limit);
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

#if INCMERGE_LINUX_PROCESS
// The highest of the strings that the system put on the stack is the
// program's file name, a pointer's width below the top.
std::uintptr_t stack_top() {
  // The system hands the name's address over as a number.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr) {
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1 +
         sizeof(void*);
}
#else
// Above the environment's strings the system keeps the program's file name
// and little else (a pointer, an alignment): a full path's room more covers
// them.
constexpr std::uintptr_t above_environment = std::uintptr_t{8192};

// The environment, its list and its strings, lies at the top of the stack,
// as the process found it at start-up.
std::uintptr_t stack_top() {
  if (environ == nullptr) {
    return 0;
  }
  auto top = reinterpret_cast<std::uintptr_t>(environ);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    top = std::max(top, reinterpret_cast<std::uintptr_t>(*entry) +
                            std::strlen(*entry) + 1);
  }
  return top + above_environment;
}
#endif

// The stack that the process has used before its first level of recursion:
// the system put the environment and the arguments at its top (up to 128 KiB
// of them, whatever the stack limit), and the start-up's frames lie below
// them down to the caller's. 0 where the system does not tell where the top
// lies.
rlim_t stack_in_use() {
  const std::uintptr_t top = stack_top();
  const auto here =
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // The stack grows by whole pages.
  return top > here ? static_cast<rlim_t>(top - here) + page_size() : 0;
}

#if INCMERGE_LINUX_PROCESS
// The address space the process maps now: the first number of statm, in
// pages. False where /proc is hidden.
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
  *bytes = pages * page_size();
  return true;
}
#else
// POSIX does not tell what a process maps: the room is measured instead.
bool mapped_bytes(rlim_t* /*bytes*/) {
  return false;
}
#endif

// True when the address space still has room for `bytes` more: a mapping
// that reserves them without using them is granted, and given back.
bool address_space_takes(rlim_t bytes) {
  void* probe = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) {
    return false;
  }
  (void)::munmap(probe, static_cast<std::size_t>(bytes));
  return true;
}

// The room left below `limit`, found by halving: the largest mapping, in
// whole pages, that the system still grants.
rlim_t address_space_left(rlim_t limit) {
  const rlim_t page = page_size();
  rlim_t fits = 0;                    // pages known to fit
  rlim_t refused = limit / page + 1;  // pages known not to
  while (refused - fits > 1) {
    const rlim_t middle = fits + (refused - fits) / 2;
    (address_space_takes(middle * page) ? fits : refused) = middle;
  }
  return fits * page;
}

// How many levels of recursion, at stack_per_open_file each, the address
// space still has room for: the stack grows into it.
rlim_t levels_within_address_space() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return RLIM_INFINITY;  // nothing known, nothing to hold back
  }
  rlim_t mapped = 0;
  const rlim_t left =
      mapped_bytes(&mapped)
          ? (mapped < limit.rlim_cur ? limit.rlim_cur - mapped : 0)
          : address_space_left(limit.rlim_cur);
  return left > address_space_reserve
             ? (left - address_space_reserve) / stack_per_open_file
             : 0;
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

bool change_folder(const char* name) {
  return ::chdir(name) == 0;
}

}  // namespace textio::os
