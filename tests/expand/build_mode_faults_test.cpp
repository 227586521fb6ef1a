// Build mode on the scripted operating-system layer: a write or a renaming
// that fails at any step leaves the output as it was and no new file
// behind, and the output reaches the system in blocks, not line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_os_file.h"
#include "main.h"

namespace {

using textio::os::kind;

int run_build_mode() {
  std::vector<std::string> words{"incmerge", "--depfile", "deps", "book",
                                 "out"};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return incmerge_main(static_cast<int>(words.size()), argv.data());
}

bool has_new_file_left() {
  for (const std::string& name : fake_os::names()) {
    if (name.find(".incmerge-") != std::string::npos) {
      return true;
    }
  }
  return false;
}

class BuildModeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_os::reset();
    fake_os::add("book", kind::regular, "a\n#include \"part\"\nb\n");
    fake_os::add("part", kind::regular, "p\n");
    fake_os::add("out", kind::regular).written = "old output\r\n";
  }
  void TearDown() override { fake_os::reset(); }
};

TEST_F(BuildModeFaults, ReplacesTheOutputOnlyAfterAWholeMerge) {
  EXPECT_EQ(run_build_mode(), 0);
  EXPECT_EQ(fake_os::get("out").written, "a\r\np\r\nb\r\n");
  EXPECT_EQ(fake_os::get("deps").written,
            "out: \\\n  /fake/book \\\n  /fake/part\n\n/fake/book:\n\n"
            "/fake/part:\n");
  EXPECT_FALSE(has_new_file_left());
}

TEST_F(BuildModeFaults, AFailedStepKeepsTheOutputAndLeavesNoNewFile) {
  const struct {
    const char* name;
    std::deque<std::deque<std::ptrdiff_t>> new_file_writes;  // output, list
    const char* refused_rename;
    const char* message;
  } cases[] = {
      {"output_write_refused", {{-1}}, nullptr, "Can't write output file: out"},
      {"output_write_short", {{5, 0}}, nullptr, "Can't write output file: out"},
      {"list_write_refused",
       {{}, {-1}},
       nullptr,
       "Can't write dependency file: deps"},
      {"list_not_renamed", {}, "deps", "Can't write dependency file: deps"},
      {"output_not_renamed", {}, "out", "Can't write output file: out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake_os::script_new_files(c.new_file_writes);
    if (c.refused_rename != nullptr) {
      fake_os::fail_renames_to(c.refused_rename);
    }
    EXPECT_EQ(run_build_mode(), 1);
    const std::string& console = fake_os::console().written;
    EXPECT_EQ(console.substr(console.rfind("Can't")),
              std::string(c.message) + "\r\n");
    EXPECT_EQ(fake_os::get("out").written, "old output\r\n");
    EXPECT_FALSE(has_new_file_left());
  }
}

TEST_F(BuildModeFaults, TheOutputReachesTheSystemInBlocks) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) {
    lines += "line\n";
  }
  fake_os::add("book", kind::regular, lines);
  EXPECT_EQ(run_build_mode(), 0);
  EXPECT_EQ(fake_os::get("out").write_calls.size(), 1U);
  EXPECT_EQ(fake_os::get("out").written.size(), 2000U * 6);
}

}  // namespace
