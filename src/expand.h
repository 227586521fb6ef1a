// The include expander.
#pragma once

#include "textio/fstream.h"

/// Hears of each file that the expansion reads, as its name was written and
/// as it was opened, before its first line is read.
class read_log {
 public:
  virtual void file_read(const char* name, const textio::filebuf& file) = 0;

 protected:
  read_log() = default;
  ~read_log() = default;
  read_log(const read_log&) = default;
  read_log& operator=(const read_log&) = default;
};

/// Writes the expansion of the file `name` to `out`: its lines, with every
/// include directive replaced by the expansion of the file it names, and
/// names each file it reads on the console. Stops at the first file that
/// cannot be opened or read to its end, or the first malformed directive, at
/// any depth, after one message on the console; returns false then, true
/// otherwise. Each file read is told to `log`, where one is given.
bool expand_file(const char* name, textio::ofstream& out,
                 read_log* log = nullptr);
