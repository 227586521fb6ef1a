// The operating-system services behind the streams, on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "textio/os_file.h"
#include "textio/os_file_win32.h"
#include "textio/os_file_win32_shared.h"
#include "textio/utf8.h"

namespace textio::os {
namespace {

using shared::forget_new_file;
using shared::from_system;
using shared::full_path;
using shared::is_drive_relative;
using shared::new_file_access;
using shared::open_described;
using shared::share_all;
using shared::share_existing;
using shared::system_name;
using shared::to_system;
using shared::to_utf8;
using shared::user_attributes;
using shared::wide_text;
using shared::write_access;

constexpr DWORD max_transfer = std::numeric_limits<DWORD>::max();

// The identity of a disk file: its volume and its index on that volume, in
// 128 bits where the volume gives them (a 64-bit index may repeat on ReFS),
// in 64 otherwise. A directory is refused here too, whatever the open let
// through.
bool describe_disk_file(HANDLE h, file_info* info) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandle(h, &data) == 0 ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  info->identified = true;
  info->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
               data.nFileSizeLow;
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) != 0) {
    static_assert(sizeof id.FileId.Identifier == sizeof info->index);
    info->volume = id.VolumeSerialNumber;
    std::memcpy(info->index.data(), id.FileId.Identifier, sizeof info->index);
    return true;
  }
  info->volume = data.dwVolumeSerialNumber;
  info->index = {(static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) |
                     data.nFileIndexLow,
                 0};
  return true;
}

bool describe(HANDLE h, file_info* info) {
  *info = file_info{};
  switch (GetFileType(h)) {
  case FILE_TYPE_DISK:
    info->type = kind::regular;
    return describe_disk_file(h, info);
  case FILE_TYPE_PIPE:
    info->type = kind::pipe;
    return true;
  case FILE_TYPE_CHAR:
    info->type = kind::device;
    return true;
  default:
    return false;
  }
}

}  // namespace

namespace shared {

bool describe_open(HANDLE h, file_info* info) {
  return describe(h, info);
}

}  // namespace shared

namespace {

// The code page in which CreateFileA reads a name.
UINT file_code_page() {
  return AreFileApisANSI() != 0 ? CP_ACP : CP_OEMCP;
}

bool starts_with(const wchar_t* s, const wchar_t* prefix) {
  return std::wcsncmp(s, prefix, std::wcslen(prefix)) == 0;
}

}  // namespace

namespace shared {

// The system's full path of `name`: from the current folder, with "." and
// ".." taken away by their spelling, as every open of the name does.
wide_text full_path(const wchar_t* name) {
  const DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
  wide_text full;
  if (size == 0 || !full.allocate(static_cast<int>(size)) ||
      GetFullPathNameW(name, size, full.get(), nullptr) >= size) {
    return {};
  }
  return full;
}

}  // namespace shared

namespace {

// A full path that the system's classic limit would refuse opens in the
// \\?\ form, which takes the path as it stands. The system makes the full
// path first, so its rules still hold for every name: / as \, . and ..,
// trailing blanks and dots dropped. Shorter names, device names among them,
// keep the meaning they always had.
wide_text long_path_form(const wchar_t* name) {
  const DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (size <= MAX_PATH || starts_with(name, L"\\\\?\\") ||
      starts_with(name, L"\\\\.\\")) {
    return {};
  }
  const wide_text full = full_path(name);
  if (!full) {
    return {};
  }
  const bool unc = starts_with(full.get(), L"\\\\");
  const wchar_t* prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t* rest = full.get() + (unc ? 2 : 0);
  const std::size_t prefix_length = std::wcslen(prefix);
  const std::size_t rest_length = std::wcslen(rest);
  wide_text prefixed;
  if (!prefixed.allocate(static_cast<int>(prefix_length + rest_length + 1))) {
    return {};
  }
  std::wmemcpy(prefixed.get(), prefix, prefix_length);
  std::wmemcpy(prefixed.get() + prefix_length, rest, rest_length + 1);
  return prefixed;
}

}  // namespace

