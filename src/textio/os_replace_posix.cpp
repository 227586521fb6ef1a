// Replacing a file whole, on POSIX systems: the new file, its mark, the
// rights it takes, its name, and the clean-up after a stopped writer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "textio/os_file_posix.h"
#include "textio/os_replace.h"

namespace textio::os {
namespace {

// The files that a signal ending the process removes first: the new output,
// the new list, and a short-lived file beside either.
std::array<std::atomic<const char*>, 4> doomed_files{};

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

// The catchable signals whose default action ends the process.
std::vector<int> ending_signals() {
  std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGABRT,
                           SIGFPE,  SIGBUS,  SIGSEGV, SIGSYS,  SIGTRAP,
                           SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM,
                           SIGPROF, SIGXCPU};
#ifdef SIGIO
  signals.push_back(SIGIO);
#endif
#ifdef SIGEMT
  signals.push_back(SIGEMT);  // MIPS and others: ends the process too
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) {
    signals.push_back(real_time);
  }
#endif
  return signals;
}

// Every signal that would end the process, at its default action: those its
// parent told it to ignore (nohup, a background job) go on being ignored, a
// refused write's signals (SIGPIPE, SIGXFSZ) are ignored by the process
// itself, and a handler already in place (a sanitizer's) keeps its signal.
bool catch_ending_signals() {
  struct sigaction action {};
  action.sa_handler = remove_doomed_files;
  action.sa_flags = SA_RESETHAND;
  (void)sigfillset(&action.sa_mask);  // one removal, then the default
  for (const int signal_number : ending_signals()) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 ||
        (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL) {  // NOLINT: the system's macro
      continue;
    }
    (void)::sigaction(signal_number, &action, nullptr);
  }
  return true;
}

#ifdef __linux__
// Extended attributes hold the access control list (system.posix_acl_access),
// security labels, file capabilities and users' own attributes alike; a
// list or a value is read in two calls, its size first, and read again
// should it have grown in between.
template <typename Read>
bool read_sized(Read read, std::string* out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) {
      return false;
    }
    out->resize(static_cast<std::size_t>(size));
    const ssize_t got = read(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  return false;
}

// The names of a list, each ended by a NUL. A file system without extended
// attributes has none.
std::vector<std::string> attribute_names(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.emplace_back(list, at, end - at);
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return names;
}

// A file capability grants privileges to the program the file holds: new
// content has earned none, and the system drops it at any write.
constexpr std::string_view capability_attribute = "security.capability";

bool attributes_of(int fd, std::vector<std::string>* names) {
  std::string list;
  if (!read_sized(
          [fd](char* to, std::size_t n) { return ::flistxattr(fd, to, n); },
          &list)) {
    return errno == ENOTSUP;
  }
  *names = attribute_names(list);
  return true;
}

// Each attribute of `model` that `to` lacks or holds otherwise is given;
// each that `to` has beyond them (an access list from the folder's default
// one, say) is taken away.
bool carry_attributes(int model, int to, bool every_right) {
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!attributes_of(model, &wanted) || !attributes_of(to, &present)) {
    return false;
  }
  std::erase(wanted, capability_attribute);
  bool carried = true;
  std::string value;
  std::string held;
  for (const std::string& name : wanted) {
    const char* key = name.c_str();
    const bool given =
        read_sized(
            [model, key](char* out, std::size_t n) {
              return ::fgetxattr(model, key, out, n);
            },
            &value) &&
        ((read_sized(
              [to, key](char* out, std::size_t n) {
                return ::fgetxattr(to, key, out, n);
              },
              &held) &&
          held == value) ||
         ::fsetxattr(to, key, value.data(), value.size(), 0) == 0);
    carried = given && carried;
    if (!carried && every_right) {
      return false;
    }
  }
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
      carried = ::fremovexattr(to, name.c_str()) == 0 && carried;
      if (!carried && every_right) {
        return false;
      }
    }
  }
  return carried;
}
#else
// A system without extended attributes: permission bits and owner are all
// a file has.
bool carry_attributes(int /*model*/, int /*to*/, bool /*every*/) {
  return true;
}
#endif

// The owner first: giving a file away clears its set-id bits and its file
// capabilities. Where the owner cannot be given, the group may still be.
bool carry_owner(const struct stat& old, int to, bool every_right) {
  struct stat now {};
  if (::fstat(to, &now) != 0) {
    return false;
  }
  if ((old.st_uid == now.st_uid && old.st_gid == now.st_gid) ||
      ::fchown(to, old.st_uid, old.st_gid) == 0) {
    return true;
  }
  if (!every_right && old.st_gid != now.st_gid) {
    (void)::fchown(to, static_cast<uid_t>(-1), old.st_gid);
  }
  return false;
}

// The permission bits last, after the attributes: an access list sets the
// group's bits too. The system may drop a set-group-id bit that it does not
// let this process give, so the bits are looked at again.
bool carry_mode(const struct stat& old, int to) {
  constexpr mode_t permission_bits = 07777;
  struct stat now {};
  return ::fchmod(to, old.st_mode & permission_bits) == 0 &&
         ::fstat(to, &now) == 0 &&
         (now.st_mode & permission_bits) == (old.st_mode & permission_bits);
}

}  // namespace

