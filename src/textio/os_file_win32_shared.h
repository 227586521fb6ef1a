// What the Windows side of the file services shares with the Windows side of
// replacing a file; only the system's own files include it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "textio/os_file.h"

namespace textio::os::shared {

// Every opener may read and write the file while we hold it; no lock. Nobody
// may delete or rename it meanwhile: a new file that a merge still writes
// is thereby told apart from one that a stopped merge left.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A file that is only described, read or probed may also be deleted, or
// replaced by another merge's new file, while we hold it: as on systems
// where a name and an open file are apart, the holder goes on with the
// file it opened.
constexpr DWORD share_existing = share_all | FILE_SHARE_DELETE;
// The attributes a user sets on a file, which a replaced file hands to the
// new one.
constexpr DWORD user_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// What a writer may ask of a file besides its bytes: its attributes, which
// tell its identity, and its access rights, which a replaced file hands to
// the new one (see carry_rights()).
constexpr DWORD write_access =
    GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL;
// A new file is also read back for a copy in place, renamed, deleted on a
// stop, and given access rights through its handle.
constexpr DWORD new_file_access =
    write_access | GENERIC_READ | DELETE | WRITE_DAC;

inline HANDLE to_system(handle h) {
  return reinterpret_cast<HANDLE>(h);
}
inline handle from_system(HANDLE h) {
  return reinterpret_cast<handle>(h);
}

// UTF-16 text in memory of its own; null when the conversion or the
// allocation failed.
class wide_text {
 public:
  wide_text() = default;
  // Converts `n` bytes, or up to and with the NUL when `n` is -1.
  wide_text(const char* s, int n, UINT code_page) {
    const int needed = MultiByteToWideChar(code_page, 0, s, n, nullptr, 0);
    if (needed > 0 && allocate(needed)) {
      size_ = MultiByteToWideChar(code_page, 0, s, n, text_.get(), needed);
    }
  }

  bool allocate(int count) {
    text_.reset(new (std::nothrow) wchar_t[static_cast<std::size_t>(count)]);
    size_ = text_ ? count : 0;
    return text_ != nullptr;
  }

  explicit operator bool() const { return text_ != nullptr && size_ > 0; }
  wchar_t* get() const { return text_.get(); }
  int size() const { return size_; }

 private:
  std::unique_ptr<wchar_t[]> text_;
  int size_ = 0;
};

/// A name as the system's wide functions take it: read as UTF-8 where its
/// bytes are UTF-8, in the ANSI code page otherwise; in the \\?\ form when
/// it is long.
wide_text system_name(const char* name);

/// The system's full path of `name`, as every open of it computes it.
wide_text full_path(const wchar_t* name);

/// An open that also describes what it opened; an object of a kind the
/// streams do not use fails it.
handle open_described(const char* name, DWORD access, DWORD share,
                      DWORD disposition, file_info* info);

/// Describes what the open handle `h` holds; false for an object of a kind
/// the streams do not use.
bool describe_open(HANDLE h, file_info* info);

/// UTF-16 text as UTF-8; false for text that has no UTF-8 form.
bool to_utf8(const wchar_t* text, std::string* out);

/// True for a name that starts with a drive letter and a colon.
bool is_drive_relative(const char* name);

/// Takes the new file `h` off the list of new files as it is closed.
void forget_new_file(HANDLE h);

}  // namespace textio::os::shared
