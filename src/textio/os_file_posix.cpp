// The operating-system services behind the streams, on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textio/os_file.h"
#include "textio/os_file_posix.h"

namespace textio::os {
namespace {

// The standard descriptors, which an opened file never takes.
constexpr int first_free_descriptor = 3;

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

// The process's current folder, asked once: a run never changes it. Empty
// when the system cannot tell.
const std::string& current_folder() {
  static const std::string asked = [] {
    char* cwd = ::getcwd(nullptr, 0);
    std::string path = cwd != nullptr ? cwd : "";
    std::free(cwd);  // NOLINT(cppcoreguidelines-no-malloc): getcwd's
    return path;
  }();
  return asked;
}

// Drops the "." folders and repeated '/' of a full name that holds no "..",
// in place, so that a buffer used for name after name keeps its storage.
void drop_dots(std::string* full) {
  char* text = full->data();
  const std::size_t size = full->size();
  std::size_t kept = 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t next = full->find('/', at);
    if (next == std::string::npos) {
      next = size;
    }
    const std::size_t length = next - at;
    if (length > 0 && !(length == 1 && text[at] == '.')) {
      text[kept++] = '/';  // each part kept had a '/' before it: no overlap
      std::memmove(text + kept, text + at, length);
      kept += length;
    }
    at = next + 1;
  }
  full->resize(kept);
  if (kept == 0) {
    *full = "/";
  }
}

// True when a name's part that starts at `part` is empty, "." or "..".
bool is_dots_or_empty(const char* part) {
  const char* end = part[0] == '.' && part[1] == '.' ? part + 2 : part + 1;
  return *part == '/' || *part == '\0' ||
         (*part == '.' && (*end == '/' || *end == '\0'));
}

// True when the relative name `name` has no empty, "." or ".." part: then
// it is full once the current folder is put before it.
bool is_plain_relative(const char* name) {
  for (const char* part = name;; ++part) {
    if (is_dots_or_empty(part)) {
      return false;
    }
    part = std::strchr(part, '/');
    if (part == nullptr) {
      return true;
    }
  }
}

// Where the last ".." part of the full name `full` ends; 0 when it has none.
std::size_t end_of_last_climb(const std::string& full) {
  std::size_t rest = 0;
  for (std::size_t at = full.find("/.."); at != std::string::npos;
       at = full.find("/..", at + 1)) {
    const std::size_t end = at + 3;
    if (end == full.size() || full[end] == '/') {
      rest = end;
    }
  }
  return rest;
}

// The system gives up on a chain of more links than this.
constexpr int most_links = 40;

// The longest target a symbolic link holds that this layer follows.
constexpr std::size_t longest_link = 4096;

// What the symbolic link `name` holds.
bool read_link(const std::string& name, std::string* target) {
  std::array<char, longest_link> buffer{};
  const ssize_t length = ::readlink(name.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) {
    return false;
  }
  target->assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

// The part of `name` that starts at `*at`, up to the next '/'; `*at` moves
// past it.
std::string_view next_part(const std::string& name, std::size_t* at) {
  std::size_t next = name.find('/', *at);
  if (next == std::string::npos) {
    next = name.size();
  }
  const std::string_view part(name.data() + *at, next - *at);
  *at = next + 1;
  return part;
}

// Takes "." and ".." as the system does, against the folder `resolved`
// ("" for the root). False for any other part.
bool took_dots(std::string_view part, std::string* resolved) {
  if (part.empty() || part == ".") {
    return true;
  }
  if (part != "..") {
    return false;
  }
  const std::size_t up = resolved->rfind('/');
  resolved->resize(up == std::string::npos ? 0 : up);
  return true;
}

// Puts the link's `target` in place of the link that ends `resolved`: the
// parts of `pending` still to come follow it, and a relative target starts
// from the link's folder, which `resolved` holds up to `folder_end`.
void splice_link(const std::string& target, std::size_t folder_end,
                 std::string* resolved, std::string* pending, std::size_t* at) {
  resolved->resize(target.front() == '/' ? 0 : folder_end);
  std::string rest;
  if (*at < pending->size()) {
    rest.reserve(target.size() + 1 + pending->size() - *at);
    rest.append(target).append(1, '/').append(*pending, *at);
  } else {
    rest = target;
  }
  *pending = std::move(rest);
  *at = 0;
}

// Takes the full name `full` apart as the system does, part by part, through
// every symbolic link, noting in `link_folders` (where given) the folder of
// each link met.
bool resolve_through_links(std::string_view full, std::string* resolved,
                           std::vector<std::string>* link_folders) {
  std::string pending(full);
  std::string target;
  resolved->clear();  // "" stands for the root
  int links = 0;
  std::size_t at = 0;
  while (at < pending.size()) {
    const std::string_view part = next_part(pending, &at);
    if (took_dots(part, resolved)) {
      continue;
    }
    const std::size_t folder_end = resolved->size();
    *resolved += '/';
    *resolved += part;
    struct stat st {};
    if (::lstat(resolved->c_str(), &st) != 0) {
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      continue;
    }
    if (++links > most_links || !read_link(*resolved, &target)) {
      return false;
    }
    if (link_folders != nullptr) {
      link_folders->push_back(
          folder_end == 0 ? std::string("/") : resolved->substr(0, folder_end));
    }
    splice_link(target, folder_end, resolved, &pending, &at);
  }
  if (resolved->empty()) {
    *resolved = "/";
  }
  return true;
}

// The name that the chain of symbolic links starting at `name` ends in,
// also where that last name does not exist yet, followed one link at a time
// as an open follows them: a relative link is read from the folder that
// holds it.
bool follow_links(const char* name, std::string* end) {
  *end = name;
  std::string target;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(end->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return true;
    }
    if (links == most_links || !read_link(*end, &target)) {
      return false;
    }
    if (target.front() != '/') {
      target.insert(0, *end, 0, folder_length(end->c_str()));
    }
    *end = target;
  }
}

}  // namespace