// Opened for reading too: a new file that cannot take the name is copied
// over the replaced one from its own handle.
handle create_new(const char* name, int protection, bool* taken,
                  file_info* info) {
  const handle h = posix::open_described(name, O_RDWR | O_CREAT | O_EXCL,
                                         static_cast<mode_t>(protection), info);
  *taken = h == no_handle && errno == EEXIST;
  return h;
}

// The lock says "being written" to remove_if_abandoned() in any process and
// goes with the process, or when the file is closed after its renaming. A
// file unlinked before the lock held is no longer the new file's name.
bool claim_new(handle h) {
  const int fd = static_cast<int>(h);
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked == -1 && errno == EINTR);
  struct stat st {};
  return locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Without following a link at the name; a device or a FIFO that is opened
// by mistake is never waited for. Read first: opening for writing tells
// watchers of the file that it was written when closed.
presence open_present(const char* name, bool for_writing, handle* h,
                      file_info* info) {
  *h = no_handle;
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const std::array<int, 2> accesses{for_writing ? O_WRONLY : O_RDONLY,
                                    O_WRONLY};
  for (const int access : accesses) {
    const int fd = posix::open_retrying(name, access | flags, 0);
    if (fd == -1) {
      if (errno == ENOENT) {
        return presence::nothing;
      }
      if (errno != EACCES && errno != EPERM) {
        return presence::other;  // a link (ELOOP), a folder, a socket
      }
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !posix::describe(fd, info)) {
      (void)::close(fd);  // not a file that a new one can replace
      return presence::other;
    }
    *h = fd;
    return presence::file;
  }
  return presence::other;
}

bool hold_as_writer(handle h) {
  int locked = 0;
  do {
    locked = ::flock(static_cast<int>(h), LOCK_EX);
  } while (locked == -1 && errno == EINTR);
  return locked == 0;
}

bool has_other_names(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && st.st_nlink > 1;
}

bool carry_rights(handle model, handle fresh, rights_policy policy) {
  const bool every_right = policy == rights_policy::every_right;
  const int from = static_cast<int>(model);
  const int to = static_cast<int>(fresh);
  struct stat old {};
  if (::fstat(from, &old) != 0) {
    return !every_right;
  }
  bool carried = carry_owner(old, to, every_right);
  if (!carried && every_right) {
    return false;
  }
  carried = carry_attributes(from, to, every_right) && carried;
  if (!carried && every_right) {
    return false;
  }
  carried = carry_mode(old, to) && carried;
  return carried || !every_right;
}

privileges privileges_of(handle h) {
  const int fd = static_cast<int>(h);
  privileges held;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    held.set_id_bits = static_cast<int>(st.st_mode & (S_ISUID | S_ISGID));
  }
#ifdef __linux__
  const std::string name(capability_attribute);
  held.capability = ::fgetxattr(fd, name.c_str(), nullptr, 0) >= 0;
#endif
  return held;
}

bool give_back_set_id_bits(handle h, int bits) {
  constexpr mode_t permission_bits = 07777;
  const int fd = static_cast<int>(h);
  const auto wanted = static_cast<mode_t>(bits);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  return (st.st_mode & wanted) == wanted ||
         (::fchmod(fd, (st.st_mode & permission_bits) | wanted) == 0 &&
          ::fstat(fd, &st) == 0 && (st.st_mode & wanted) == wanted);
}

// Renamed by its name: the open handle keeps the lock of claim_new() on the
// file itself, whatever it is called.
bool rename_new(handle /*fresh*/, const char* from, const char* to) {
  return ::rename(from, to) == 0;
}

std::vector<std::string> names_in_folder(const char* folder,
                                         std::string_view prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder[0] != '\0' ? folder : ".");
  if (dir == nullptr) {
    return names;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view leaf(entry->d_name);
    if (leaf.size() > prefix.size() &&
        leaf.substr(0, prefix.size()) == prefix) {
      names.emplace_back(leaf);
    }
  }
  (void)::closedir(dir);
  return names;
}

bool remove_if_abandoned(const char* name) {
  struct stat named {};
  if (::lstat(name, &named) != 0 || !S_ISREG(named.st_mode)) {
    return false;  // only a regular file can be a new file
  }
  int fd = posix::open_retrying(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd == -1) {
    fd = posix::open_retrying(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  }
  if (fd == -1) {
    return false;
  }
  struct stat held {};
  // Locked, the file is ours until closed; the name must still be its name,
  // not one a new writer has taken since, nor the writer's renamed file.
  const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                         ::lstat(name, &named) == 0 &&
                         named.st_dev == held.st_dev &&
                         named.st_ino == held.st_ino && ::unlink(name) == 0;
  (void)::close(fd);
  return abandoned;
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

}  // namespace textio::os
