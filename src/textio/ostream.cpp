// Output streams: string insertion, endl, flush, and the console stream.
#include "textio/ostream.h"

#include <cstring>

namespace textio {

// Gate for every insertion: a stream that is already not good gets failbit added again, so each
// dropped write is also recorded as a failure.
bool ostream::admit() {
  if (good()) {
    return true;
  }
  setstate(failbit);
  return false;
}

ostream& ostream::operator<<(const char* s) {
  if (admit() && !buf_->sputn(s, std::strlen(s))) {
    setstate(failbit | badbit);
  }
  return *this;
}

ostream& ostream::put(char c) {
  if (admit() && !buf_->sputc(c)) {
    setstate(failbit | badbit);
  }
  return *this;
}

ostream& ostream::write_line(const char* s, std::size_t n) {
  if (admit() && !buf_->sputline(s, n)) {
    setstate(failbit | badbit);
  }
  // The flush runs even when the line was dropped, since flush() does not check good(); streams
  // set by hold_lines() skip it.
  return flush_lines_ ? flush() : *this;
}

ostream& ostream::write_bytes(const char* s, std::size_t n) {
  if (admit() && !buf_->sputraw(s, n)) {
    setstate(failbit | badbit);
  }
  return *this;
}

ostream& ostream::flush() {
  if (!buf_->sync()) {
    setstate(failbit);
  }
  return *this;
}

ostream& endl(ostream& os) {
  // put drops the LF on a stream that is not good, yet the flush below still hands over what is
  // buffered.
  os.put('\n');
  return os.flush();
}

ostream_withassign::ostream_withassign() noexcept
    : ostream_withassign(os::standard_output()) {}

ostream_withassign::ostream_withassign(os::handle h) noexcept
    : ostream(&file_) {
  file_.attach(h);
}

ostream_withassign cout;

}  // namespace textio
