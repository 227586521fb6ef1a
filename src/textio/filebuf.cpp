// One open file: reads in the text format, the output buffer, the table of
// open files.
#include "textio/filebuf.h"

#include <algorithm>
#include <cstring>

#include "textio/os_replace.h"
#include "textio/process.h"
#include "textio/utf8.h"

namespace textio {
namespace {

constexpr std::size_t max_open_files = 2048;
constexpr std::size_t standard_files = 3;
constexpr char eof_byte = 0x1a;

// Standard input, output and error always hold three entries of the table.
std::size_t open_files = standard_files;

// How many files may be open at once through the streams: the whole table,
// unless the prepared process cannot hold that many nested readers.
std::size_t table_size = max_open_files;

// A run could read back what it writes from a regular file or a FIFO; a
// device (a terminal, the null device) may well be read and written at once.
bool could_be_read_back(const os::file_info& info) {
  return info.identified && info.type != os::kind::device;
}

// Drops the CR of every CR LF pair in place; returns the new length.
std::size_t join_crlf(char* p, std::size_t n) {
  char* const end = p + n;
  char* src = static_cast<char*>(std::memchr(p, '\r', n));
  if (src == nullptr) {
    return n;
  }
  char* dst = src;
  for (;;) {  // src rests on a CR
    if (src + 1 < end && src[1] == '\n') {
      ++src;
    }
    char* next = static_cast<char*>(
        std::memchr(src + 1, '\r', static_cast<std::size_t>(end - src - 1)));
    char* stop = next != nullptr ? next : end;
    std::memmove(dst, src, static_cast<std::size_t>(stop - src));
    dst += stop - src;
    src = stop;
    if (next == nullptr) {
      return static_cast<std::size_t>(dst - p);
    }
  }
}

// Describes `name` through an open of it, closed again at once.
bool described_by_open(const char* name, os::file_info* info) {
  const os::handle h = os::open_read(name, info);
  if (h == os::no_handle) {
    return false;
  }
  (void)os::close(h);  // the description is all that was wanted
  return true;
}

}  // namespace

void prepare_process() {
  static const std::size_t prepared = os::prepare_process(max_open_files);
  table_size = prepared;
}

filebuf::~filebuf() {
  if (open_) {
    (void)close();  // a destructor has no one to report to
  }
}

void filebuf::release() {
  used_ = 0;
  gpos_ = gend_ = first_nul_ = nullptr;
  held_byte_ = -1;
  input_ended_ = false;
  read_failed_ = false;
  open_ = owns_handle_ = console_ = false;
  handle_ = os::no_handle;
}

bool filebuf::table_has_room() const {
  return !open_ && open_files < table_size;
}

bool filebuf::adopt(os::handle h) {
  if (h == os::no_handle) {
    return false;
  }
  handle_ = h;
  ++open_files;
  open_ = owns_handle_ = true;
  return true;
}

bool filebuf::open_read(const char* name) {
  return table_has_room() && adopt(os::open_read(name, &info_));
}

bool filebuf::open_write(const char* name, int protection) {
  return table_has_room() && adopt(os::open_write(name, protection, &info_));
}

bool filebuf::open_new(const char* name, int protection, bool* taken) {
  *taken = false;
  return table_has_room() &&
         adopt(os::create_new(name, protection, taken, &info_));
}

// Not const: it changes the file that this buffer holds.
bool filebuf::truncate() {  // NOLINT(readability-make-member-function-const)
  return open_ && (info_.type != os::kind::regular || os::truncate(handle_));
}

void filebuf::attach(os::handle h) {
  handle_ = h;
  open_ = true;
  owns_handle_ = false;
  console_ = h != os::no_handle && os::is_console(h);
}

bool filebuf::close() {
  if (!open_) {
    return false;
  }
  bool ok = sync();
  if (owns_handle_) {
    ok = os::close(handle_) && ok;
    --open_files;
  }
  release();
  return ok;
}

std::size_t filebuf::take_held_byte() {
  if (held_byte_ < 0) {
    return 0;
  }
  buf_[0] = static_cast<char>(held_byte_);
  held_byte_ = -1;
  return 1;
}

std::size_t filebuf::cut_at_eof_byte(std::size_t n, std::size_t held,
                                     bool* cut) {
  const void* at = std::memchr(buf_, eof_byte, n);
  *cut = at != nullptr;
  if (at == nullptr) {
    return n;
  }
  n = static_cast<std::size_t>(static_cast<const char*>(at) - buf_);
  // A file or pipe ends for good at 0x1A. A terminal only drops the rest of
  // this read, and ends only when the 0x1A came first in what it delivered.
  if (info_.type != os::kind::device || n <= held) {
    input_ended_ = true;
  }
  return n;
}

// The buffer ends in a CR that the read delivered last: one more byte tells
// whether it is half of a CR LF pair.
void filebuf::resolve_trailing_cr(std::size_t n) {
  char next = 0;
  const std::ptrdiff_t got = os::read(handle_, &next, 1);
  if (got <= 0) {
    read_failed_ = got < 0;
    input_ended_ = true;
  } else if (next == '\n') {
    buf_[n - 1] = '\n';
  } else if (info_.type != os::kind::regular || !os::step_back(handle_)) {
    held_byte_ = static_cast<unsigned char>(next);
  }
}

bool filebuf::underflow() {
  if (!open_ || input_ended_) {
    return false;
  }
  // Read.
  const std::size_t held = take_held_byte();
  std::size_t n = held;
  const bool held_eof_byte = held == 1 && buf_[0] == eof_byte;
  if (n < cap_ && !held_eof_byte) {
    const std::ptrdiff_t got = os::read(handle_, buf_ + n, cap_ - n);
    if (got > 0) {
      n += static_cast<std::size_t>(got);
    } else {
      read_failed_ = got < 0;
      input_ended_ = true;
    }
  }
  // Translate.
  bool cut = false;
  n = cut_at_eof_byte(n, held, &cut);
  if (n == 0) {
    input_ended_ = true;
    return false;
  }
  n = join_crlf(buf_, n);
  if (buf_[n - 1] == '\r' && !cut && !input_ended_) {
    resolve_trailing_cr(n);
  }
  gpos_ = buf_;
  gend_ = buf_ + n;
  first_nul_ = static_cast<const char*>(std::memchr(buf_, '\0', n));
  return true;
}

bool filebuf::sync() {
  if (used_ == 0) {
    return true;
  }
  if (handle_ == os::no_handle) {
    return false;
  }
  if (console_) {
    return sync_console();
  }
  const std::ptrdiff_t taken = os::write(handle_, buf_, used_);
  if (taken <= 0) {
    return false;
  }
  const auto done = static_cast<std::size_t>(taken);
  if (done < used_) {
    std::memmove(buf_, buf_ + done, used_ - done);
    used_ -= done;
    return false;
  }
  used_ = 0;
  return true;
}

bool filebuf::sync_console() {
  std::size_t n = used_;
  if (used_ == cap_) {
    n -= utf8_cut_tail(buf_, used_);
  }
  if (!os::write_console(handle_, buf_, n, is_utf8(buf_, n))) {
    return false;
  }
  std::memmove(buf_, buf_ + n, used_ - n);
  used_ -= n;
  return true;
}

bool filebuf::append_in_parts(const char* s, std::size_t n) {
  while (n > 0) {
    if (used_ == cap_ && !sync()) {
      return false;
    }
    const std::size_t k = std::min(n, cap_ - used_);
    std::memcpy(buf_ + used_, s, k);
    used_ += k;
    s += k;
    n -= k;
  }
  return true;
}

bool filebuf::sputn(const char* s, std::size_t n) {
  if (!open_) {
    return false;
  }
  for (;;) {
    const auto* lf = static_cast<const char*>(std::memchr(s, '\n', n));
    if (lf == nullptr) {
      return append(s, n);
    }
    const auto plain = static_cast<std::size_t>(lf - s);
    if (!append(s, plain) || !append("\r\n", 2)) {
      return false;
    }
    s = lf + 1;
    n -= plain + 1;
  }
}

bool filebuf::sputc(char c) {
  if (!open_) {
    return false;
  }
  return c == '\n' ? append("\r\n", 2) : append(&c, 1);
}

// The identities first, word by word: build mode asks this of every part
// it reads, and they tell nearly every pair apart at once.
bool filebuf::same_object(const os::file_info& a, const os::file_info& b) {
  return a.index[0] == b.index[0] && a.index[1] == b.index[1] &&
         a.volume == b.volume && a.type == b.type && could_be_read_back(a) &&
         could_be_read_back(b);
}

bool filebuf::same_file(const filebuf& other) const {
  return open_ && other.open_ && same_object(info_, other.info_);
}

bool filebuf::same_file(const os::file_info& other) const {
  return open_ && same_object(info_, other);
}

bool filebuf::same_file(const char* name) const {
  if (!open_ || !could_be_read_back(info_)) {
    return false;
  }
  os::file_info named;
  if (os::identify(name, &named)) {
    return same_object(info_, named);
  }
  // The system failed to describe the name (an I/O error on the look-up):
  // an open describes it too. What does not open cannot be read back
  // either, a missing name included.
  return described_by_open(name, &named) && same_object(info_, named);
}

bool filebuf::same_pipe(const char* a, const char* b) {
  os::file_info first;
  os::file_info second;
  return os::identify(a, &first) && first.type == os::kind::pipe &&
         os::identify(b, &second) && same_object(first, second);
}

}  // namespace textio
