// What the streams change about the process they run in, on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "textio/process.h"
#include "textio/utf8.h"

namespace textio::os {

// Windows needs no preparation: the standard handles cannot be handed to an
// opened file, a write to a pipe without reader merely fails, there is no
// file-size limit to end the process, the process may hold far more handles
// than the streams' table allows, and the program reserves the stack for the
// whole table when it is linked.
std::size_t prepare_process(std::size_t open_files) {
  return open_files;
}

// The name is read as the file services read every name: as UTF-8 where its
// bytes are UTF-8, in the code page of the ANSI file functions otherwise.
// The system keeps a current folder of at most 258 characters unless long
// paths are enabled, for which the program's manifest opts in; the names
// taken from it may be longer, as the file services open those whole.
bool change_folder(const char* name) {
  const UINT code_page = is_utf8(name, std::strlen(name)) ? CP_UTF8
                         : AreFileApisANSI() != 0         ? CP_ACP
                                                          : CP_OEMCP;
  const int size = MultiByteToWideChar(code_page, 0, name, -1, nullptr, 0);
  if (size <= 1) {
    return false;  // no name, or none that converts
  }
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow)
                                      wchar_t[static_cast<std::size_t>(size)]);
  return wide != nullptr &&
         MultiByteToWideChar(code_page, 0, name, -1, wide.get(), size) ==
             size &&
         SetCurrentDirectoryW(wide.get()) != 0;
}

}  // namespace textio::os
