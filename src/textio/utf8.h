// UTF-8 as the Windows layer needs it: which byte strings are UTF-8, and
// where a buffer cuts a character in two.
#pragma once

#include <cstddef>

namespace textio {

/// True when the `n` bytes at `s` are UTF-8 as the standard defines it:
/// every sequence complete and in its shortest form, no surrogate, nothing
/// past U+10FFFF. ASCII is UTF-8; so is the empty string.
bool is_utf8(const char* s, std::size_t n);

/// How many bytes at the end of the `n` bytes at `s` begin a UTF-8 sequence
/// that more bytes could still complete: 0 to 3, and 0 when the bytes end on
/// a whole character or on bytes that no continuation would make UTF-8.
std::size_t utf8_cut_tail(const char* s, std::size_t n);

}  // namespace textio
