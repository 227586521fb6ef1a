// A scripted operating-system layer for the fault tests: objects live in
// memory, and each read and write does what the test's script says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "textio/os_file.h"
#include "textio/os_replace.h"
#include "textio/process.h"

namespace fake_os {

/// One object that a name opens, with what the streams did to it.
struct object {
  textio::os::kind type = textio::os::kind::regular;
  /// The identity that opens report: add() gives each object an index of
  /// its own on volume 1; a test may give two objects the same one.
  std::uint64_t volume = 1;
  std::uint64_t index = 0;
  /// What reads deliver, from each handle's own position.
  std::string data;
  /// Per read call in turn, the most bytes it delivers; -1 makes it fail.
  /// Once the script is used up, reads deliver all they ask for.
  std::deque<std::ptrdiff_t> read_script;
  /// When set, reads fail once this many bytes have been delivered.
  std::ptrdiff_t reads_fail_after = -1;
  /// Per write call in turn, the most bytes it takes; 0 takes none and -1
  /// fails. Once the script is used up, writes take everything.
  std::deque<std::ptrdiff_t> write_script;
  bool step_back_fails = false;
  bool close_fails = false;
  /// A console that shows characters: written through write_console, whose
  /// calls take the write script's next limit and fail below `n`.
  bool shows_text = false;
  /// Names the file has: more than one keeps a replacing stream from
  /// putting a new file in its place.
  int links = 1;
  /// False for a file whose owner this process may not give a new file.
  bool owner_givable = true;
  /// Reads deliver what was written rather than `data`: a file that the
  /// streams made themselves.
  bool reads_written = false;
  /// A new file that another process still writes.
  bool in_use = false;

  std::string written;                     // every byte taken, in order
  std::vector<std::size_t> read_requests;  // the size asked by each read
  std::vector<std::string> write_calls;    // the bytes offered by each write
  std::vector<bool> text_is_utf8;  // per write_console call, in write_calls
  int step_backs = 0;
  int truncates = 0;
  int closes = 0;
};

/// Forgets every object and handle except the console, whose record is
/// cleared.
void reset();
/// Makes `name` open as `type` holding `data`.
object& add(const std::string& name, textio::os::kind type,
            const std::string& data = "");
/// The object of `name`, created by add() or by an open for writing.
object& get(const std::string& name);
/// The names of every object, in order.
std::vector<std::string> names();
/// Gives the next files that create_new() makes these write scripts, one
/// each, in order.
void script_new_files(std::deque<std::deque<std::ptrdiff_t>> scripts);
/// Makes create_new() fail as in a folder that takes no new file: for the
/// new files beside `beside`, or for every new file.
void refuse_new_files(const std::string& beside = "");
/// Makes every rename_replacing() to `name` fail.
void fail_renames_to(const std::string& name);
/// What standard_output() writes to.
object& console();
/// Calls of open_read and open_write so far, failed ones included.
int open_calls();
/// Calls of prepare_process so far, and the table size the last one asked.
int prepare_calls();
std::size_t prepared_open_files();

}  // namespace fake_os
