// The line-piece tables and their check.
#include "piece_cases.h"

#include <gtest/gtest.h>

#include <cstring>

namespace piece_cases {
namespace {

using textio::ios;

// Any byte that getline writes past a piece's NUL changes this value, so expect_piece can catch
// it.
constexpr char untouched = '\x7f';  // fills the buffer before each read
const std::string sub = "\x1a";     // ends the input
const std::string ff = "\xff";

// Checks that `got` holds exactly `want` and its terminating NUL, also when
// `want` holds a NUL of its own.
void expect_piece(const char* got, const std::string& want) {
  // Comparing want.size() + 1 bytes, not a C string, keeps an inner NUL in the check: for "a\0b"
  // the four bytes "a", NUL, "b", NUL must match.
  EXPECT_EQ(std::string(got, want.size() + 1), want + '\0');
  // A 127-byte piece and its NUL fill all 128 bytes of the buffer, so there is no byte after it to
  // inspect.
  if (want.size() + 1 < static_cast<std::size_t>(line_buffer_size)) {
    EXPECT_EQ(got[want.size() + 1], untouched) << "stored past the piece";
  }
}

std::string x(std::size_t n) {
  return std::string(n, 'x');
}

}  // namespace

void check_pieces(textio::ifstream& in, const piece_case& c) {
  // A stream that failed to open would make every piece below fail, so the case stops here.
  ASSERT_EQ(in.rdstate(), ios::goodbit);
  char line[line_buffer_size];
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    // Refilling before each read keeps the bytes of the previous piece from passing as this one's.
    std::memset(line, untouched, sizeof line);
    const bool passed = static_cast<bool>(in.getline(line, sizeof line, '\n'));
    EXPECT_TRUE(passed);
    // Only the final piece can carry eofbit, and only when the case says its input ended without a
    // line end, as in "abc".
    const bool at_end = c.last_piece_at_end && i + 1 == c.pieces.size();
    EXPECT_EQ(in.rdstate(), at_end ? ios::eofbit : ios::goodbit);
    expect_piece(line, c.pieces[i]);
    // strlen stops at the first NUL, so for the piece "a\0b" piece_length() must be 1, not 3.
    EXPECT_EQ(in.piece_length(), std::strlen(line));
  }
  // The read after the last piece fails, and so does every read after it,
  // each storing an empty string.
  for (int extra = 0; extra < 2; ++extra) {
    SCOPED_TRACE("read " + std::to_string(extra) + " after the last piece");
    std::memset(line, untouched, sizeof line);
    // Two extra reads show that the failed state holds and that each read still stores an empty
    // string.
    EXPECT_FALSE(in.getline(line, sizeof line, '\n'));
    EXPECT_EQ(in.rdstate(), ios::eofbit | ios::failbit);
    expect_piece(line, "");
    EXPECT_EQ(in.piece_length(), 0u);
  }
}