namespace shared {

// A name as the system's wide functions take it: read as UTF-8 where its
// bytes are UTF-8, as CreateFileA would read it otherwise, so that names
// saved in a legacy code page still open; in the \\?\ form when it is long.
wide_text system_name(const char* name) {
  const bool utf8 = is_utf8(name, std::strlen(name));
  wide_text wide(name, -1, utf8 ? CP_UTF8 : file_code_page());
  if (!wide) {
    return wide;
  }
  wide_text longer = long_path_form(wide.get());
  return longer ? std::move(longer) : std::move(wide);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open, so a
// directory never passes for an empty file.
handle open_described(const char* name, DWORD access, DWORD share,
                      DWORD disposition, file_info* info) {
  const wide_text path = system_name(name);
  if (!path) {
    return no_handle;
  }
  HANDLE h = CreateFileW(path.get(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return no_handle;
  }
  if (!describe(h, info)) {
    (void)CloseHandle(h);  // an object of an unknown kind fails the open
    return no_handle;
  }
  return from_system(h);
}

// UTF-16 text as UTF-8; false for text that has no UTF-8 form (a lone
// surrogate), rather than a replacement character naming another file.
bool to_utf8(const wchar_t* text, std::string* out) {
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                         -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return false;
  }
  out->assign(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out->data(),
                          needed, nullptr, nullptr) != needed) {
    return false;
  }
  out->pop_back();  // the NUL
  return true;
}

}  // namespace shared

namespace {

// A full path as build tools spell it: the \\?\ form's prefix dropped
// (\\?\UNC\ back to the \\ of a share), '/' between folders, the drive
// letter upper-case.
std::string build_tool_path(std::string path) {
  constexpr std::string_view share_prefix = "\\\\?\\UNC\\";
  constexpr std::string_view long_prefix = "\\\\?\\";
  if (path.starts_with(share_prefix)) {
    path.replace(0, share_prefix.size(), "\\\\");
  } else if (path.starts_with(long_prefix)) {
    path.erase(0, long_prefix.size());
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  // The system keeps a drive letter as it was typed; one spelling for each
  // drive keeps a full name one name to a build tool.
  if (path.size() >= 2 && path[1] == ':' && path[0] >= 'a' && path[0] <= 'z') {
    path[0] = static_cast<char>(path[0] - 'a' + 'A');
  }
  return path;
}

}  // namespace

namespace shared {

bool is_drive_relative(const char* name) {
  const char letter = name[0];
  return ((letter >= 'a' && letter <= 'z') ||
          (letter >= 'A' && letter <= 'Z')) &&
         name[1] == ':';
}

}  // namespace shared

namespace {

// The system's console call, in the form write_console_with() takes.
bool show_on_console(handle h, const wchar_t* text, std::uint32_t n,
                     std::uint32_t* shown) {
  DWORD taken = 0;
  const BOOL ok = WriteConsoleW(to_system(h), text, n, &taken, nullptr);
  *shown = taken;
  return ok != 0;
}

// Standard output as the process found it at start-up, before any file was
// opened: a handle value that names no open object then could name one of
// our files later, so it counts as missing.
handle find_standard_output() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return no_handle;
  }
  SetLastError(NO_ERROR);
  if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return no_handle;
  }
  return from_system(h);
}

// The name the system gives an open file: links followed, in the form
// that starts with \\?\ (the long form).
bool final_name(HANDLE h, std::string* full) {
  constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, form);
  wide_text path;
  return size > 0 && path.allocate(static_cast<int>(size)) &&
         GetFinalPathNameByHandleW(h, path.get(), size, form) < size &&
         to_utf8(path.get(), full);
}

