// Output streams: string insertion, endl, flush, and the console stream.
#pragma once

#include "textio/filebuf.h"
#include "textio/ios.h"
#include "textio/os_file.h"

namespace textio {

/// Writes NUL-terminated strings through a filebuf. A stream that is not
/// good takes nothing more: every later insertion is dropped.
class ostream : public ios {
 public:
  ostream(const ostream&) = delete;
  ostream& operator=(const ostream&) = delete;

  /// Appends the bytes of `s` up to its first NUL. On a stream that is not
  /// good adds failbit and drops `s`; when a full buffer cannot be handed
  /// over, drops the rest and adds failbit and badbit.
  ostream& operator<<(const char* s);
  /// Inserts one character by the same rules.
  ostream& put(char c);
  /// Does what `*this << s << endl` does when `s` holds `n` characters and
  /// no LF, as every line piece read by getline does, in one pass over them;
  /// on a stream that holds its lines back (hold_lines()), without the
  /// flush.
  ostream& write_line(const char* s, std::size_t n);
  /// Appends `n` bytes as they are, each LF as LF alone: for files in the
  /// format of other tools. Dropped, as an insertion is, when not good.
  ostream& write_bytes(const char* s, std::size_t n);
  ostream& operator<<(ostream& (*manipulator)(ostream&)) {
    return manipulator(*this);
  }

  /// Hands the buffered bytes to the system; adds failbit unless all were
  /// taken. Tried also on a failed stream, so bytes held back by an earlier
  /// failure get another chance.
  ostream& flush();

  filebuf* rdbuf() const { return buf_; }

 protected:
  /// Lines then reach the system when the buffer is full, by flush() or at
  /// the close: for a file that nobody reads while it is written.
  void hold_lines() { flush_lines_ = false; }

  explicit ostream(filebuf* buf) : buf_(buf) {}
  ~ostream() = default;

 private:
  // A stream that is not good takes nothing more: adds failbit, false.
  bool admit();

  filebuf* buf_;
  bool flush_lines_ = true;
};

/// Inserts one LF (dropped when the stream is not good), then flushes.
ostream& endl(ostream& os);

/// An output stream on a handle it does not own: standard output, unless
/// another handle is given. Constructing one cannot throw: the console is
/// constructed before main, where nothing could catch.
class ostream_withassign : public ostream {
 public:
  ostream_withassign() noexcept;
  explicit ostream_withassign(os::handle h) noexcept;
  ~ostream_withassign() = default;

 private:
  char storage_[filebuf::write_size] = {};
  filebuf file_{storage_, sizeof storage_};
};

/// The console: standard output, flushed by endl and when the process ends.
extern ostream_withassign cout;

}  // namespace textio
