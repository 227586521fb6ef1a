// The include expander.
#include "expand.h"

#include <cstring>

#include "textio/fstream.h"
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

// Handles a piece whose first '#' begins the keyword. False ends the whole
// expansion.
bool expand_directive(const char* hash, const char* line, ofstream& out,
                      read_log* log) {
  const char* start = opening_quote_end(hash);
  char name[line_buffer_size];
  if (start == nullptr || !copy_name(start, name)) {
    return report_malformed(line);
  }
  return expand_file(name, out, log);
}

// A file that is the output file itself would be read back while it grows,
// without end; one that the output is to replace would be read in its old
// state and then be gone. The driver refuses infile as the output before
// emptying it; here the nested files meet the same test.
bool is_output_file(const ifstream& in, const ofstream& out) {
  return out.writes_to(*in.rdbuf());
}

}  // namespace

bool expand_file(const char* name, ofstream& out, read_log* log) {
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
    } else if (!expand_directive(hash, line, out, log)) {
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