// Opened to be looked at only: no access asked, so no other opener's
// sharing stands in the way; a folder opens too.
bool resolved_name(const wchar_t* name, std::string* full) {
  HANDLE h = CreateFileW(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool named = final_name(h, full);
  (void)CloseHandle(h);  // the name was all that was wanted
  if (named) {
    return true;
  }
  // Some systems give no final name past the classic length (Wine): the
  // full path, which every open computes, names the object as well where
  // no link is on the way.
  const wide_text whole = full_path(name);
  return whole && to_utf8(whole.get(), full);
}

bool resolved_folder_and_leaf(const wchar_t* name, std::string* full) {
  const wide_text whole = full_path(name);
  if (!whole) {
    return false;
  }
  wchar_t* last = std::wcsrchr(whole.get(), L'\\');
  std::string leaf;
  if (last == nullptr || last[1] == L'\0' || !to_utf8(last + 1, &leaf)) {
    return false;
  }
  const wchar_t kept = last[1];
  last[1] = L'\0';  // the folder, its separator kept for a drive's root
  const bool found = resolved_name(whole.get(), full);
  last[1] = kept;
  if (!found) {
    return false;
  }
  if (full->empty() || full->back() != '\\') {
    *full += '\\';
  }
  *full += leaf;
  return true;
}

}  // namespace

// A part, or the list a merge replaces, may be replaced or deleted while it
// is read; the reader reads on what it opened.
handle open_read(const char* name, file_info* info) {
  return open_described(name, GENERIC_READ, share_existing, OPEN_EXISTING,
                        info);
}

// A new file is an ordinary writable file; the permission bits of other
// systems have no counterpart here. An existing file keeps its attributes:
// a hidden or system file is written like any other, where creating it
// anew would be refused. A file written in place keeps its name while it is
// written.
handle open_write(const char* name, int /*protection*/, file_info* info) {
  return open_described(name, write_access, share_all, OPEN_ALWAYS, info);
}

// Only a probe, closed at once: another merge may replace the file meanwhile.
handle open_existing_write(const char* name, file_info* info) {
  return open_described(name, write_access, share_existing, OPEN_EXISTING,
                        info);
}

// A name that opens nothing yet (a file to create, a delete-pending one)
// is its folder's full name and its own last part as written.
bool write_location(const char* name, std::string* full) {
  const std::string target = write_target(name);
  const wide_text path = system_name(target.c_str());
  if (!path) {
    return false;
  }
  std::string resolved;
  if (!resolved_name(path.get(), &resolved) &&
      !resolved_folder_and_leaf(path.get(), &resolved)) {
    return false;
  }
  *full = build_tool_path(std::move(resolved));
  return true;
}

bool remove(const char* name) {
  const wide_text path = system_name(name);
  return path && DeleteFileW(path.get()) != 0;
}

// Symbolic links take a privilege to make here and an output is hardly ever
// one: a link as output is replaced by the new file, its target left as it
// was.
std::string write_target(const char* name) {
  return name;
}

// The system takes ".." by its spelling, never through a link, so the full
// path that every open computes is the name a build tool finds, and no
// link is climbed out of.
bool watched_path(const char* name, std::string* path,
                  std::vector<std::string>* link_folders) {
  if (link_folders != nullptr) {
    link_folders->clear();
  }
  const wide_text wide = system_name(name);
  if (!wide) {
    return false;
  }
  const wide_text full = full_path(wide.get());
  std::string utf8;
  if (!full || !to_utf8(full.get(), &utf8)) {
    return false;
  }
  *path = build_tool_path(std::move(utf8));
  return true;
}

// The system compares names as file systems here do: letters of either
// case alike, by their code, whatever the language.
bool same_full_name(const std::string& a, const std::string& b) {
  const wide_text wide_a(a.c_str(), -1, CP_UTF8);
  const wide_text wide_b(b.c_str(), -1, CP_UTF8);
  return wide_a && wide_b &&
         CompareStringOrdinal(wide_a.get(), -1, wide_b.get(), -1, TRUE) ==
             CSTR_EQUAL;
}

bool exists(const char* name) {
  const wide_text path = system_name(name);
  return path && GetFileAttributesW(path.get()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const char* name) {
  const wide_text path = system_name(name);
  if (!path) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(path.get());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A replaced file here takes no owner of its own that a folder would keep
// for it: nothing is told.
bool is_another_users(const char* /*name*/) {
  return false;
}

// The system gives every spelling of the device, "nul" or "C:\\dir\\NUL.txt",
// the one full path \\.\NUL.
bool is_null_device(const char* name) {
  const wide_text path = system_name(name);
  const wide_text full = path ? full_path(path.get()) : wide_text{};
  return full && CompareStringOrdinal(full.get(), -1, L"\\\\.\\NUL", -1,
                                      TRUE) == CSTR_EQUAL;
}

// "C:name" starts from drive C:'s own current folder, not from the process's:
// it is taken as full too, as every name with a drive letter.
bool is_full_name(const char* name) {
  return name[0] == '\\' || name[0] == '/' || is_drive_relative(name);
}

// "C:name" names a file in the current folder of drive C:, which stays with
// its drive.
std::size_t folder_length(const char* name) {
  const char* last = nullptr;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') {
      last = c;
    }
  }
  if (last != nullptr) {
    return static_cast<std::size_t>(last - name) + 1;
  }
  return is_drive_relative(name) ? 2 : 0;
}

