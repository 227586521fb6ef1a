// What the POSIX side of the file services shares with the POSIX side of
// replacing a file; only the system's own files include it.
#pragma once

#include <sys/types.h>

#include "textio/os_file.h"

namespace textio::os::posix {

/// Fills `info` from what fstat(2) told of an open object; false for an
/// object of a kind the streams do not read or write.
bool describe(int fd, file_info* info);

/// open(2) with close-on-exec, retried when a signal interrupts it, and
/// never on a standard descriptor. -1 on failure, with errno set.
int open_retrying(const char* name, int flags, mode_t mode);

/// An open that also describes what it opened; an object of a kind the
/// streams do not read or write fails it. no_handle on failure.
handle open_described(const char* name, int flags, mode_t mode,
                      file_info* info);

}  // namespace textio::os::posix
