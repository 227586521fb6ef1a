// Small helpers shared by the fuzz targets: checks that stop the fuzzer with
// a message, and whole-file reads and writes through the system.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

/// Stops the run with a message; libFuzzer then saves the input as a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s", what);
  if (!detail.empty()) {
    std::fprintf(stderr, " [");
    for (const char c : detail) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7f && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", u);
      }
    }
    std::fprintf(stderr, "]");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) {
    fail(what, detail);
  }
}

/// Writes `bytes` to `fd` in full; aborts when the system refuses.
inline void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    check(put > 0, "write to a scratch file");
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

/// Replaces the contents of the file `path` (created when missing).
inline void write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0, "create a scratch file", path);
  write_all(fd, bytes);
  ::close(fd);
}

/// Reads the whole file behind `fd` from its start.
inline std::string read_fd(int fd) {
  std::string all;
  char chunk[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    check(got >= 0, "read a scratch file");
    if (got == 0) {
      return all;
    }
    all.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

/// The contents of the file `path`; false when it cannot be opened.
inline bool read_file(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  *bytes = read_fd(fd);
  ::close(fd);
  return true;
}

/// Creates a fresh directory for one fuzz process and returns its path.
inline std::string make_scratch_dir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
      tag + "-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr, "create a scratch directory");
  return pattern;
}

}  // namespace fuzz
