// Replacing a file whole, on Windows: the new file, which its handle keeps
// from being deleted, the rights it takes, its name, and the clean-up after
// a stopped writer.
#include "textio/os_file_win32_shared.h"
// After windows.h, whose types it uses.
#include <aclapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "textio/os_file_win32.h"
#include "textio/os_replace.h"

namespace textio::os {
namespace {

using shared::from_system;
using shared::full_path;
using shared::new_file_access;
using shared::share_all;
using shared::share_existing;
using shared::system_name;
using shared::to_system;
using shared::to_utf8;
using shared::user_attributes;
using shared::wide_text;

// The system's own security calls, as win32::security_calls takes them.
handle create_with(const wchar_t* name, std::uint32_t access,
                   std::uint32_t share, std::uint32_t disposition,
                   void* descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  return from_system(CreateFileW(name, access, share,
                                 descriptor != nullptr ? &attributes : nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::uint32_t get_security(handle h, std::uint32_t what, void** owner,
                           void** list, void** descriptor) {
  return GetSecurityInfo(to_system(h), SE_FILE_OBJECT, what, owner, nullptr,
                         reinterpret_cast<PACL*>(list), nullptr, descriptor);
}

std::uint32_t set_access_list(handle h, std::uint32_t what, void* list) {
  return SetSecurityInfo(to_system(h), SE_FILE_OBJECT, what, nullptr, nullptr,
                         static_cast<PACL>(list), nullptr);
}

win32::security_calls& security() {
  static win32::security_calls calls{create_with, get_security,
                                     set_access_list};
  return calls;
}

// A new file that create_new() made and nobody has named, closed or removed
// yet; or a name marked by remove_on_signal() that no handle here holds.
struct new_file {
  std::string name;
  HANDLE h = nullptr;   // null for a name alone
  bool doomed = false;  // to go should the process end first
};

// Kept by the program's thread, read by the thread of a console event.
struct new_file_table {
  std::mutex lock;
  std::vector<new_file> files;
};

new_file_table& new_files() {
  static new_file_table table;
  return table;
}

std::vector<new_file>::iterator find_named(std::vector<new_file>* files,
                                           const char* name) {
  return std::find_if(files->begin(), files->end(),
                      [name](const new_file& f) { return f.name == name; });
}

// Through a handle opened with DELETE access. A file marked so cannot be
// opened anew, and is gone once its last handle closes; the mark can be
// taken back until then.
bool delete_on_close(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(on ? 1 : 0)};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

void note_new_file(const char* name, HANDLE h) {
  new_file_table& table = new_files();
  const std::lock_guard<std::mutex> held(table.lock);
  table.files.push_back(new_file{name, h, false});
}

BOOL WINAPI on_stop_event(DWORD /*event*/) {
  win32::remove_closed_new_files();
  return FALSE;  // the next handler, in the end the system's, ends it
}

// The class of a rename that takes flags (FileRenameInfoEx), which this
// compiler's headers leave out.
constexpr auto rename_with_flags = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// FILE_RENAME_INFO with the name that follows it, in memory of its own:
// the classic request, or with `posix` one that replaces the file of that
// name also while others hold it open.
class rename_request {
 public:
  rename_request(const wchar_t* nt_name, bool posix) {
    const std::size_t length = std::wcslen(nt_name);
    const std::size_t bytes =
        offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t);
    words_ = (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    storage_.reset(new (std::nothrow) std::uint64_t[words_]());
    if (storage_ != nullptr) {
      FILE_RENAME_INFO* info = get();
      if (posix) {
        info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS |
                      FILE_RENAME_FLAG_POSIX_SEMANTICS;
      } else {
        info->ReplaceIfExists = TRUE;
      }
      info->RootDirectory = nullptr;
      info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
      std::wmemcpy(info->FileName, nt_name, length + 1);
    }
  }
  explicit operator bool() const { return storage_ != nullptr; }
  FILE_RENAME_INFO* get() const {
    return reinterpret_cast<FILE_RENAME_INFO*>(storage_.get());
  }
  DWORD size() const {
    return static_cast<DWORD>(words_ * sizeof(std::uint64_t));
  }

 private:
  std::unique_ptr<std::uint64_t[]> storage_;
  std::size_t words_ = 0;
};

// The system's own form of a full path, which a rename through a handle
// takes: \??\ before the drive letter, \??\UNC\ before a share. The
// POSIX rename (Windows 10 1809 on) replaces a file that others hold open,
// as long as they share its deletion; they keep the file they opened. Where
// the system refuses that request (Wine, older systems, file systems
// without it), the classic rename is made, which a file open anywhere
// refuses. NO_ERROR or the system's error.
DWORD rename_through_handle(HANDLE h, const wchar_t* to) {
  const wide_text full = full_path(to);
  if (!full) {
    return ERROR_INVALID_NAME;
  }
  std::wstring nt_name = full.get();
  if (nt_name.starts_with(L"\\\\?\\")) {
    nt_name.erase(0, 4);
  } else if (nt_name.starts_with(L"\\\\")) {
    nt_name.replace(0, 2, L"UNC\\");
  }
  nt_name.insert(0, L"\\??\\");
  for (const bool posix : {true, false}) {
    const rename_request request(nt_name.c_str(), posix);
    if (!request) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (SetFileInformationByHandle(h,
                                   posix ? rename_with_flags : FileRenameInfo,
                                   request.get(), request.size()) != 0) {
      return NO_ERROR;
    }
  }
  return GetLastError();
}

// False when `from` is no new file that is still open; otherwise `*error`
// tells how its renaming went. Once renamed, the file is the one the caller
// keeps, never deleted on a stop.
bool rename_open_new_file(const char* from, const wchar_t* to, DWORD* error) {
  new_file_table& table = new_files();
  const std::lock_guard<std::mutex> held(table.lock);
  const auto found = find_named(&table.files, from);
  if (found == table.files.end() || found->h == nullptr) {
    return false;
  }
  if (found->doomed) {
    (void)delete_on_close(found->h, false);
  }
  *error = rename_through_handle(found->h, to);
  if (*error == NO_ERROR) {
    table.files.erase(found);
  } else if (found->doomed) {
    (void)delete_on_close(found->h, true);
  }
  return true;
}

// A refusal that passes once the file `to` is let go: where the system keeps
// a name from a file open anywhere, another merge that only describes the
// file, reads it or its rights holds it for a moment. A read-only file or a
// folder is refused for good.
bool refused_while_open(DWORD error, const wchar_t* to) {
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(to);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
             0;
}

// Only the attributes a user sets; none at all is stated as "normal".
bool carry_attributes(DWORD attributes, HANDLE fresh) {
  FILE_BASIC_INFO basic{};  // times of 0 are left as they are
  basic.FileAttributes = attributes & user_attributes;
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileInformationByHandle(fresh, FileBasicInfo, &basic,
                                    sizeof basic) != 0;
}

// A security descriptor that the system allocated for us.
struct local_memory_deleter {
  void operator()(void* p) const { (void)LocalFree(p); }
};
using security_descriptor = std::unique_ptr<void, local_memory_deleter>;

// The owner must already be the same; the access list is copied whole,
// with whether it takes entries from the folder.
bool carry_access_rights(handle replaced, handle fresh) {
  const win32::security_calls& calls = security();
  PSID old_owner = nullptr;
  void* access_list = nullptr;
  PSECURITY_DESCRIPTOR old_raw = nullptr;
  if (calls.get(replaced,
                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                &old_owner, &access_list, &old_raw) != ERROR_SUCCESS) {
    return false;
  }
  const security_descriptor old_descriptor(old_raw);
  PSID new_owner = nullptr;
  PSECURITY_DESCRIPTOR new_raw = nullptr;
  if (calls.get(fresh, OWNER_SECURITY_INFORMATION, &new_owner, nullptr,
                &new_raw) != ERROR_SUCCESS) {
    return false;
  }
  const security_descriptor new_descriptor(new_raw);
  if (old_owner == nullptr || new_owner == nullptr ||
      EqualSid(old_owner, new_owner) == 0) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(old_raw, &control, &revision) == 0) {
    return false;
  }
  const SECURITY_INFORMATION inheritance =
      (control & SE_DACL_PROTECTED) != 0
          ? PROTECTED_DACL_SECURITY_INFORMATION
          : UNPROTECTED_DACL_SECURITY_INFORMATION;
  return calls.set_list(fresh, DACL_SECURITY_INFORMATION | inheritance,
                        access_list) == ERROR_SUCCESS;
}

// A security descriptor whose access list lets this process's user alone
// in, protected from what the folder hands down.
class private_security {
 public:
  private_security() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
      return;
    }
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.reset(new (std::nothrow) std::uint64_t[words(size)]());
    made_ =
        user_ != nullptr &&
        GetTokenInformation(token, TokenUser, user_.get(), size, &size) != 0 &&
        make_descriptor();
    (void)CloseHandle(token);  // the user's identity is all that was wanted
  }
  explicit operator bool() const { return made_; }
  PSECURITY_DESCRIPTOR descriptor() { return &descriptor_; }

 private:
  static std::size_t words(DWORD bytes) {
    return (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  }

  bool make_descriptor() {
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                       GetLengthSid(user) - sizeof(DWORD);
    list_.reset(new (std::nothrow) std::uint64_t[words(size)]());
    auto* list = reinterpret_cast<PACL>(list_.get());
    if (list_ == nullptr || InitializeAcl(list, size, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) == 0 ||
        InitializeSecurityDescriptor(&descriptor_,
                                     SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) == 0 ||
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                     SE_DACL_PROTECTED) == 0) {
      return false;
    }
    return true;
  }

  std::unique_ptr<std::uint64_t[]> user_;
  std::unique_ptr<std::uint64_t[]> list_;
  SECURITY_DESCRIPTOR descriptor_{};
  bool made_ = false;
};

// Opened to be looked at only: its rights and attributes, not its bytes.
class looked_at {
 public:
  explicit looked_at(const char* name) {
    const wide_text path = system_name(name);
    if (path) {
      h_ = CreateFileW(path.get(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       share_existing, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  ~looked_at() {
    if (h_ != INVALID_HANDLE_VALUE) {
      (void)CloseHandle(h_);  // nothing was changed through it
    }
  }
  looked_at(const looked_at&) = delete;
  looked_at& operator=(const looked_at&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace

namespace shared {

// A doomed new file that its writer closes goes as its handle closes: the
// writer only closes it unnamed to give it up, and no moment passes between
// its close and its removal in which a stop, a console's event or a kill,
// could leave it behind.
void forget_new_file(HANDLE h) {
  new_file_table& table = new_files();
  const std::lock_guard<std::mutex> held(table.lock);
  const auto found = std::find_if(table.files.begin(), table.files.end(),
                                  [h](const new_file& f) { return f.h == h; });
  if (found != table.files.end()) {
    table.files.erase(found);
  }
}

}  // namespace shared

// A directory of that name counts as taken too: the system refuses it with
// the same error as a file.
// A private one takes an access list of its own, which lets this process's
// user alone in, in place of what the folder hands new files.
handle create_new(const char* name, int protection, bool* taken,
                  file_info* info) {
  private_security own;
  *taken = false;
  if (protection == private_protection && !own) {
    return no_handle;
  }
  const wide_text path = system_name(name);
  if (!path) {
    return no_handle;
  }
  const handle h = security().create(
      path.get(), new_file_access, share_all, CREATE_NEW,
      protection == private_protection ? own.descriptor() : nullptr);
  if (h == no_handle) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return no_handle;
  }
  if (!shared::describe_open(to_system(h), info)) {
    (void)CloseHandle(to_system(h));  // an object of an unknown kind
    return no_handle;
  }
  note_new_file(name, to_system(h));
  return h;
}

// A file with more names than one would part from the others; a read-only
// one cannot be replaced. The owner stays only where it is the same: giving
// a file to another owner takes a privilege that a build does not hold.
// A read-only file cannot be replaced. The owner stays only where it is the
// same: giving a file to another owner takes a privilege that a build does
// not hold.
bool carry_rights(handle model, handle fresh, rights_policy policy) {
  const bool every_right = policy == rights_policy::every_right;
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandle(to_system(model), &data) == 0) {
    return !every_right;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && every_right) {
    return false;
  }
  const bool rights = carry_access_rights(model, fresh);
  if (!rights && every_right) {
    return false;
  }
  const bool attributes =
      carry_attributes(data.dwFileAttributes, to_system(fresh));
  return (rights && attributes) || !every_right;
}

// A symbolic link or a junction at the name is opened itself and refused,
// never followed. Other merges may still rename over the file or delete it
// while it is held.
presence open_present(const char* name, bool for_writing, handle* h,
                      file_info* info) {
  *h = no_handle;
  const wide_text path = system_name(name);
  if (!path) {
    return presence::other;
  }
  constexpr DWORD look_access =
      GENERIC_READ | FILE_READ_ATTRIBUTES | READ_CONTROL;
  const std::array<DWORD, 2> accesses{
      for_writing ? shared::write_access : look_access, shared::write_access};
  for (const DWORD access : accesses) {
    HANDLE opened =
        CreateFileW(path.get(), access, share_existing, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return presence::nothing;
      }
      if (error != ERROR_ACCESS_DENIED) {
        return presence::other;
      }
      continue;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (GetFileInformationByHandle(opened, &data) == 0 ||
        (data.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !shared::describe_open(opened, info) || info->type != kind::regular) {
      (void)CloseHandle(opened);  // not a file a new one can replace
      return presence::other;
    }
    *h = from_system(opened);
    return presence::file;
  }
  return presence::other;
}

// A lock on a byte far past the end of any file: the system keeps every
// reader and writer of the file's bytes out of a range locked, so the lock
// stands where no byte will ever be.
bool hold_as_writer(handle h) {
  constexpr DWORD far_offset_high = 0x7fffffff;
  OVERLAPPED at{};
  at.OffsetHigh = far_offset_high;
  return LockFileEx(to_system(h), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

// Windows files have no set-id bits and no file capabilities.
privileges privileges_of(handle /*h*/) {
  return {};
}

bool give_back_set_id_bits(handle /*h*/, int /*bits*/) {
  return true;
}

bool has_other_names(const char* name) {
  const looked_at file(name);
  BY_HANDLE_FILE_INFORMATION data{};
  return file.get() != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(file.get(), &data) != 0 &&
         data.nNumberOfLinks > 1;
}

// The handle of a new file denies deleting from the moment it is made, so
// no other process can take the file away while it is written.
bool claim_new(handle h) {
  return h != no_handle;
}

std::vector<std::string> names_in_folder(const char* folder,
                                         std::string_view prefix) {
  std::vector<std::string> names;
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      !(pattern.size() == 2 && shared::is_drive_relative(pattern.c_str()))) {
    pattern += '\\';
  }
  pattern += '*';
  const wide_text path = system_name(pattern.c_str());
  if (!path) {
    return names;
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(path.get(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    std::string name;
    if (to_utf8(found.cFileName, &name) && name.starts_with(prefix)) {
      names.push_back(std::move(name));
    }
  } while (FindNextFileW(search, &found) != 0);
  (void)FindClose(search);  // every name was read
  return names;
}

// The system refuses to delete a file while a handle that denies deleting
// is open, as the handle of a new file that a merge writes is.
bool remove_if_abandoned(const char* name) {
  return remove(name);
}

// Within one folder the system renames in place, so MOVEFILE_WRITE_THROUGH,
// which waits for a move done as a copy to reach the disk, would add
// nothing. A new file still open cannot be renamed by its name, since its
// handle denies that; it is renamed through the handle, which goes on
// denying deletion until it is closed. A rename refused while another
// merge holds the replaced file is made again, for up to about two
// seconds: other merges hold it only to look at it. A file that someone
// holds longer stays, and the caller is told.
bool rename_new(handle /*fresh*/, const char* from, const char* to) {
  const wide_text old_name = system_name(from);
  const wide_text new_name = system_name(to);
  if (!old_name || !new_name) {
    return false;
  }
  constexpr DWORD longest_pause_ms = 16;
  constexpr DWORD patience_ms = 2000;
  DWORD pause_ms = 1;
  for (DWORD waited_ms = 0;; waited_ms += pause_ms) {
    DWORD error = NO_ERROR;
    if (!rename_open_new_file(from, new_name.get(), &error)) {
      error = MoveFileExW(old_name.get(), new_name.get(),
                          MOVEFILE_REPLACE_EXISTING) != 0
                  ? NO_ERROR
                  : GetLastError();
    }
    if (error == NO_ERROR) {
      return true;
    }
    if (waited_ms >= patience_ms ||
        !refused_while_open(error, new_name.get())) {
      SetLastError(error);
      return false;
    }
    pause_ms = std::min(2 * pause_ms, longest_pause_ms);
    Sleep(pause_ms);
  }
}

// A new file that its handle holds is deleted by the system as the handle
// closes: when its writer closes it, or when the process ends in any way,
// killed too. A name that no handle here holds is deleted by the console's
// stop events (Ctrl-C, Ctrl-Break, its window closed, log-off, shut-down)
// before the process ends.
void remove_on_signal(const char* name) {
  static const bool watching = SetConsoleCtrlHandler(on_stop_event, TRUE) != 0;
  (void)watching;  // without a console there is no such event to watch
  new_file_table& table = new_files();
  const std::lock_guard<std::mutex> held(table.lock);
  const auto found = find_named(&table.files, name);
  if (found == table.files.end()) {
    table.files.push_back(new_file{name, nullptr, true});
    return;
  }
  found->doomed = true;
  if (found->h != nullptr) {
    (void)delete_on_close(found->h, true);
  }
}

void keep_on_signal(const char* name) {
  new_file_table& table = new_files();
  const std::lock_guard<std::mutex> held(table.lock);
  const auto found = find_named(&table.files, name);
  if (found == table.files.end()) {
    return;
  }
  if (found->h != nullptr && found->doomed) {
    (void)delete_on_close(found->h, false);
  }
  table.files.erase(found);
}

namespace win32 {

security_calls use_security_calls(const security_calls& calls) {
  const security_calls previous = security();
  security() = calls;
  return previous;
}

void remove_closed_new_files() {
  new_file_table& table = new_files();
  const std::lock_guard<std::mutex> held(table.lock);
  for (const new_file& file : table.files) {
    if (file.doomed && file.h == nullptr) {
      (void)os::remove(file.name.c_str());  // the process ends whatever happens
    }
  }
}

}  // namespace win32
}  // namespace textio::os
