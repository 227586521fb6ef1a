// The driver and the expander on the scripted operating-system layer: a
// failed read at each level, a failed open deep in the tree, the output
// file refused as an input, and writes of the output that fail, recover or
// fail only at the close. Console, output and exit status, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_os_file.h"
#include "main.h"

namespace {

using textio::os::kind;

// Three files, each including the next; the last one holds one line.
void add_chain() {
  fake_os::add("f1", kind::regular, "a1\n#include \"f2\"\nb1\n");
  fake_os::add("f2", kind::regular, "a2\n#include \"f3\"\nb2\n");
  fake_os::add("f3", kind::regular, "a3\n");
}

struct run_result {
  int status;
  std::string console;
};

run_result run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const int status = incmerge_main(static_cast<int>(words.size()), argv.data());
  return {status, fake_os::console().written};
}

class DriverFaults : public ::testing::Test {
 protected:
  void SetUp() override { fake_os::reset(); }
  void TearDown() override { fake_os::reset(); }
};

TEST_F(DriverFaults, AStopAtAnyLevelEndsTheRunWithStatusOne) {
  const std::string reading = "Reading file: ";
  const struct {
    const char* name;
    const char* failing;  // the file whose read fails after 3 bytes
    const char* missing;  // the file that cannot be opened
    std::string console;
    std::string output;
  } cases[] = {
      {"whole", nullptr, nullptr,
       reading + "f1\r\n" + reading + "f2\r\n" + reading + "f3\r\n",
       "a1\r\na2\r\na3\r\nb2\r\nb1\r\n"},
      {"read_fails_at_level_1", "f1", nullptr,
       reading + "f1\r\nCan't read input file: f1\r\n", "a1\r\n"},
      {"read_fails_at_level_2", "f2", nullptr,
       reading + "f1\r\n" + reading + "f2\r\nCan't read input file: f2\r\n",
       "a1\r\na2\r\n"},
      {"read_fails_at_level_3", "f3", nullptr,
       reading + "f1\r\n" + reading + "f2\r\n" + reading +
           "f3\r\nCan't read input file: f3\r\n",
       "a1\r\na2\r\na3\r\n"},
      {"open_fails_at_level_3", nullptr, "f3",
       reading + "f1\r\n" + reading + "f2\r\nCan't open input file: f3\r\n",
       "a1\r\na2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_os::reset();
    add_chain();
    if (c.failing != nullptr) {
      fake_os::get(c.failing).read_script = {3, -1};
    }
    if (c.missing != nullptr) {
      fake_os::reset();
      fake_os::add("f1", kind::regular, "a1\n#include \"f2\"\nb1\n");
      fake_os::add("f2", kind::regular, "a2\n#include \"f3\"\nb2\n");
    }
    const run_result r = run({"incmerge", "f1", "out"});
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(fake_os::get("out").written, c.output);
    EXPECT_EQ(r.status, c.failing == nullptr && c.missing == nullptr ? 0 : 1);
  }
}

// The output file as infile is refused before it is emptied; as a nested
// file, when it is met. A device is never the output file.
TEST_F(DriverFaults, TheOutputFileIsNeverReadBack) {
  fake_os::add("out", kind::regular).written = "kept\r\n";
  run_result r = run({"incmerge", "out", "out"});
  EXPECT_EQ(r.console, "Can't include output file: out\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake_os::get("out").written, "kept\r\n");
  EXPECT_EQ(fake_os::get("out").truncates, 0);

  fake_os::reset();
  fake_os::add("in", kind::regular, "a\n#include \"out\"\nb\n");
  r = run({"incmerge", "in", "out"});
  EXPECT_EQ(r.console,
            "Reading file: in\r\nCan't include output file: out\r\n");
  EXPECT_EQ(fake_os::get("out").written, "a\r\n");
  EXPECT_EQ(r.status, 1);

  fake_os::reset();
  fake_os::add("null", kind::device);
  fake_os::add("in", kind::regular, "a\n#include \"null\"\nb\n");
  r = run({"incmerge", "in", "null"});
  EXPECT_EQ(r.console, "Reading file: in\r\nReading file: null\r\n");
  EXPECT_EQ(r.status, 0);
}

// A file is known by its volume and its index on that volume together: a
// file with the output's index on another volume is another file, as infile
// and as a nested file.
TEST_F(DriverFaults, TheOutputsIndexOnAnotherVolumeIsAnotherFile) {
  const struct {
    const char* name;
    const char* infile;
    std::string console;
    std::string output;
  } cases[] = {
      {"infile", "twin", "Reading file: twin\r\n", "t\r\n"},
      {"nested", "in", "Reading file: in\r\nReading file: twin\r\n",
       "a\r\nt\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_os::reset();
    const fake_os::object& out = fake_os::add("out", kind::regular);
    fake_os::object& twin = fake_os::add("twin", kind::regular, "t\n");
    twin.index = out.index;
    twin.volume = out.volume + 1;
    fake_os::add("in", kind::regular, "a\n#include \"twin\"\nb\n");
    const run_result r = run({"incmerge", c.infile, "out"});
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(fake_os::get("out").written, c.output);
    EXPECT_EQ(r.status, 0);
  }
}

// Every line must reach the output, or the run says it did not: also when
// the failure is past by the time the output is closed, and when only the
// close fails.
TEST_F(DriverFaults, ALostLineIsReportedHoweverTheWritesEnd) {
  const std::string lost =
      "Reading file: f1\r\nReading file: f2\r\nReading file: f3\r\n"
      "Can't write output file: out\r\n";
  const struct {
    const char* name;
    std::vector<std::ptrdiff_t> write_script;
    bool close_fails;
    std::string console;
    int status;
  } cases[] = {
      {"every_write_fails", {-1, -1, -1, -1, -1, -1, -1}, false, lost, 1},
      {"short_write_then_room", {2}, false, lost, 1},
      {"one_failure_then_room", {-1}, false, lost, 1},
      {"only_the_close_fails", {}, true, lost, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_os::reset();
    add_chain();
    fake_os::object& out = fake_os::add("out", kind::regular);
    out.write_script.assign(c.write_script.begin(), c.write_script.end());
    out.close_fails = c.close_fails;
    const run_result r = run({"incmerge", "f1", "out"});
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(out.closes, 1);
  }
}

}  // namespace