namespace posix {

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
  info->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

bool describe(int fd, file_info* info) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && describe(st, info);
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

}  // namespace posix

using posix::describe;
using posix::open_described;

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

bool remove(const char* name) {
  return ::unlink(name) == 0;
}

// A chain that does not end is left to the open, which refuses it.
std::string write_target(const char* name) {
  std::string target;
  return follow_links(name, &target) ? target : name;
}

bool write_location(const char* name, std::string* full) {
  std::string end;
  if (!follow_links(name, &end)) {
    return false;
  }
  const std::size_t folder = folder_length(end.c_str());
  const std::string_view leaf = std::string_view(end).substr(folder);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    return false;  // a folder, which no write replaces
  }
  char* resolved =
      ::realpath(folder == 0 ? "." : end.substr(0, folder).c_str(), nullptr);
  if (resolved == nullptr) {
    return false;
  }
  *full = resolved;
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's
  if (full->back() != '/') {
    *full += '/';
  }
  *full += leaf;
  return true;
}

bool watched_path(const char* name, std::string* path,
                  std::vector<std::string>* link_folders) {
  if (link_folders != nullptr) {
    link_folders->clear();
  }
  path->clear();
  if (name[0] != '/') {
    if (current_folder().empty()) {
      return false;
    }
    *path += current_folder();
    *path += '/';
  }
  *path += name;
  if (name[0] != '/' && is_plain_relative(name)) {
    return true;
  }
  // The system takes ".." from wherever the folder before it really is;
  // everything up to the last ".." is resolved as the system resolves it.
  const std::size_t rest = end_of_last_climb(*path);
  if (rest > 0) {
    std::string resolved;
    if (!resolve_through_links(std::string_view(*path).substr(0, rest),
                               &resolved, link_folders)) {
      return false;
    }
    path->replace(0, rest, resolved);
  }
  drop_dots(path);
  return true;
}

bool same_full_name(const std::string& a, const std::string& b) {
  return a == b;
}

bool exists(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0;
}

bool is_folder(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_another_users(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0 && st.st_uid != ::geteuid();
}

bool is_null_device(const char* name) {
  struct stat st {};
  struct stat null {};
  return ::stat(name, &st) == 0 && S_ISCHR(st.st_mode) &&
         ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

bool is_full_name(const char* name) {
  return name[0] == '/';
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

bool rewind(handle h) {
  return ::lseek(static_cast<int>(h), 0, SEEK_SET) == 0;
}

bool touch(handle h) {
  return ::futimens(static_cast<int>(h), nullptr) == 0;
}

bool close(handle h) {
  return ::close(static_cast<int>(h)) == 0;
}

handle standard_output() {
  return STDOUT_FILENO;
}

}  // namespace textio::os
