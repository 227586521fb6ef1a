// How ifstream::getline cuts real files into line pieces, and the flags each
// read leaves. The scripted layer runs the same tables under other read
// patterns (read_patterns_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "piece_cases.h"
#include "temp_dir.h"
#include "textio/fstream.h"

namespace {

using piece_cases::piece_case;
using textio::ios;

void check_file(const std::vector<piece_case>& cases) {
  temp_dir dir;
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.name);
    textio::ifstream in(dir.write(c.name, c.bytes).c_str());
    piece_cases::check_pieces(in, c);
  }
}

TEST(Getline, CutsLinesIntoPieces) {
  check_file(piece_cases::line_cases());
}

// The system is read 512 bytes at a time, so these files put the byte that
// matters at the end of the first read.
TEST(Getline, JoinsAndSplitsAtTheReadBoundary) {
  check_file(piece_cases::read_boundary_cases());
}

TEST(Getline, ReadAfterFailedOpenStoresEmptyString) {
  temp_dir dir;
  textio::ifstream in(dir.path("missing").c_str());
  char line[piece_cases::line_buffer_size];
  std::memset(line, 'u', sizeof line);
  EXPECT_FALSE(in.getline(line, sizeof line, '\n'));
  EXPECT_EQ(in.rdstate(), ios::failbit);
  EXPECT_STREQ(line, "");
}

// A size that leaves no room even for the NUL: the read fails and stores
// nothing, not even an empty string.
TEST(Getline, RoomForNothingFailsAndStoresNothing) {
  temp_dir dir;
  for (const int size : {0, -1}) {
    SCOPED_TRACE(size);
    textio::ifstream in(dir.write("f", "ab\ncd\n").c_str());
    char line[piece_cases::line_buffer_size];
    std::memset(line, 'u', sizeof line);
    EXPECT_FALSE(in.getline(line, size, '\n'));
    EXPECT_EQ(in.rdstate(), ios::failbit);
    EXPECT_EQ(std::string(line, sizeof line), std::string(sizeof line, 'u'));
    EXPECT_EQ(in.piece_length(), 0u);
  }
}

}  // namespace
