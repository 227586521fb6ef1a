// The line-piece tables: what getline must make of each byte string, and
// the check that a stream does. The real files and every read pattern of
// the scripted layer run the same rows.
#pragma once

#include <string>
#include <vector>

#include "textio/fstream.h"

namespace piece_cases {

constexpr int line_buffer_size = 128;

struct piece_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> pieces;
  // The last piece met the end of the input, so it came with eofbit.
  bool last_piece_at_end = false;
};

/// Line ends, lone CRs, long lines, 0x1A, NUL and other bytes.
std::vector<piece_case> line_cases();
/// The same, with the byte that matters at the end of the first 512-byte
/// read of the system.
std::vector<piece_case> read_boundary_cases();

/// Reads every piece of `c` from `in`, then two reads past the last one,
/// checking each stored string to its NUL, the flags and piece_length().
void check_pieces(textio::ifstream& in, const piece_case& c);

}  // namespace piece_cases
