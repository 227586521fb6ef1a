// The include expander.
#pragma once

#include "textio/fstream.h"

/// Writes the expansion of the file `name` to `out`: its lines, with every
/// include directive replaced by the expansion of the file it names, and
/// names each file it reads on the console. Stops at the first file that
/// cannot be opened or read to its end, or the first malformed directive, at
/// any depth, after one message on the console; returns false then, true
/// otherwise.
bool expand_file(const char* name, textio::ofstream& out);
