// One open file: reads in the text format, the output buffer, the table of
// open files.
#pragma once

#include <cstddef>
#include <cstring>

#include "textio/os_file.h"

namespace textio {

/// Holds at most one file, opened for reading or for writing, with its
/// buffer. Input arrives translated from the text format (CR LF and a lone
/// LF become LF, 0x1A ends the input); output leaves with every LF written as
/// CR LF.
class filebuf {
 public:
  /// The default protection of an output file: readable by everyone,
  /// writable by its owner.
  static constexpr int openprot = 0644;
  /// The room an input buffer needs: one read of the system.
  static constexpr std::size_t read_size = 512;
  /// The room an output buffer gets: the longest line piece and its CR LF
  /// fit many times over.
  static constexpr std::size_t write_size = 1024;

  /// Works in `storage`, which the owning stream holds beside this buffer,
  /// so that a stream needs no memory beyond itself.
  filebuf(char* storage, std::size_t size) : buf_(storage), cap_(size) {}
  /// Works in `storage` from now on; only while nothing is buffered.
  void use_storage(char* storage, std::size_t size) {
    buf_ = storage;
    cap_ = size;
  }
  ~filebuf();
  filebuf(const filebuf&) = delete;
  filebuf& operator=(const filebuf&) = delete;

  /// Opens an existing object for reading. Fails when the table of open
  /// files is full or the system refuses the open.
  bool open_read(const char* name);
  /// Opens a file for writing, created when missing; an existing file keeps
  /// its bytes until truncate(). On failure no file was opened.
  bool open_write(const char* name, int protection);
  /// Creates `name` for writing only where no object has that name yet;
  /// sets `*taken` when one has.
  bool open_new(const char* name, int protection, bool* taken);
  /// Empties the file opened for writing, where it is a regular file: a
  /// pipe or a device holds nothing to drop. False when the system refuses.
  bool truncate();
  /// Writes to a handle that stays open after this buffer is gone (standard
  /// output). Writes to no_handle fail. A console receives whole characters
  /// as text (see sync()).
  void attach(os::handle h);

  bool is_open() const { return open_; }
  /// The system's handle of the open file, or no_handle.
  os::handle handle() const { return handle_; }

  /// Hands over what is still buffered, then releases the file in every
  /// case. False when that hand-over or the close failed, or nothing was
  /// open; bytes not taken are lost.
  bool close();

  /// The characters read and translated but not yet delivered.
  const char* gptr() const { return gpos_; }
  std::size_t in_avail() const {
    return static_cast<std::size_t>(gend_ - gpos_);
  }
  void gbump(std::size_t n) { gpos_ += n; }
  /// Whether a NUL may lie among the delivered characters before `end`,
  /// which points into them or just past them. False is certain; true may
  /// also come from a NUL delivered earlier, and the caller then counts.
  bool nul_before(const char* end) const {
    return first_nul_ != nullptr && first_nul_ < end;
  }
  /// Refills the input with one read of the system and its translation.
  /// False at the end of the input, which a failed read also is.
  bool underflow();
  /// True once a read of the system failed: the input ended there as at its
  /// end, but the file was not read whole.
  bool read_failed() const { return read_failed_; }

  /// Appends `n` bytes, each LF as CR LF, handing the buffer over whenever it
  /// is full. False when such a hand-over failed; the rest is then dropped.
  bool sputn(const char* s, std::size_t n);
  /// Appends `n` bytes unchanged, an LF too, handing the buffer over
  /// whenever it is full. False when such a hand-over failed.
  bool sputraw(const char* s, std::size_t n) { return open_ && append(s, n); }
  /// Appends one character as sputn does.
  bool sputc(char c);
  /// Appends `n` bytes that hold no LF and then a line end, as sputn and
  /// sputc would, but without looking for an LF to translate.
  bool sputline(const char* s, std::size_t n) {
    if (open_ && n + 2 <= cap_ - used_) {  // the common case: one copy
      std::memcpy(buf_ + used_, s, n);
      buf_[used_ + n] = '\r';
      buf_[used_ + n + 1] = '\n';
      used_ += n + 2;
      return true;
    }
    return open_ && append(s, n) && append("\r\n", 2);
  }
  /// Hands the buffer over in one write. False unless all of it was taken;
  /// whatever was not taken stays at the front of the buffer. A console is
  /// given text instead: UTF-8 where the bytes are UTF-8, the system's 8-bit
  /// code page otherwise; and where a full buffer cuts a UTF-8 character,
  /// its first bytes stay for the next hand-over.
  bool sync();

  /// True when both buffers hold the same regular file or FIFO, however
  /// each one's name was spelled.
  bool same_file(const filebuf& other) const;
  /// True when `other` describes the regular file or FIFO that this buffer
  /// holds.
  bool same_file(const os::file_info& other) const;
  /// True when `name` names the regular file or FIFO that this buffer
  /// holds, however it is spelled. Nothing is opened for reading.
  bool same_file(const char* name) const;
  /// True when `a` and `b` describe one regular file or FIFO.
  static bool same_object(const os::file_info& a, const os::file_info& b);
  /// True when `a` and `b` name one FIFO, however each is spelled. Neither
  /// is opened: opening a FIFO waits for a process at its other end.
  static bool same_pipe(const char* a, const char* b);

 private:
  bool table_has_room() const;
  bool sync_console();
  // Takes an opened handle, if any, into this buffer and the table.
  bool adopt(os::handle h);
  void release();
  // Copies bytes unchanged. Inline for the common case of a buffer with
  // room, which every insertion meets once the last line's flush succeeded.
  bool append(const char* s, std::size_t n) {
    if (n > cap_ - used_) {
      return append_in_parts(s, n);
    }
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
    return true;
  }
  bool append_in_parts(const char* s, std::size_t n);
  std::size_t take_held_byte();
  std::size_t cut_at_eof_byte(std::size_t n, std::size_t held, bool* cut);
  void resolve_trailing_cr(std::size_t n);

  os::handle handle_ = os::no_handle;
  os::file_info info_;
  bool open_ = false;
  bool owns_handle_ = false;
  bool console_ = false;
  bool input_ended_ = false;
  bool read_failed_ = false;
  int held_byte_ = -1;  // a byte read past a CR that the next refill delivers
  char* buf_;
  std::size_t cap_;
  std::size_t used_ = 0;  // output bytes waiting to be handed over
  const char* gpos_ = nullptr;
  const char* gend_ = nullptr;
  const char* first_nul_ = nullptr;  // in what the last refill delivered
};

}  // namespace textio
