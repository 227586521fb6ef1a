// What the streams change about the process they run in.
#pragma once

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

}  // namespace textio
