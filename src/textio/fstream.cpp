// File streams: ifstream reads line pieces, ofstream writes a file.
#include "textio/fstream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace textio {

ifstream::ifstream(const char* name) {
  if (!file_.open_read(name)) {
    setstate(failbit);
  }
}

ifstream& ifstream::getline(char* s, int n, char delim) {
  if (rdstate() != goodbit || n <= 0) {
    setstate(failbit);
    if (n > 0) {
      s[0] = '\0';
    }
    piece_length_ = 0;
    return *this;
  }
  const auto room = static_cast<std::size_t>(n - 1);
  std::size_t stored = 0;
  bool may_hold_nul = false;
  while (stored < room) {
    if (file_.in_avail() == 0 && !file_.underflow()) {
      setstate(stored == 0 ? eofbit | failbit : eofbit);
      break;
    }
    const char* from = file_.gptr();
    const std::size_t span = std::min(file_.in_avail(), room - stored);
    const auto* end = static_cast<const char*>(std::memchr(from, delim, span));
    const std::size_t len =
        end != nullptr ? static_cast<std::size_t>(end - from) : span;
    std::memcpy(s + stored, from, len);
    stored += len;
    may_hold_nul = may_hold_nul || file_.nul_before(from + len);
    if (end != nullptr) {
      file_.gbump(len + 1);  // the delimiter is consumed, not stored
      break;
    }
    file_.gbump(len);
  }
  s[stored] = '\0';
  piece_length_ = may_hold_nul ? std::strlen(s) : stored;
  return *this;
}

void ifstream::close() {
  if (file_.close()) {
    clear();
  } else {
    setstate(failbit);
  }
}

ofstream::ofstream(const char* name, unsigned mode, int protection)
    : ostream(&file_) {
  bool opened = false;
  if ((mode & ios::replace) != 0) {
    opened = (mode & ios::out) != 0 && open_replacing(name, protection);
  } else {
    opened = (mode & ios::out) != 0 && file_.open_write(name, protection);
    if (opened && (mode & ios::keep) == 0) {
      truncate();
    }
  }
  if (!opened) {
    setstate(failbit);
  }
}

ofstream::~ofstream() {
  discard();
}

bool ofstream::open_replacing(const char* name, int protection) {
  target_ = os::write_target(name);
  os::file_info existing;
  if (os::identify(target_.c_str(), &existing)) {
    if (existing.type != os::kind::regular) {
      target_.clear();
      return file_.open_write(name, protection);
    }
    // The file keeps its bytes, but a run that could not write it in place
    // must not replace it either.
    const os::handle probe =
        os::open_existing_write(target_.c_str(), &existing);
    if (probe == os::no_handle) {
      return false;
    }
    (void)os::close(probe);
    replaced_ = existing;
  } else if (os::exists(target_.c_str())) {
    return false;  // a folder, or an object no file can replace
  }
  block_.reset(new (std::nothrow) char[block_size]);
  if (block_ != nullptr) {
    file_.use_storage(block_.get(), block_size);
  }
  hold_lines();
  return open_new_beside(protection);
}

// A name of its own in the target's folder, so that the renaming stays on
// one file system: hidden, and telling whose file it is. The suffix only
// has to differ between runs that may overlap; the open refuses a taken
// name, and another suffix is tried.
bool ofstream::open_new_beside(int protection) {
  constexpr std::uint64_t multiplier = 6364136223846793005U;  // Knuth's MMIX
  constexpr std::uint64_t increment = 1442695040888963407U;
  constexpr int attempts = 64;
  constexpr std::size_t hex_digits = 16;
  const std::size_t folder = os::folder_length(target_.c_str());
  std::uint64_t seed =
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<std::uintptr_t>(this);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    seed = seed * multiplier + increment;
    std::array<char, hex_digits + 1> suffix{};
    (void)std::snprintf(suffix.data(), suffix.size(), "%016llx",
                        static_cast<unsigned long long>(seed));
    temporary_ = target_.substr(0, folder) + "." + target_.substr(folder) +
                 ".incmerge-" + suffix.data();
    bool taken = false;
    if (file_.open_new(temporary_.c_str(), protection, &taken)) {
      os::remove_on_signal(temporary_.c_str());
      return true;
    }
    if (!taken) {
      break;
    }
  }
  temporary_.clear();
  return false;
}

void ofstream::truncate() {
  if (!file_.truncate()) {
    setstate(failbit);
  }
}

void ofstream::close() {
  if (file_.close()) {
    clear();
  } else {
    setstate(failbit);
  }
}

bool ofstream::commit() {
  const bool written = !fail();
  close();
  if (!written || fail()) {
    setstate(failbit);
    discard();
    return false;
  }
  if (temporary_.empty()) {
    return true;
  }
  if (!os::rename_replacing(temporary_.c_str(), target_.c_str())) {
    setstate(failbit);
    discard();
    return false;
  }
  os::keep_on_signal(temporary_.c_str());
  temporary_.clear();
  return true;
}

void ofstream::discard() {
  if (temporary_.empty()) {
    return;
  }
  if (file_.is_open()) {
    (void)file_.close();
  }
  (void)os::remove(temporary_.c_str());
  os::keep_on_signal(temporary_.c_str());
  temporary_.clear();
}

bool ofstream::writes_to(const filebuf& reader) const {
  return reader.same_file(file_) ||
         (replaced_.identified && reader.same_file(replaced_));
}

bool ofstream::writes_to(const char* name) const {
  if (file_.same_file(name)) {
    return true;
  }
  os::file_info named;
  return replaced_.identified && os::identify(name, &named) &&
         filebuf::same_object(replaced_, named);
}

}  // namespace textio
