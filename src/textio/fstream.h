// File streams: ifstream reads line pieces, ofstream writes a file.
#pragma once

#include <cstddef>
#include <memory>

#include "textio/filebuf.h"
#include "textio/ios.h"
#include "textio/ostream.h"
#include "textio/replacement.h"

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

/// Writes one file, created when missing and emptied before it is written;
/// or, with `ios::replace`, a new file that takes the name and the rights of
/// the file it replaces only once it is whole (see replacement).
class ofstream : public ostream {
 public:
  /// The buffer of a replacing stream: nobody reads the new file before it
  /// is committed, so its lines go to the system in blocks of this size.
  static constexpr std::size_t block_size = std::size_t{64} * 1024;

  /// Opens `name` for writing, creating it when missing. With `ios::out`
  /// alone an existing file is emptied at once; with `ios::out | ios::keep`
  /// it keeps its bytes until truncate(). With `ios::out | ios::replace` a
  /// new file is opened beside it (beside the file it links to, for a
  /// symbolic link) and `name` keeps its bytes until commit(); an existing
  /// file must be writable all the same, and a pipe or a device, which has
  /// no bytes to keep, is written directly. Adding `ios::whole`, the file is
  /// never written in place: the open fails where no new file can be made,
  /// and the new file keeps what rights the system lets it keep. On failure
  /// the stream has failbit; when the open itself failed it holds no file.
  explicit ofstream(const char* name, unsigned mode = ios::out,
                    int protection = filebuf::openprot);
  ofstream(const ofstream&) = delete;
  ofstream& operator=(const ofstream&) = delete;

  /// Empties the file, where it is a regular file. Adds failbit when the
  /// system refuses.
  void truncate();

  /// Hands over what is buffered and releases the file, also when that
  /// hand-over failed. Clears every flag when both succeeded; adds failbit
  /// otherwise, and the bytes not taken are lost.
  void close();

  /// Closes the stream and, with `ios::replace`, gives the new file the
  /// rights and then the name of the file it replaces. False, with failbit,
  /// when a write, the close or the renaming failed; the new file is removed
  /// then and `name` is as it was, unless must_copy_in_place() keeps it for
  /// commit_in_place().
  bool commit();

  /// With `ios::replace`: true when the stream writes `name` itself, since
  /// no new file could be made beside it or it has more names than one. The
  /// file is then open as with `ios::out | ios::keep`: the caller empties it
  /// with truncate() once ready, and commit() only closes it.
  bool writes_in_place() const { return in_place_; }

  /// True after commit() failed only because the new file, whole, could not
  /// take the place of `name`: a right of it could not be given (another
  /// user's file), or the system refused the renaming (a mount point, a
  /// sticky folder). The new file is kept for commit_in_place().
  bool must_copy_in_place() const { return left_to_copy_; }

  /// After must_copy_in_place(): copies the new file's bytes over `name` in
  /// place and removes the new file. False, with failbit, when the copy
  /// failed; the new file is removed then too.
  bool commit_in_place();

  /// With `ios::replace`: true when the file, written in place, lost set-id
  /// bits that could not be given back or a file capability.
  bool privileges_dropped() const { return replacing_.privileges_dropped(); }

  /// With `ios::replace`: has commit() and commit_in_place() leave the file
  /// newer than its folder, which the new file's coming and going changed.
  void stamp_when_done() { replacing_.stamp_when_done(); }

  /// True when `reader` holds the file that this stream writes, or the one it
  /// is to replace.
  bool writes_to(const filebuf& reader) const;
  /// The same for the file that `name` names; nothing is opened.
  bool writes_to(const char* name) const;

  bool is_open() const { return file_.is_open(); }

 private:
  bool open_replacing(const char* name, int protection, bool every_right);

  // Before file_, so that a block in use outlives the flush of file_'s own
  // close when the stream is destroyed still open.
  std::unique_ptr<char[]> block_;
  char storage_[filebuf::write_size] = {};
  filebuf file_{storage_, sizeof storage_};
  // After file_: destroyed first, it closes and removes a new file that was
  // never committed.
  replacement replacing_{&file_};
  bool replaces_ = false;
  bool in_place_ = false;
  bool left_to_copy_ = false;
};

}  // namespace textio
