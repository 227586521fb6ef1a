// Reading through the scripted operating-system layer: reads that end
// between CR and LF, bytes held back on a pipe, failing reads, 0x1A on each
// kind of object, and the size of every read asked of the system.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_os_file.h"
#include "textio/fstream.h"
#include "textio/ostream.h"
#include "textio/process.h"

namespace {

using textio::ios;
using textio::os::kind;

constexpr int line_buffer_size = 128;

class ReadFaults : public ::testing::Test {
 protected:
  void SetUp() override { fake_os::reset(); }
  void TearDown() override { fake_os::reset(); }
};

struct scripted_read {
  const char* name;
  kind type;
  std::string data;
  std::vector<std::ptrdiff_t> script;  // the most each read delivers
  std::vector<std::string> pieces;
  bool last_piece_at_end;  // delivered with eofbit alone
  std::vector<std::size_t> read_requests;
  int step_backs;
};

// Reads every piece, then the read that fails; no stream ever reports more
// than the end of its input.
void check(const scripted_read& c) {
  fake_os::object& o = fake_os::add(c.name, c.type, c.data);
  o.read_script.assign(c.script.begin(), c.script.end());
  textio::ifstream in(c.name);
  ASSERT_TRUE(in.good());
  char line[line_buffer_size];
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_TRUE(in.getline(line, sizeof line, '\n'));
    const bool at_end = c.last_piece_at_end && i + 1 == c.pieces.size();
    EXPECT_EQ(in.rdstate(), at_end ? ios::eofbit : ios::goodbit);
    EXPECT_EQ(std::string(line), c.pieces[i]);
  }
  EXPECT_FALSE(in.getline(line, sizeof line, '\n'));
  EXPECT_EQ(in.rdstate(), ios::eofbit | ios::failbit);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(o.read_requests, c.read_requests);
  EXPECT_EQ(o.step_backs, c.step_backs);
}

