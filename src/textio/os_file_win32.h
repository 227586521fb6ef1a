// Parts of the Windows layer that Wine does not exercise, opened to its
// tests: the name that an open hands the system, a console that shows only
// part of the text in one call, and what a console's stop event does.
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
/// before the process ends: removes each new file marked by
/// remove_on_signal() that its writer has closed already. One still open
/// goes with its handle as the process ends.
void remove_closed_new_files();

}  // namespace textio::os::win32
