// The operating-system services behind the streams; the only header that
// knows an operating system exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textio::os {

using handle = std::intptr_t;  // never a system type
constexpr handle no_handle = -1;

enum class kind { regular, pipe, device };

/// What an open tells about the object it opened. Where `identified` is
/// set, `volume` and `index` together name the object itself, however its
/// name was spelled; some systems give a pipe or a device no such name.
struct file_info {
  kind type = kind::regular;
  bool identified = false;
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> index{};
  /// The bytes a regular file held when it was described: a hint for the
  /// room a whole read needs, since the file may change after.
  std::uint64_t size = 0;
};

/// Opens an existing object for reading, sharing it with every other opener;
/// never creates one. Returns no_handle on failure, also for a directory or
/// an object that is neither a regular file, a pipe nor a character device.
handle open_read(const char* name, file_info* info);

/// Opens a file for writing, sharing it as open_read does, and creates it
/// when it is missing; an existing file keeps its bytes until truncate().
/// `protection` is the permission a new file gets where the system has them.
/// Returns no_handle on failure.
handle open_write(const char* name, int protection, file_info* info);

/// Opens an existing file for writing without emptying or creating it, as
/// a check that it may be written. Returns no_handle on failure.
handle open_existing_write(const char* name, file_info* info);

/// The full name of the file that a write to `name` creates or replaces,
/// however `name` is spelled: symbolic links followed, also to a target
/// that does not exist yet, and the folder resolved. False when its folder
/// does not exist or the system cannot tell.
bool write_location(const char* name, std::string* full);

/// Removes the file `name`.
bool remove(const char* name);

/// Where a write to `name` lands: the file a symbolic link `name` points
/// to, through every link of a chain, also when that file does not exist
/// yet; or `name` itself.
std::string write_target(const char* name);

/// The full name under which a build tool that looks names up finds the
/// object that open_read(name) opens from the current folder: with '/'
/// between folders, and resolved through symbolic links wherever ".." would
/// leave one, since such a tool drops "dir/.." without asking the system.
/// False when the system cannot tell. Where `link_folders` is given, it
/// receives the folders that hold the symbolic links such a ".." climbs out
/// of or goes through: pointing one of those links elsewhere changes which
/// object the name opens, and the time of the folder that holds it.
bool watched_path(const char* name, std::string* path,
                  std::vector<std::string>* link_folders = nullptr);

/// True when the full names `a` and `b`, as watched_path() gives them, are
/// one name to the system: letters in either case where it ignores case.
bool same_full_name(const std::string& a, const std::string& b);

/// True when an object, of any kind, has the name `name`.
bool exists(const char* name);

/// True when `name` names a folder, through symbolic links.
bool is_folder(const char* name);

/// True when the object `name` (not one a link there leads to) belongs to
/// another user than the one this process runs as; never where files have
/// no owner of this kind.
bool is_another_users(const char* name);

/// True when `name` names the device that takes every byte and keeps none
/// (/dev/null, NUL), however spelled.
bool is_null_device(const char* name);

/// True when `name` starts from a root (or, where names have them, a drive
/// letter) rather than from the current folder.
bool is_full_name(const char* name);

/// The length of the folder part of `name`, its last separator included: 0
/// for a name in the current folder.
std::size_t folder_length(const char* name);

/// `name` as build tools write names: with '/' between folders.
std::string build_tool_name(const char* name);

/// True where a full name starts with a drive letter and a colon.
bool names_have_drive_letters();

/// Empties a regular file opened for writing, before its first write.
bool truncate(handle h);

/// Describes the object that `name` names, as an open of it would, without
/// reading from it or waiting for it. False when the name opens nothing.
bool identify(const char* name, file_info* info);

/// Reads up to `n` bytes. Returns the count, 0 at the end of the input, or
/// -1 on failure. A read interrupted by a signal is retried.
std::ptrdiff_t read(handle h, void* buf, std::size_t n);

/// Hands over up to `n` bytes. Returns the count taken, or -1 when the
/// system took none; fewer than `n` means that it refused the rest. A write
/// interrupted by a signal is retried, and a handle that takes part of the
/// bytes or none for now (a non-blocking pipe or terminal whose reader lags)
/// is waited for until it takes the rest.
std::ptrdiff_t write(handle h, const void* buf, std::size_t n);

/// True when `h` is a console that shows characters rather than keeping
/// bytes, so that text reaches it through write_console(). Never on POSIX
/// systems, where a terminal takes bytes like a file.
bool is_console(handle h);

/// Shows the `n` bytes at `s` on the console `h` as text: read as UTF-8
/// when `utf8` is set, in the system's 8-bit code page otherwise. False
/// unless all of it was shown.
bool write_console(handle h, const char* s, std::size_t n, bool utf8);

/// Moves the read position of a regular file back by one byte.
bool step_back(handle h);

/// Moves the read and write position of a regular file to its start.
bool rewind(handle h);

/// Sets the modification time of the open file `h` to now.
bool touch(handle h);

bool close(handle h);

/// The handle of standard output, or no_handle when the process has none.
handle standard_output();

}  // namespace textio::os