TEST_F(ReadFaults, ScriptedReads) {
  const std::string sub = "\x1a";
  // Columns: kind, data, what each read delivers at most, the pieces, whether
  // the last came with eofbit, the sizes asked of the system, steps back.
  // clang-format off
  const scripted_read cases[] = {
      // A read that fails ends the input like its end: no badbit, and the
      // characters before it form the last piece.
      {"fails_mid_file", kind::regular, "one\ntwo\nthree\n", {6, -1},
       {"one", "tw"}, true, {512, 512}, 0},
      {"fails_after_line_end", kind::regular, "one\ntwo\n", {4, -1},
       {"one"}, false, {512, 512}, 0},
      {"fails_on_the_byte_after_cr", kind::regular, "ab\r\ncd\n", {3, -1},
       {"ab\r"}, true, {512, 1}, 0},
      // A read that ends in CR looks at one more byte.
      {"pipe_crlf_split", kind::pipe, "ab\r\ncd\n", {3},
       {"ab", "cd"}, false, {512, 1, 512, 512}, 0},
      {"pipe_holds_back_the_byte", kind::pipe, "ab\rxy\n", {3},
       {"ab\rxy"}, false, {512, 1, 511, 512}, 0},
      {"pipe_held_cr_then_lf", kind::pipe, "ab\r\r\ncd\n", {3, 1, 1},
       {"ab\r", "cd"}, false, {512, 1, 511, 512, 512}, 0},
      {"pipe_cr_at_its_end", kind::pipe, "ab\r", {3},
       {"ab\r"}, true, {512, 1}, 0},
      {"regular_steps_back", kind::regular, "ab\rxy\n", {3},
       {"ab\rxy"}, false, {512, 1, 512, 512}, 1},
      // A short read after a longer one leaves the older bytes behind it in
      // the buffer: the LF just past its CR is stale, not the CR's partner.
      {"regular_cr_before_stale_lf", kind::regular, "ab\nx\ry\n", {3, 2, 1, 2},
       {"ab", "x\ry"}, false, {512, 512, 1, 512, 512}, 1},
      {"pipe_cr_before_stale_lf", kind::pipe, "ab\nx\ry\n", {3, 2, 1, 2},
       {"ab", "x\ry"}, false, {512, 512, 1, 511, 512}, 0},
      // 0x1A ends a file or pipe for good: nothing after it is ever read.
      {"pipe_eof_byte", kind::pipe, "ab" + sub + "cd\nef\n", {},
       {"ab"}, true, {512}, 0},
      {"pipe_held_eof_byte", kind::pipe, "ab\r" + sub + "cd\n", {3},
       {"ab\r"}, true, {512, 1}, 0},
      {"regular_eof_byte_after_cr", kind::regular, "ab\r" + sub + "cd\n", {3},
       {"ab\r"}, true, {512, 1, 512}, 1},
      // A terminal drops the rest of the read that held 0x1A and goes on,
      // unless 0x1A came first in what that read delivered.
      {"device_drops_rest_of_read", kind::device,
       "ab" + sub + "junk" "cd\n" + sub + "more\n", {7, 3, 5},
       {"abcd"}, false, {512, 512, 512}, 0},
      {"device_eof_byte_after_held_byte", kind::device,
       "ab\rx" + sub + "more\n", {3, 1, 7},
       {"ab\rx"}, true, {512, 1, 511}, 0},
      {"device_held_eof_byte", kind::device, "ab\r" + sub + "more\n", {3, 1},
       {"ab\r"}, true, {512, 1}, 0},
      // A CR cut off by 0x1A is no half of a CR LF: the LF that the next
      // read brings ends the line, and the CR stays in it.
      {"device_cr_before_eof_byte", kind::device,
       "ab\r" + sub + "\nmore\n", {4},
       {"ab\r", "more"}, false, {512, 512, 512}, 0},
  };
  // clang-format on
  for (const scripted_read& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST_F(ReadFaults, RegularFileHoldsTheByteWhenStepBackFails) {
  fake_os::object& o = fake_os::add("f", kind::regular, "ab\rxy\n");
  o.read_script = {3};
  o.step_back_fails = true;
  textio::ifstream in("f");
  char line[line_buffer_size];
  EXPECT_TRUE(in.getline(line, sizeof line, '\n'));
  EXPECT_STREQ(line, "ab\rxy");
  EXPECT_EQ(o.step_backs, 1);
  EXPECT_EQ(o.read_requests, (std::vector<std::size_t>{512, 1, 511}));
}

// The streams' table bounds the open files, whatever the system allows.
TEST_F(ReadFaults, TableRefusesWithoutAskingTheSystem) {
  fake_os::add("f", kind::regular, "x\n");
  std::vector<std::unique_ptr<textio::ifstream>> inputs;
  for (int i = 0; i < 2045; ++i) {
    inputs.push_back(std::make_unique<textio::ifstream>("f"));
    ASSERT_TRUE(inputs.back()->good()) << "open " << i;
  }
  const int calls = fake_os::open_calls();
  textio::ifstream beyond("f");
  EXPECT_EQ(beyond.rdstate(), ios::failbit);
  EXPECT_EQ(fake_os::open_calls(), calls);
  textio::ofstream out("out");
  EXPECT_TRUE(out.fail());
  inputs.clear();
  EXPECT_EQ(fake_os::get("f").closes, 2045);
}

// The process is prepared where the program says so, never as a side effect
// of a stream, and only once.
TEST_F(ReadFaults, ProcessPreparedOnceWhenAsked) {
  fake_os::add("f", kind::regular, "x\n");
  textio::ifstream a("f");
  textio::ofstream out("out");
  textio::cout << "line" << textio::endl;
  EXPECT_EQ(fake_os::prepare_calls(), 0);
  textio::prepare_process();
  textio::prepare_process();
  EXPECT_EQ(fake_os::prepare_calls(), 1);
  EXPECT_EQ(fake_os::prepared_open_files(), 2048u);
}

TEST_F(ReadFaults, FailedCloseStillReleasesTheFile) {
  fake_os::object& o = fake_os::add("f", kind::regular, "x\n");
  o.close_fails = true;
  textio::ifstream in("f");
  in.close();
  EXPECT_EQ(in.rdstate(), ios::failbit);
  EXPECT_FALSE(in.is_open());
  EXPECT_EQ(o.closes, 1);
}

TEST_F(ReadFaults, BufferTellsAFailedReadFromTheEnd) {
  struct end_case {
    const char* name;
    std::vector<std::ptrdiff_t> script;
    bool read_failed;
  };
  // The stream sees both as the end of its input; only the buffer knows
  // that the file was not read whole.
  const end_case cases[] = {
      {"end_of_file", {}, false},
      {"read_fails", {4, -1}, true},
      {"byte_after_cr_fails", {3, -1}, true},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_os::reset();
    fake_os::add(c.name, kind::regular, "ab\r\ncd\n")
        .read_script.assign(c.script.begin(), c.script.end());
    textio::ifstream in(c.name);
    char line[line_buffer_size];
    while (in.getline(line, sizeof line, '\n')) {
    }
    EXPECT_EQ(in.rdstate(), ios::eofbit | ios::failbit);
    EXPECT_EQ(in.rdbuf()->read_failed(), c.read_failed);
    in.close();
    EXPECT_FALSE(in.rdbuf()->read_failed());
  }
}

}  // namespace
