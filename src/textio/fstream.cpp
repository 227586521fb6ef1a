// File streams: ifstream reads line pieces, ofstream writes a file.
#include "textio/fstream.h"

#include <algorithm>
#include <cstring>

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
  if ((mode & ios::out) == 0 || !file_.open_write(name, protection)) {
    setstate(failbit);
  } else if ((mode & ios::keep) == 0) {
    truncate();
  }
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

}  // namespace textio