std::string build_tool_name(const char* name) {
  std::string tool_name = name;
  std::replace(tool_name.begin(), tool_name.end(), '\\', '/');
  return tool_name;
}

bool names_have_drive_letters() {
  return true;
}

// The file ends where it is written next: at its start, before the first
// write.
bool truncate(handle h) {
  return SetEndOfFile(to_system(h)) != 0;
}

// Opened for its attributes only: nothing is read, a file that others hold
// open, the output included, opens all the same, and another merge may
// replace it meanwhile.
bool identify(const char* name, file_info* info) {
  const wide_text path = system_name(name);
  if (!path) {
    return false;
  }
  HANDLE h =
      CreateFileW(path.get(), FILE_READ_ATTRIBUTES, share_existing, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool described = describe(h, info);
  (void)CloseHandle(h);  // the description is all that was wanted
  return described;
}

std::ptrdiff_t read(handle h, void* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = n < max_transfer ? static_cast<DWORD>(n) : max_transfer;
  if (ReadFile(to_system(h), buf, want, &got, nullptr) == 0) {
    // A pipe whose writers have all gone reports that as an error.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write(handle h, const void* buf, std::size_t n) {
  DWORD put = 0;
  const DWORD want = n < max_transfer ? static_cast<DWORD>(n) : max_transfer;
  if (WriteFile(to_system(h), buf, want, &put, nullptr) == 0) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(put);
}

bool is_console(handle h) {
  DWORD mode = 0;
  return GetConsoleMode(to_system(h), &mode) != 0;
}

bool write_console(handle h, const char* s, std::size_t n, bool utf8) {
  return win32::write_console_with(show_on_console, h, s, n, utf8);
}

// The distance is given as 64 bits (low part and high part), so files past
// 4 GiB step back too.
bool step_back(handle h) {
  LONG high = -1;
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(to_system(h), -1, &high, FILE_CURRENT);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

bool touch(handle h) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(to_system(h), nullptr, nullptr, &now) != 0;
}

bool rewind(handle h) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(to_system(h), start, nullptr, FILE_BEGIN) != 0;
}

bool close(handle h) {
  forget_new_file(to_system(h));
  return CloseHandle(to_system(h)) != 0;
}

handle standard_output() {
  static const handle found = find_standard_output();
  return found;
}

namespace win32 {

bool name_as_opened(const char* name, wchar_t* out, std::size_t room) {
  const wide_text path = system_name(name);
  if (!path) {
    return false;
  }
  const std::size_t length = std::wcslen(path.get());
  if (length >= room) {
    return false;
  }
  std::wmemcpy(out, path.get(), length + 1);
  return true;
}

// Text that is not UTF-8 is read in the ANSI code page, whatever code page
// the console itself uses, which is left as it is. A console may show part
// of the text in one call; the rest follows in the next.
bool write_console_with(console_writer show, handle h, const char* s,
                        std::size_t n, bool utf8) {
  if (n == 0) {
    return true;
  }
  if (n > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  const wide_text text(s, static_cast<int>(n), utf8 ? CP_UTF8 : CP_ACP);
  if (!text) {
    return false;
  }
  const wchar_t* next = text.get();
  auto left = static_cast<std::uint32_t>(text.size());
  while (left > 0) {
    std::uint32_t shown = 0;
    if (!show(h, next, left, &shown) || shown == 0) {
      return false;
    }
    next += shown;
    left -= shown;
  }
  return true;
}

}  // namespace win32
}  // namespace textio::os
