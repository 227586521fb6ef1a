// Replacing a file whole, keeping all but its bytes.
#pragma once

#include <string>
#include <string_view>

#include "textio/filebuf.h"
#include "textio/os_replace.h"

namespace textio {

/// A file that replaces another whole: its bytes go to a new file beside
/// the one it replaces (beside the file a symbolic link points to), which
/// only its owner may open; once the last byte is written, it takes the
/// replaced file's rights and then its name in one step. A replacement
/// that is never committed is removed, also when a signal ends the process.
///
/// Where no new file can stand in for the replaced one (a folder that takes
/// no new file, hard links, a right that cannot be given), the replacement
/// says so: with `in_place_allowed` the replaced file itself is written
/// then, by the caller's leave.
class replacement {
 public:
  /// What open() made of the name.
  enum class start {
    new_file,  // a new file beside it, to be committed
    in_place,  // the file itself, open without being emptied
    direct,    // a pipe or a device, which has no bytes to keep
    failed,    // nothing is open
  };
  /// What commit() did.
  enum class outcome {
    replaced,      // the new file has the name
    failed,        // the new file is gone; the replaced file is as it was
    left_to_copy,  // the new file is whole but cannot take the name: see
                   // copy_in_place()
  };

  /// Writes through `file`, which it opens.
  explicit replacement(filebuf* file) : file_(file) {}
  ~replacement() { discard(); }
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;

  /// Opens `file` on a new file that is to replace `name`. `every_right`:
  /// where the new file could not keep every right of the replaced one, the
  /// replaced file is opened itself (in_place), or the commit leaves the new
  /// file to copy; otherwise it keeps the rights the system lets it keep and
  /// is never written in place (failed instead).
  start open(const char* name, int protection, bool every_right);

  /// Hands `file` over to the system, gives the new file the rights and the
  /// name of the file it replaces, and closes it; in place or direct, only
  /// closes it. `file` is closed afterwards in every case.
  outcome commit();

  /// After left_to_copy: copies the new file's bytes over the replaced file
  /// in place, through `buffer`, and removes the new file. False when the
  /// copy failed; the new file is removed then too. The replaced file stays
  /// held as written in place until discard().
  bool copy_in_place(char* buffer, std::size_t size);

  /// Closes and removes a new file that is not to be committed, and lets go
  /// of a file written in place.
  void discard();

  /// True after a file written in place lost set-id bits that could not be
  /// given back, or a file capability, both of which the system drops at a
  /// write.
  bool privileges_dropped() const { return dropped_; }

  /// Has commit() and copy_in_place() make the file newer than its folder,
  /// once nothing more is made or removed there: its time then tells a
  /// build tool that it is newer than what the folder held.
  void stamp_when_done() { stamp_ = true; }

  /// The file the replacement is for, as open() found it; unidentified when
  /// there was none.
  const os::file_info& replaced() const { return replaced_; }

  /// The start of the name of every new file that replaces a file named
  /// `leaf`, before 16 hexadecimal digits; with them, a name of at most
  /// 255 bytes, and a long leaf cut between UTF-8 characters.
  static std::string new_file_prefix(std::string_view leaf);

  /// True when a new file can be made beside `name` (beside the file it
  /// links to): tried with a file that is removed at once.
  static bool folder_takes_new_files(const char* name);

 private:
  bool open_new_beside();
  bool open_in_place(int protection);
  static void remove_abandoned_copies(const std::string& folder,
                                      const std::string& prefix);
  bool give_rights(os::handle present);
  bool still_named(const os::file_info& present) const;
  outcome leave_to_copy(const os::file_info& present);
  outcome fail();
  void release_held();
  void note_privileges_dropped();
  void drop_new_file();

  filebuf* file_;
  std::string target_;        // the name a committed new file takes
  std::string temporary_;     // the new file's own name until then
  os::file_info replaced_{};  // the file it replaces, if any
  // The file written in place, held as its writer: the replaced file to
  // copy over, or the one open in place. While committing, the file that
  // has the name.
  os::handle held_ = os::no_handle;
  os::file_info held_info_{};         // the file held for a copy in place
  os::privileges before_in_place_{};  // the held file's, before a write
  bool dropped_ = false;              // a write in place cost some of them
  int protection_ = filebuf::openprot;
  bool every_right_ = true;
  bool stamp_ = false;
};

}  // namespace textio
