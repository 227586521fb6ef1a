// The include expander.
#include "expand.h"

#include <cstring>
#include <string>

#include "textio/fstream.h"
#include "textio/os_file.h"
#include "textio/ostream.h"

using textio::cout;
using textio::endl;
using textio::ifstream;
using textio::ofstream;

namespace {

constexpr int line_buffer_size = 128;
constexpr char keyword[] = "#include";
constexpr std::size_t keyword_length = sizeof keyword - 1;

// Where the name of a directive starts: after the first double quote that
// follows the keyword. Null when the piece holds none.
const char* opening_quote_end(const char* hash) {
  const char* quote = std::strchr(hash, '"');
  return quote != nullptr ? quote + 1 : nullptr;
}

// Copies the name up to its closing double quote into `name`, which has room
// for it since the name lies inside the piece. False when the piece ends
// before the closing quote.
bool copy_name(const char* from, char* name) {
  while (*from != '"' && *from != '\0') {
    *name++ = *from++;
  }
  *name = '\0';
  return *from == '"';
}

bool report_malformed(const char* line) {
  cout << "Error in #include:" << endl << line << endl;
  return false;
}

// The name under which the part `name` is opened: as written where the
// current folder has it, or where no place has it, so that the failed open
// names it as written; otherwise in the first search folder that has it.
// Whatever exists there is taken, so that a part that cannot be read stops
// the merge rather than letting a later folder's file stand in for it.
std::string search_for(const char* name, const search_path& search,
                       read_log* log) {
  if (textio::os::exists(name)) {
    return name;
  }
  if (log != nullptr) {
    log->not_found("", name);
  }
  for (const char* folder : search) {
    std::string candidate = in_folder(folder, name);
    if (textio::os::exists(candidate.c_str())) {
      return candidate;
    }
    if (log != nullptr) {
      log->not_found(folder, name);
    }
  }
  return name;
}

// Handles a piece whose first '#' begins the keyword. False ends the whole
// expansion. Without search folders, or for a full name, the part is opened
// as written, with no look beforehand.
bool expand_directive(const char* hash, const char* line, ofstream& out,
                      read_log* log, const search_path* search) {
  const char* start = opening_quote_end(hash);
  char name[line_buffer_size];
  if (start == nullptr || !copy_name(start, name)) {
    return report_malformed(line);
  }
  if (search == nullptr || search->empty() || name[0] == '\0' ||
      textio::os::is_full_name(name)) {
    return expand_file(name, out, log, search);
  }
  const std::string found = search_for(name, *search, log);
  return expand_file(found.c_str(), out, log, search);
}

// A file that is the output file itself would be read back while it grows,
// without end; one that the output is to replace would be read in its old
// state and then be gone. The driver refuses infile as the output before
// emptying it; here the nested files meet the same test.
bool is_output_file(const ifstream& in, const ofstream& out) {
  return out.writes_to(*in.rdbuf());
}

}  // namespace

std::string in_folder(const char* folder, const char* name) {
  std::string joined = folder;
  if (textio::os::folder_length(folder) != joined.size()) {
    joined += '/';
  }
  joined += name;
  return joined;
}

bool expand_file(const char* name, ofstream& out, read_log* log,
                 const search_path* search) {
  ifstream in(name);
  if (!in) {
    cout << "Can't open input file: " << name << endl;
    return false;
  }
  if (is_output_file(in, out)) {
    in.close();
    cout << "Can't include output file: " << name << endl;
    return false;
  }
  if (log != nullptr) {
    log->file_read(name, *in.rdbuf());
  }
  cout << "Reading file: " << name << endl;
  char line[line_buffer_size];
  while (in.getline(line, line_buffer_size, '\n')) {
    // A piece ends at its first NUL, as any string does.
    const std::size_t length = in.piece_length();
    const auto* hash = static_cast<const char*>(std::memchr(line, '#', length));
    if (hash == nullptr || std::strncmp(hash, keyword, keyword_length) != 0) {
      // getline stops at each LF, so the piece holds none to translate.
      out.write_line(line, length);
    } else if (!expand_directive(hash, line, out, log, search)) {
      in.close();
      return false;
    }
  }
  // A failed read ends the input as its end does, but then the file was not
  // read whole, and its expansion would lack lines without anyone knowing.
  const bool read_whole = !in.rdbuf()->read_failed();
  in.close();
  if (!read_whole) {
    cout << "Can't read input file: " << name << endl;
  }
  return read_whole;
}
