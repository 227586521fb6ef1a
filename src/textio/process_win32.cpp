// What the streams change about the process they run in, on Windows.
#include "textio/process.h"

namespace textio::os {

// Windows needs no preparation: the standard handles cannot be handed to an
// opened file, a write to a pipe without reader merely fails, there is no
// file-size limit to end the process, the process may hold far more handles
// than the streams' table allows, and the program reserves the stack for the
// whole table when it is linked.
std::size_t prepare_process(std::size_t open_files) {
  return open_files;
}

}  // namespace textio::os
