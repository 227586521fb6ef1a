// State flags and open modes shared by every stream.
#pragma once

namespace textio {

/// The state of a stream. Flags only accumulate: a stream reports a failure
/// by setting bits, and only a successful close() clears them again.
class ios {
 public:
  enum iostate : unsigned { goodbit = 0, eofbit = 1, failbit = 2, badbit = 4 };
  /// `out` alone empties an existing file when it opens it; `out | keep`
  /// leaves that to the writer, who may want to look at the file first;
  /// `out | replace` writes a new file that takes the name only when the
  /// writer commits it, and `out | replace | whole` never writes the file
  /// in place instead.
  enum openmode : unsigned {
    in = 1,
    out = 2,
    keep = 0x100,
    replace = 0x200,
    whole = 0x400
  };

  bool good() const { return state_ == goodbit; }
  bool eof() const { return (state_ & eofbit) != 0; }
  /// The failure test: an open, a read or a write failed.
  bool fail() const { return (state_ & (failbit | badbit)) != 0; }
  bool bad() const { return (state_ & badbit) != 0; }
  unsigned rdstate() const { return state_; }

  /// The truth test: true while neither failbit nor badbit is set, so a read
  /// that delivered a last piece and met the end of the input still passes.
  explicit operator bool() const { return !fail(); }
  bool operator!() const { return fail(); }

  void setstate(unsigned bits) { state_ |= bits; }

 protected:
  void clear() { state_ = goodbit; }

 private:
  unsigned state_ = goodbit;
};

}  // namespace textio
