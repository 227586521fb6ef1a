// What the streams change about the process they run in. The system's side
// is implemented once per system, apart from the file services.
#pragma once

#include <cstddef>

namespace textio {

/// Readies this process for the streams; called at the start of main,
/// before the first open or console write. Keeps the standard handles
/// reserved, so that no opened file takes their place; makes every write
/// that the system refuses (to a pipe without reader, past the file-size
/// limit) a failed write instead of the end of the process; raises the
/// limits on open files and on the stack as far as the table of open files
/// needs, leaving room for the files the process inherited; and shrinks the
/// table where the stack or the address space cannot hold one level of
/// nesting per open file. Later calls change nothing. Without it the table
/// keeps its full size and the process is left as it started.
void prepare_process();

namespace os {

/// Prepares the process once, before its first open or console write: keeps
/// the standard handles reserved so that no opened file takes their place,
/// makes a write that the system refuses (a pipe without reader, a file
/// past its size limit) a failed write instead of the end of the process,
/// and lets the process hold `open_files` files at once beside those it
/// inherited, with stack room for one level of recursion per open file
/// beyond the stack already in use, where the system allows it. Returns how
/// many of them the process can hold: fewer where its stack or its address
/// space may not grow that far.
std::size_t prepare_process(std::size_t open_files);

/// Makes the folder `name` the current one, from which every relative name
/// is taken from then on; a relative `name` is itself taken from the folder
/// that was current. Names are read as the file services read them. False,
/// the current folder unchanged, when `name` does not exist, is no folder
/// or may not be entered.
bool change_folder(const char* name);

}  // namespace os
}  // namespace textio
