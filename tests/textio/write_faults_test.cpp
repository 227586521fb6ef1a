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
