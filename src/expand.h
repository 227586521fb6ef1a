// The include expander.
#pragma once

#include <string>
#include <vector>

#include "textio/fstream.h"

/// The folders searched, in their order, for a part that a directive names
/// by a relative name which the current folder lacks.
using search_path = std::vector<const char*>;

/// Hears of each file that the expansion reads, as its name was written and
/// as it was opened, before its first line is read.
class read_log {
 public:
  virtual void file_read(const char* name, const textio::filebuf& file) = 0;
  /// Hears that the part `name` is not in `folder` ("" for the current
  /// folder), a place searched before the one where it was found: a file
  /// that appears there later would be read in its stead.
  virtual void not_found(const char* /*folder*/, const char* /*name*/) {}

 protected:
  read_log() = default;
  ~read_log() = default;
  read_log(const read_log&) = default;
  read_log& operator=(const read_log&) = default;
};

/// `name` in `folder`, as a search opens it and names it on the console: a
/// separator between them unless the folder ends in one.
std::string in_folder(const char* folder, const char* name);

/// Writes the expansion of the file `name` to `out`: its lines, with every
/// include directive replaced by the expansion of the file it names, and
/// names each file it reads on the console. Stops at the first file that
/// cannot be opened or read to its end, or the first malformed directive, at
/// any depth, after one message on the console; returns false then, true
/// otherwise. Each file read is told to `log`, where one is given. A part
/// that a directive names by a relative name is read from the current
/// folder where it is there, else from the first folder of `search` that
/// has it; `name` itself is never searched for.
bool expand_file(const char* name, textio::ofstream& out,
                 read_log* log = nullptr, const search_path* search = nullptr);
