// Build mode on the scripted operating-system layer: a write or a renaming
// that fails at any step leaves the output and the dependency file as they
// were and no new file behind, and the output reaches the system in
// blocks, not line by line.
#include <gtest/gtest.h>

#include <cstdint>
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

// The list that a merge of book and part writes.
const char* const book_list =
    "out: \\\n  /fake/book \\\n  /fake/part\n\n/fake/book:\n\n"
    "/fake/part:\n";

// A book of `count` parts whose names are long enough that their list
// fills more than one of the stream's blocks.
void add_book_of_many_parts(int count) {
  std::string book;
  for (int i = 0; i < count; ++i) {
    std::string name = "part-" + std::to_string(i) + "-" + std::string(90, 'x');
    book += "#include \"" + name + "\"\n";
    fake_os::add(name, kind::regular, "p\n");
  }
  fake_os::add("book", kind::regular, book);
}

class BuildModeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_os::reset();
    fake_os::add("book", kind::regular, "a\n#include \"part\"\nb\n");
    fake_os::add("part", kind::regular, "p\n");
    fake_os::add("out", kind::regular).written = "old output\r\n";
    // The list of an earlier build, the one file that may be written over.
    fake_os::object& deps = fake_os::add("deps", kind::regular, book_list);
    deps.written = book_list;
    deps_index_ = deps.index;
  }
  void TearDown() override { fake_os::reset(); }

  // The list of the earlier build is still there, untouched.
  void expect_old_list_kept() const {
    const fake_os::object& deps = fake_os::get("deps");
    EXPECT_EQ(deps.index, deps_index_) << "the dependency file was replaced";
    EXPECT_EQ(deps.written, book_list) << "the dependency file was changed";
    EXPECT_TRUE(deps.write_calls.empty()) << "the dependency file was written";
  }

 private:
  std::uint64_t deps_index_ = 0;
};

TEST_F(BuildModeFaults, ReplacesTheOutputOnlyAfterAWholeMerge) {
  EXPECT_EQ(run_build_mode(), 0);
  EXPECT_EQ(fake_os::get("out").written, "a\r\np\r\nb\r\n");
  EXPECT_EQ(fake_os::get("deps").written, book_list);
  EXPECT_FALSE(has_new_file_left());
}

// The list is written only after the whole output, and a list whose block
// write fails is refused even though its close succeeds.
TEST_F(BuildModeFaults, AFailedStepKeepsOutputAndListAndLeavesNoNewFile) {
  const struct {
    const char* name;
    std::deque<std::deque<std::ptrdiff_t>> new_file_writes;  // output, list
    const char* refused_rename;
    int many_parts;  // a book of this many parts in place of book and part
    bool list_kept;  // false where the list is written before the rename
    const char* message;
  } cases[] = {
      {"output_write_refused",
       {{-1}},
       nullptr,
       0,
       true,
       "Can't write output file: out"},
      {"output_write_short",
       {{5, 0}},
       nullptr,
       0,
       true,
       "Can't write output file: out"},
      {"list_write_refused",
       {{}, {-1}},
       nullptr,
       0,
       true,
       "Can't write dependency file: deps"},
      {"list_over_a_block_write_refused",
       {{}, {-1}},
       nullptr,
       400,
       true,
       "Can't write dependency file: deps"},
      {"list_not_renamed",
       {},
       "deps",
       0,
       true,
       "Can't write dependency file: deps"},
      {"output_not_renamed",
       {},
       "out",
       0,
       false,
       "Can't write output file: out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.many_parts != 0) {
      add_book_of_many_parts(c.many_parts);
    }
    fake_os::script_new_files(c.new_file_writes);
    if (c.refused_rename != nullptr) {
      fake_os::fail_renames_to(c.refused_rename);
    }
    EXPECT_EQ(run_build_mode(), 1);
    const std::string& console = fake_os::console().written;
    EXPECT_EQ(console.substr(console.rfind("Can't")),
              std::string(c.message) + "\r\n");
    EXPECT_EQ(fake_os::get("out").written, "old output\r\n");
    if (c.list_kept) {
      expect_old_list_kept();
    }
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
