// The operating-system services behind replacing a file whole: a new file
// beside it that nobody else may open, marked as being written, that takes
// the replaced file's rights and then its name. Beside os_file.h, on which
// it builds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textio/os_file.h"

namespace textio::os {

/// The protection of a new file that is not whole yet: its owner alone may
/// open it, whatever the folder would give a new file.
constexpr int private_protection = 0600;

/// Creates the file `name` for writing and reading back, sharing it as
/// open_write() does, only when no object has that name; sets `*taken` when
/// one has. With
/// private_protection nobody but this process's user may open it, also
/// where the folder hands rights to new files. Returns no_handle on failure.
handle create_new(const char* name, int protection, bool* taken,
                  file_info* info);

/// Marks a file that create_new() just made as being written until it is
/// closed, so that remove_if_abandoned() in any process leaves it alone,
/// also while it is being renamed. False when another process removed it
/// before the mark took hold: the caller then makes another.
bool claim_new(handle h);

/// True when the file `name` has more names than one (hard links), which a
/// new file put in its place would part from it.
bool has_other_names(const char* name);

/// What open_present() found under a name.
enum class presence {
  file,     // a regular file, now open
  nothing,  // no object has the name
  other,    // a symbolic link, a folder, a device, or a file that could not
            // be opened
};

/// Opens the regular file that has the name `name` at this moment, never an
/// object that a symbolic link there leads to, and describes it in `*info`:
/// for reading, or for writing where it may not be read; with `for_writing`,
/// for writing alone. Its rights are read through the handle, so a name
/// swapped for a link afterwards gives nothing of the link's target. Other
/// processes may still rename or delete the file while it is open.
presence open_present(const char* name, bool for_writing, handle* h,
                      file_info* info);

/// Waits until no other process writes the file open as `h` in place, then
/// holds it as its writer in place until `h` is closed, also when the process
/// ends: merges in place of one file run one after another, so that one that
/// stops half way never empties a file that another has finished. Readers are
/// not held up. False when the system refuses.
bool hold_as_writer(handle h);

/// How far carry_rights() goes.
enum class rights_policy {
  /// Every right or none: false as soon as one cannot be given.
  every_right,
  /// Those the system lets this process give; never false for the others.
  as_far_as_allowed,
};

/// Gives the new file `fresh` every right that the open file `model` has
/// besides its bytes, and takes from it every right that `model` lacks: its
/// permission bits, set-id bits included, its owner and group, its access
/// control list and its other extended attributes (on Windows its
/// attributes and access list). A file capability, which grants privileges
/// to what the file holds, is never carried: new content earns none, as a
/// write in place drops it too. Called once the last byte is written: a
/// write clears set-id bits. False, with `every_right`, when one of them
/// cannot be given or `model` cannot be read for them; `fresh` may then
/// have some of them already.
bool carry_rights(handle model, handle fresh, rights_policy policy);

/// What the system drops from a file at a write: its set-id bits (a write by
/// a process without the privilege to keep them clears them) and a file
/// capability (any write clears it).
struct privileges {
  int set_id_bits = 0;
  bool capability = false;
};

/// The privileges of the open file `h`; none where the system has them not.
privileges privileges_of(handle h);

/// Gives the open file `h` back the set-id bits `bits` that a write in
/// place cleared. False when it lacks one of them afterwards: the system
/// lets only the owner give them, and a set-group-id bit only for a group
/// the owner is in.
bool give_back_set_id_bits(handle h, int bits);

/// Gives the new file `from`, still open as `fresh`, the name `to` in one
/// step: an existing file `to` is replaced, and an opener of `to` finds
/// either the old file or the new one whole, never a mix. Both names are in
/// the same folder. The mark of claim_new() holds throughout.
bool rename_new(handle fresh, const char* from, const char* to);

/// The names in the folder `folder` ("" for the current one) that start
/// with `prefix`, without the folder. Empty when the folder cannot be read.
std::vector<std::string> names_in_folder(const char* folder,
                                         std::string_view prefix);

/// Removes the file `name` unless a process still writes it as a new file
/// (see claim_new()). False when it was kept or could not be removed.
bool remove_if_abandoned(const char* name);

/// Has the file `name` removed should the process be ended by any signal it
/// may catch before keep_on_signal(name): a new file that nobody will
/// finish. Signals the process was started ignoring stay ignored. `name` must
/// stay valid until then. Where the system gives no such chance, nothing is
/// done.
void remove_on_signal(const char* name);
void keep_on_signal(const char* name);

}  // namespace textio::os
