// File streams: ifstream reads line pieces, ofstream writes a file.
#include "textio/fstream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace textio {

// When the open fails, the stream holds no file and carries failbit alone.
ifstream::ifstream(const char* name) {
  if (!file_.open_read(name)) {
    setstate(failbit);
  }
}

ifstream& ifstream::getline(char* s, int n, char delim) {
  // A stream with any flag set, or a non-positive `n`, stores nothing but an empty string (when
  // there is room for it), consumes nothing and adds failbit.
  if (rdstate() != goodbit || n <= 0) {
    setstate(failbit);
    if (n > 0) {
      s[0] = '\0';
    }
    piece_length_ = 0;
    return *this;
  }
  // One byte is kept for the closing NUL. With n = 1, room is 0, so the loop is skipped and an
  // empty string is stored without reading or setting a flag.
  const auto room = static_cast<std::size_t>(n - 1);
  std::size_t stored = 0;
  bool may_hold_nul = false;
  while (stored < room) {
    if (file_.in_avail() == 0 && !file_.underflow()) {
      // If some characters were already stored, only eofbit is set, so a last line without a line
      // end still passes the truth test.
      setstate(stored == 0 ? eofbit | failbit : eofbit);
      break;
    }
    const char* from = file_.gptr();
    // The copy is bounded by the space left. A line longer than `room` stops here with its
    // delimiter unread, and the next call continues it.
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
  // Without ios::out, neither branch opens the file and the stream gets failbit. `ios::whole`
  // clears `every_right`.
  if ((mode & ios::replace) != 0) {
    opened = (mode & ios::out) != 0 &&
             open_replacing(name, protection, (mode & ios::whole) == 0);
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

bool ofstream::open_replacing(const char* name, int protection,
                              bool every_right) {
  // If the block cannot be allocated, the stream keeps writing through its own storage_.
  block_.reset(new (std::nothrow) char[block_size]);
  if (block_ != nullptr) {
    file_.use_storage(block_.get(), block_size);
  }
  hold_lines();
  replaces_ = true;
  // All three successful starts return true; only an in-place start marks the stream.
  switch (replacing_.open(name, protection, every_right)) {
  case replacement::start::new_file:
  case replacement::start::direct:
    return true;
  case replacement::start::in_place:
    in_place_ = true;
    return true;
  case replacement::start::failed:
    break;
  }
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
  // close() clears the flags on success, so an earlier write failure is set again after it.
  if (fail() || !replaces_) {
    const bool written = !fail();
    replacing_.discard();
    close();
    if (!written) {
      setstate(failbit);
    }
    return !fail();
  }
  switch (replacing_.commit()) {
  case replacement::outcome::replaced:
    clear();
    return true;
  // The stream still reports failure, but the new file is kept for commit_in_place().
  case replacement::outcome::left_to_copy:
    left_to_copy_ = true;
    break;
  case replacement::outcome::failed:
    break;
  }
  setstate(failbit);
  return false;
}

bool ofstream::commit_in_place() {
  // This picks the same buffer that open_replacing chose: the block if it was allocated, storage_
  // otherwise.
  char* buffer = block_ != nullptr ? block_.get() : storage_;
  const std::size_t size = block_ != nullptr ? block_size : sizeof storage_;
  // The replaced file stays held until the stream goes: its list is still
  // to be written.
  const bool copied = left_to_copy_ && replacing_.copy_in_place(buffer, size);
  left_to_copy_ = false;
  if (copied) {
    clear();
  } else {
    setstate(failbit);
  }
  return copied;
}

bool ofstream::writes_to(const filebuf& reader) const {
  return reader.same_file(file_) || (replacing_.replaced().identified &&
                                     reader.same_file(replacing_.replaced()));
}

bool ofstream::writes_to(const char* name) const {
  if (file_.same_file(name)) {
    return true;
  }
  os::file_info named;
  return replacing_.replaced().identified && os::identify(name, &named) &&
         filebuf::same_object(replacing_.replaced(), named);
}

}  // namespace textio
