// Parts of the Windows layer that Wine does not exercise, opened to its
// tests: the name that an open hands the system, a console that shows only
// part of the text in one call, what a console's stop event does, and the
// security given to files, which Wine may not keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/os_file.h"

namespace textio::os::win32 {

/// Stores in `out`, NUL included, the UTF-16 name that an open of `name`
/// hands the system. False when the name converts to nothing or does not
/// fit in `room` characters.
bool name_as_opened(const char* name, wchar_t* out, std::size_t room);

/// Shows up to `n` UTF-16 units of `text` on the console `h` and stores how
/// many it took in `shown`, as the system's console call does. False when
/// the call failed.
using console_writer = bool (*)(handle h, const wchar_t* text, std::uint32_t n,
                                std::uint32_t* shown);

/// write_console(), showing the text through `show`.
bool write_console_with(console_writer show, handle h, const char* s,
                        std::size_t n, bool utf8);

/// What a console's stop event (Ctrl-C, Ctrl-Break, its window closed) does
/// before the process ends: removes each file marked by remove_on_signal()
/// that no handle of this process holds. A new file that its writer holds
/// goes with its handle as the process ends; one that its writer closed
/// went as it was closed.
void remove_closed_new_files();

/// The system calls through which a replacement makes its new file and
/// reads and writes access lists, in the system's own types: a HANDLE as a
/// handle, a SECURITY_INFORMATION or an error as std::uint32_t, a PSID, a
/// PACL or a PSECURITY_DESCRIPTOR as void*. A test puts calls of its own in
/// their place to see what is asked of the system.
struct security_calls {
  /// CreateFileW for a plain file; a file it makes takes `descriptor`, or
  /// what its folder hands down where that is null. no_handle on failure.
  handle (*create)(const wchar_t* name, std::uint32_t access,
                   std::uint32_t share, std::uint32_t disposition,
                   void* descriptor);
  /// GetSecurityInfo on an open file; `*descriptor` is freed by LocalFree.
  std::uint32_t (*get)(handle h, std::uint32_t what, void** owner, void** list,
                       void** descriptor);
  /// SetSecurityInfo on an open file, of its access list alone.
  std::uint32_t (*set_list)(handle h, std::uint32_t what, void* list);
};

/// Puts `calls` in place of those in use, and gives back those.
security_calls use_security_calls(const security_calls& calls);

}  // namespace textio::os::win32
