// File streams: ifstream reads line pieces, ofstream writes a file.
#pragma once

#include "textio/filebuf.h"
#include "textio/ios.h"
#include "textio/ostream.h"

namespace textio {

/// Reads one existing file in the text format. After a failed open the
/// stream holds no file and has failbit alone.
class ifstream : public ios {
 public:
  explicit ifstream(const char* name);
  ifstream(const ifstream&) = delete;
  ifstream& operator=(const ifstream&) = delete;

  /// Stores the next line piece in `s`: at most `n - 1` characters of one
  /// line, without its line end, then a NUL. Meeting the end of the input
  /// sets eofbit, and failbit too when nothing was stored. On a stream with
  /// any flag set, stores an empty string, consumes nothing and adds failbit.
  ifstream& getline(char* s, int n, char delim = '\n');
  /// The length of the string that the last getline stored, as strlen
  /// would count it: its characters before the first NUL.
  std::size_t piece_length() const { return piece_length_; }

  /// Releases the file. Clears every flag when that succeeds; adds failbit
  /// otherwise, also when no file was open.
  void close();

  bool is_open() const { return file_.is_open(); }
  const filebuf* rdbuf() const { return &file_; }

 private:
  char storage_[filebuf::read_size] = {};
  filebuf file_{storage_, sizeof storage_};
  std::size_t piece_length_ = 0;
};

/// Writes one file, created when missing and emptied before it is written.
class ofstream : public ostream {
 public:
  /// Opens `name` for writing, creating it when missing. With `ios::out`
  /// alone an existing file is emptied at once; with `ios::out | ios::keep`
  /// it keeps its bytes until truncate(). On failure the stream has failbit;
  /// when the open itself failed it holds no file.
  explicit ofstream(const char* name, unsigned mode = ios::out,
                    int protection = filebuf::openprot);
  ~ofstream() = default;

  /// Empties the file, where it is a regular file. Adds failbit when the
  /// system refuses.
  void truncate();

  /// Hands over what is buffered and releases the file, also when that
  /// hand-over failed. Clears every flag when both succeeded; adds failbit
  /// otherwise, and the bytes not taken are lost.
  void close();

  bool is_open() const { return file_.is_open(); }

 private:
  char storage_[filebuf::write_size] = {};
  filebuf file_{storage_, sizeof storage_};
};

}  // namespace textio
