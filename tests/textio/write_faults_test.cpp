// Writing through the scripted operating-system layer: one write per line,
// short writes, writes that take nothing, and failures during an insertion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_os_file.h"
#include "textio/fstream.h"
#include "textio/ostream.h"

namespace {

using textio::endl;
using textio::ios;
using textio::os::kind;

class WriteFaults : public ::testing::Test {
 protected:
  void SetUp() override { fake_os::reset(); }
  void TearDown() override { fake_os::reset(); }
};

using calls = std::vector<std::string>;

// Every line reaches the system in one write together with its CR LF, on
// the output file and on the console alike.
TEST_F(WriteFaults, OneWritePerLine) {
  const std::string piece_127(127, 'x');
  textio::ofstream out("out");
  fake_os::object& file = fake_os::get("out");
  out << "first" << endl;
  out << "" << endl;
  out << piece_127.c_str() << endl;
  out << "Reading file: "
      << "a\r" << endl;
  out << "pending";
  const calls lines = {"first\r\n", "\r\n", piece_127 + "\r\n",
                       "Reading file: a\r\r\n"};
  EXPECT_EQ(file.write_calls, lines);
  out.close();
  EXPECT_EQ(file.write_calls.back(), "pending");
  EXPECT_EQ(file.write_calls.size(), lines.size() + 1);

  textio::cout << "Reading file: "
               << "a.txt" << endl;
  textio::cout << "Error in #include:" << endl << "#include x" << endl;
  EXPECT_EQ(fake_os::console().write_calls,
            (calls{"Reading file: a.txt\r\n", "Error in #include:\r\n",
                   "#include x\r\n"}));
  EXPECT_EQ(textio::cout.rdstate(), ios::goodbit);
}

// A console that shows characters is handed each flushed line as text:
// UTF-8 where the bytes are UTF-8, the system's 8-bit code page otherwise.
// A character that a full buffer cuts in two reaches it whole; nothing is
// held back at a line end, not even a byte that begins a character.
TEST_F(WriteFaults, ConsoleIsHandedWholeCharactersAsText) {
  fake_os::object& screen = fake_os::console();
  screen.shows_text = true;
  textio::ostream_withassign console(textio::os::standard_output());
  const std::string prefix = "Reading file: ";
  // The buffer fills after the first byte of the last character.
  const std::string long_name(textio::filebuf::write_size - 1 - prefix.size(),
                              'n');
  const struct {
    std::string name;
    calls shown;
    std::vector<bool> as_utf8;
  } cases[] = {
      {"ascii.txt", {prefix + "ascii.txt\r\n"}, {true}},
      {"\xc3\xa9-\xd0\x96-\xe6\xbc\xa2-\xf0\x9d\x84\x9e.txt",
       {prefix + "\xc3\xa9-\xd0\x96-\xe6\xbc\xa2-\xf0\x9d\x84\x9e.txt\r\n"},
       {true}},
      {"\xe9.txt", {prefix + "\xe9.txt\r\n"}, {false}},
      {"cut\xc3", {prefix + "cut\xc3\r\n"}, {false}},
      {long_name + "\xc3\xa9",
       {prefix + long_name, "\xc3\xa9\r\n"},
       {true, true}},
      {long_name + "\xf0\x9d\x84\x9e",
       {prefix + long_name, "\xf0\x9d\x84\x9e\r\n"},
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.write_calls.clear();
    screen.text_is_utf8.clear();
    console << prefix.c_str() << c.name.c_str() << endl;
    EXPECT_EQ(screen.write_calls, c.shown);
    EXPECT_EQ(screen.text_is_utf8, c.as_utf8);
    EXPECT_EQ(console.rdstate(), ios::goodbit);
  }
  // A console that refuses the text fails the stream, as a failed write
  // does.
  screen.write_script = {-1};
  console << "lost" << endl;
  EXPECT_EQ(console.rdstate(), ios::failbit);
}

// A flush that hands over less than the buffer keeps the rest at its front;
// later insertions are dropped, and every later flush tries the rest again.
TEST_F(WriteFaults, UntakenBytesStayForTheNextFlush) {
  const struct {
    const char* name;
    std::ptrdiff_t first_write;  // the most the first write takes, or -1
    std::string taken_first;
  } cases[] = {
      {"short", 3, "hel"},
      {"between_cr_and_lf", 6, "hello\r"},
      {"takes_nothing", 0, ""},
      {"fails", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_os::reset();
    fake_os::add("out", kind::regular).write_script = {c.first_write, 0};
    textio::ofstream out("out");
    fake_os::object& file = fake_os::get("out");
    out << "hello" << endl;
    EXPECT_EQ(out.rdstate(), ios::failbit);
    EXPECT_EQ(file.written, c.taken_first);
    out << "dropped" << endl;  // its write takes nothing
    EXPECT_EQ(out.rdstate(), ios::failbit);
    EXPECT_EQ(file.written, c.taken_first);
    out << "dropped" << endl;  // now the rest goes out
    EXPECT_EQ(out.rdstate(), ios::failbit);
    EXPECT_EQ(file.written, "hello\r\n");
    const std::string rest =
        std::string("hello\r\n").substr(c.taken_first.size());
    EXPECT_EQ(file.write_calls, (calls{"hello\r\n", rest, rest}));
    out.close();  // nothing left: the close succeeds and clears the flags
    EXPECT_EQ(out.rdstate(), ios::goodbit);
    EXPECT_FALSE(out.is_open());
  }
}

// A full buffer that cannot be handed over during an insertion drops the rest
// of the string and sets badbit; what the buffer held goes out later.
TEST_F(WriteFaults, FailedHandOverDuringInsertion) {
  fake_os::add("out", kind::regular).write_script = {-1};
  textio::ofstream out("out");
  fake_os::object& file = fake_os::get("out");
  const std::string text(5000, 'x');
  out << text.c_str();
  EXPECT_EQ(out.rdstate(), ios::failbit | ios::badbit);
  EXPECT_EQ(file.write_calls.size(), 1u);
  out << endl;  // drops its LF, hands the buffer over
  EXPECT_EQ(out.rdstate(), ios::failbit | ios::badbit);
  EXPECT_FALSE(file.written.empty());
  EXPECT_LT(file.written.size(), text.size());
  EXPECT_EQ(file.written, std::string(file.written.size(), 'x'));
  out.close();
  EXPECT_EQ(out.rdstate(), ios::goodbit);
}

// write_line is the expander's shortcut for inserting a piece and a line
// end: every byte, write call and flag must match those of `<< s << endl`,
// also where a hand-over falls inside the line or fails there.
TEST_F(WriteFaults, WriteLineDoesWhatInsertionAndEndlDo) {
  struct outcome {
    std::string written;
    calls write_calls;
    unsigned state_after_line;
    unsigned state_after_close;
  };
  const struct {
    const char* name;
    std::size_t pending;  // bytes inserted before the line, not yet flushed
    std::string line;
    std::vector<std::ptrdiff_t> write_script;
    bool earlier_line;  // a line written before, which meets the script
    bool close_first;
  } cases[] = {
      {"plain", 0, "hello", {}, false, false},
      {"empty", 0, "", {}, false, false},
      {"longest_piece", 0, std::string(127, 'x'), {}, false, false},
      {"hand_over_inside_the_piece",
       1000,
       std::string(100, 'y'),
       {},
       false,
       false},
      {"hand_over_between_cr_and_lf", 1023, "", {}, false, false},
      {"hand_over_fails_inside_the_piece",
       1000,
       "abcdefghijklmnopqrstuvwxyz",
       {-1},
       false,
       false},
      {"hand_over_fails_at_the_line_end", 1023, "", {-1}, false, false},
      {"earlier_line_failed", 0, "next", {3, 0}, true, false},
      {"closed_stream", 0, "late", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&c](auto write) {
      fake_os::reset();
      fake_os::add("out", kind::regular).write_script = {c.write_script.begin(),
                                                         c.write_script.end()};
      textio::ofstream out("out");
      fake_os::object& file = fake_os::get("out");
      if (c.close_first) {
        out.close();
      }
      const std::string pending(c.pending, 'p');
      out << pending.c_str();
      if (c.earlier_line) {
        out << "first" << endl;
      }
      write(out, c.line);
      outcome result{{}, {}, out.rdstate(), 0};
      out.close();
      result.state_after_close = out.rdstate();
      result.written = file.written;
      result.write_calls = file.write_calls;
      return result;
    };
    const outcome inserted =
        run([](textio::ofstream& out, const std::string& line) {
          out << line.c_str() << endl;
        });
    const outcome written =
        run([](textio::ofstream& out, const std::string& line) {
          out.write_line(line.c_str(), line.size());
        });
    EXPECT_EQ(written.written, inserted.written);
    EXPECT_EQ(written.write_calls, inserted.write_calls);
    EXPECT_EQ(written.state_after_line, inserted.state_after_line);
    EXPECT_EQ(written.state_after_close, inserted.state_after_close);
  }
}

TEST_F(WriteFaults, CloseReleasesTheFileWhenItFails) {
  const struct {
    const char* name;
    bool flush_fails;
    bool close_fails;
    std::string written;
  } cases[] = {
      {"flush_fails", true, false, ""},
      {"close_fails", false, true, "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_os::reset();
    fake_os::object& file = fake_os::add("out", kind::regular);
    if (c.flush_fails) {
      file.write_script = {-1};
    }
    file.close_fails = c.close_fails;
    textio::ofstream out("out");
    out << "tail";
    out.close();
    EXPECT_EQ(out.rdstate(), ios::failbit);
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(file.closes, 1);
    EXPECT_EQ(file.written, c.written);
    out << "dropped";
    out.close();
    EXPECT_EQ(file.closes, 1);
    EXPECT_EQ(file.write_calls.size(), 1u) << "a released file is not written";
  }
}

}  // namespace