std::vector<piece_case> line_cases() {
  // Ten x bytes, a NUL and 189 y bytes make 200 bytes: the NUL falls inside the first 127-byte
  // piece, and the last 73 bytes form the second piece.
  const std::string nul_line = x(10) + '\0' + std::string(189, 'y');
  return {
      {"empty_file", "", {}},
      {"only_lf", "\n", {""}},
      {"only_crlf", "\r\n", {""}},
      {"no_line_end", "abc", {"abc"}, true},
      {"last_line_ended", "ab\ncd\n", {"ab", "cd"}},
      {"empty_line_between", "ab\n\r\ncd\n", {"ab", "", "cd"}},
      {"crlf", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"cr_cr_lf", "ab\r\r\ncd\n", {"ab\r", "cd"}},
      {"lone_cr_inside", "a\rb\n", {"a\rb"}},
      {"lone_cr_at_end", "ab\r", {"ab\r"}, true},
      {"blanks_and_tabs_kept", " \t a\t\n", {" \t a\t"}},
      {"line_of_127", x(127) + "\nnext\n", {x(127), "", "next"}},
      {"line_of_127_at_end", x(127), {x(127)}},
      {"line_of_128", x(128) + "\n", {x(127), "x"}},
      {"line_of_254", x(254) + "\r\n", {x(127), x(127), ""}},
      {"line_of_300", x(300) + "\n", {x(127), x(127), x(46)}},
      {"eof_byte_mid_line", "ab\ncd" + sub + "ef\ngh\n", {"ab", "cd"}, true},
      {"eof_byte_at_line_start", "ab\n" + sub + "cd\n", {"ab"}},
      {"eof_byte_after_last_line", "ab\r\n" + sub, {"ab"}},
      {"eof_byte_first", sub + "ab\n", {}},
      {"nul_stored", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"nul_counts_toward_127",
       nul_line + "\n",
       {nul_line.substr(0, 127), nul_line.substr(127)}},
      {"nul_after_the_piece",
       std::string("ab\nc\0d\n", 7),
       {"ab", std::string("c\0d", 3)}},
      {"byte_ff", ff + "a" + ff + "\n" + ff, {ff + "a" + ff, ff}, true},
      {"other_bytes", "\t\f\x1b\x80\x7e\n", {"\t\f\x1b\x80\x7e"}},
      // After a lone CR the next byte is looked at; a NUL there is still
      // the NUL that ends the piece's text.
      {"cr_then_nul",
       std::string("ab\r\0cd\n", 7),
       {std::string("ab\r\0cd", 6)}},
  };
}

// `head` fills offsets 0 to 510 of the first read.
std::vector<piece_case> read_boundary_cases() {
  // Five lines of 100 letters and an LF take 505 bytes, and "uvwxyz" brings head to 511.
  std::string lines;
  std::vector<std::string> line_pieces;
  for (int i = 0; i < 5; ++i) {
    lines += std::string(100, static_cast<char>('a' + i)) + "\n";
    line_pieces.push_back(std::string(100, static_cast<char>('a' + i)));
  }
  const std::string head = lines + "uvwxyz";  // 511 bytes
  EXPECT_EQ(head.size(), 511u);
  // Each boundary case expects the five 100-letter pieces first, followed by its own tail.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = line_pieces;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Dropping the 'z' moves the CR to offset 510 and the byte after it to 511, still inside the
  // first read.
  const std::string head510 = head.substr(0, 510);

  // In long_line_across the 600 x bytes split into four 127-byte pieces and a last piece of 92,
  // since 4 × 127 + 92 = 600.
  return {
      {"cr_511_lf_512", head + "\r\nnext\n", with({"uvwxyz", "next"})},
      {"cr_511_other_512", head + "\rz\n", with({"uvwxyz\rz"})},
      {"cr_511_cr_lf", head + "\r\r\nnext\n", with({"uvwxyz\r", "next"})},
      {"cr_511_last_byte", head + "\r", with({"uvwxyz\r"}), true},
      {"cr_511_eof_byte", head + "\r" + sub + "tail\n", with({"uvwxyz\r"}),
       true},
      {"cr_510_lf_511", head510 + "\r\nnext\n", with({"uvwxy", "next"})},
      {"cr_510_other_511", head510 + "\rzq\n", with({"uvwxy\rzq"})},
      {"cr_512_lf_513", head + "z\r\nnext\n", with({"uvwxyzz", "next"})},
      {"eof_byte_512", head + "\n" + sub + "tail\n", with({"uvwxyz"})},
      {"long_line_across", lines + x(600) + "\n",
       with({x(127), x(127), x(127), x(127), x(92)})},
      {"nul_512", head + std::string("\0z\n", 3),
       with({"uvwxyz" + std::string("\0z", 2)})},
      {"lone_cr_ends_short_read_after_full_one", head + "\nxy\r",
       with({"uvwxyz", "xy\r"}), true},
      {"nul_0_piece_across",
       std::string("\0\n", 2) + x(600) + "\n",
       {std::string("\0", 1), x(127), x(127), x(127), x(127), x(92)}},
  };
}

}  // namespace piece_cases
