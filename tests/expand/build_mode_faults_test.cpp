// Build mode on the scripted operating-system layer: a write or a renaming
// that fails at any step leaves the output and the dependency file as they
// were and no new file behind, and the output reaches the system in
// blocks, not line by line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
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

// The list of an earlier build, from before the book included its part: a
// merge writes its new list over it, where it would keep a list that came
// out the same.
const char* const earlier_list = "out: \\\n  /fake/book\n\n/fake/book:\n";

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
    fake_os::object& deps = fake_os::add("deps", kind::regular, earlier_list);
    deps.written = earlier_list;
    deps_index_ = deps.index;
  }
  void TearDown() override { fake_os::reset(); }

  // The list of the earlier build is still there, untouched.
  void expect_old_list_kept() const {
    const fake_os::object& deps = fake_os::get("deps");
    EXPECT_EQ(deps.index, deps_index_) << "the dependency file was replaced";
    EXPECT_EQ(deps.written, earlier_list) << "the dependency file was changed";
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
    int many_parts;  // a book of this many parts in place of book and part
    const char* message;
    void (*arrange)();
  } cases[] = {
      {"output_write_refused",
       {{-1}},
       0,
       "Can't write output file: out",
       [] {}},
      {"output_write_short",
       {{5, 0}},
       0,
       "Can't write output file: out",
       [] {}},
      {"list_write_refused",
       {{}, {-1}},
       0,
       "Can't write dependency file: deps",
       [] {}},
      {"list_over_a_block_write_refused",
       {{}, {-1}},
       400,
       "Can't write dependency file: deps",
       [] {}},
      // A list is never written in place, where a cut one would mislead
      // every build tool that reads it.
      {"list_rename_refused",
       {},
       0,
       "Can't write dependency file: deps",
       [] { fake_os::fail_renames_to("deps"); }},
      {"no_new_file_beside_list",
       {},
       0,
       "Can't create dependency file in this folder, choose one you may "
       "write: .",
       [] { fake_os::refuse_new_files("deps"); }},
  };
  std::size_t rows_run = 0;
  for (const auto& c : cases) {
    ++rows_run;
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.many_parts != 0) {
      add_book_of_many_parts(c.many_parts);
    }
    fake_os::script_new_files(c.new_file_writes);
    c.arrange();
    EXPECT_EQ(run_build_mode(), 1);
    const std::string& console = fake_os::console().written;
    EXPECT_EQ(console.substr(console.rfind("Can't")),
              std::string(c.message) + "\r\n");
    EXPECT_EQ(fake_os::get("out").written, "old output\r\n");
    expect_old_list_kept();
    EXPECT_FALSE(has_new_file_left());
  }
  EXPECT_EQ(rows_run, std::size(cases));
}

// A dependency file is written over only when all of it was read and is
// a list: one whose read fails after a list's bytes may hold more.
TEST_F(BuildModeFaults, AListNotReadToItsEndIsNotWrittenOver) {
  const std::string text = std::string(book_list) + "and my notes\n";
  fake_os::object& deps = fake_os::get("deps");
  deps.data = text;
  deps.written = text;
  deps.reads_fail_after = static_cast<std::ptrdiff_t>(std::strlen(book_list));
  EXPECT_EQ(run_build_mode(), 1);
  EXPECT_EQ(fake_os::console().written,
            "Can't write dependency file over a file that is not a "
            "dependency list: deps\r\n"
            "Move that file away, or name another dependency file.\r\n");
  EXPECT_EQ(fake_os::get("out").written, "old output\r\n");
  EXPECT_EQ(fake_os::get("deps").written, text)
      << "a file read only in part was written over";
  EXPECT_FALSE(has_new_file_left());
}

const char* const whole_list =
    "out: \\\n  /fake/book \\\n  /fake/part\n\n/fake/book:\n\n/fake/part:\n";
const char* const guard_list =
    "out: \\\n  /fake/out/incmerge-untracked\n\n"
    "/fake/out/incmerge-untracked:\n";

// Where no new file can take the output's place, the output itself is
// written: the same object holds the merge, and the list is whole.
TEST_F(BuildModeFaults, WritesInPlaceWhereNoNewFileCanReplaceTheOutput) {
  const struct {
    const char* name;
    void (*arrange)();
  } cases[] = {
      {"no_new_file_beside_output", [] { fake_os::refuse_new_files("out"); }},
      {"hard_link", [] { fake_os::get("out").links = 2; }},
      {"owner_not_givable", [] { fake_os::get("out").owner_givable = false; }},
      {"output_rename_refused", [] { fake_os::fail_renames_to("out"); }},
  };
  std::size_t rows_run = 0;
  for (const auto& c : cases) {
    ++rows_run;
    SCOPED_TRACE(c.name);
    SetUp();
    // A list this program wrote, so that it may be written over.
    const std::string old_list = "out: \\\n  /fake/old\n\n/fake/old:\n";
    fake_os::add("deps", kind::regular, old_list).written = old_list;
    const std::uint64_t output = fake_os::get("out").index;
    const std::uint64_t list = fake_os::get("deps").index;
    c.arrange();
    EXPECT_EQ(run_build_mode(), 0);
    EXPECT_EQ(fake_os::get("out").written, "a\r\np\r\nb\r\n");
    EXPECT_EQ(fake_os::get("deps").written, whole_list);
    EXPECT_FALSE(has_new_file_left());
    EXPECT_EQ(fake_os::get("out").index, output);
    EXPECT_NE(fake_os::get("deps").index, list)
        << "the list was written in place";
  }
  EXPECT_EQ(rows_run, std::size(cases));
}

// A list that comes out as it was is left as it is where nothing wrote it
// since it was read; where a guard list stood in between, it is written
// again.
TEST_F(BuildModeFaults, KeepsAListThatComesOutTheSameUnlessAGuardStood) {
  const struct {
    const char* name;
    void (*arrange)();
    bool list_kept;
  } cases[] = {
      {"replaced", [] {}, true},
      {"output_in_place", [] { fake_os::get("out").links = 2; }, false},
      {"output_rename_refused", [] { fake_os::fail_renames_to("out"); }, false},
  };
  std::size_t rows_run = 0;
  for (const auto& c : cases) {
    ++rows_run;
    SCOPED_TRACE(c.name);
    SetUp();
    fake_os::add("deps", kind::regular, book_list).written = book_list;
    const std::uint64_t list = fake_os::get("deps").index;
    c.arrange();
    EXPECT_EQ(run_build_mode(), 0);
    EXPECT_EQ(fake_os::get("out").written, "a\r\np\r\nb\r\n");
    const fake_os::object& deps = fake_os::get("deps");
    EXPECT_EQ(deps.written, book_list);
    EXPECT_EQ(deps.index == list && deps.write_calls.empty(), c.list_kept);
    EXPECT_FALSE(has_new_file_left());
  }
  EXPECT_EQ(rows_run, std::size(cases));
}

// An output written in place is not whole until the merge ends: until then
// the list names a file that is never made, so the next build merges again.
TEST_F(BuildModeFaults, AnInPlaceWriteThatFailsLeavesTheGuardList) {
  const struct {
    const char* name;
    void (*arrange)();
  } cases[] = {
      {"merge_into_output",
       [] {
         fake_os::get("out").links = 2;
         fake_os::get("out").write_script = {-1};
       }},
      {"copy_after_refused_rename",
       [] {
         fake_os::fail_renames_to("out");
         fake_os::get("out").write_script = {-1};
       }},
      // Every byte taken, but the system reports a failure as it closes.
      {"close_after_merge_into_output",
       [] {
         fake_os::get("out").links = 2;
         fake_os::get("out").close_fails = true;
       }},
  };
  std::size_t rows_run = 0;
  for (const auto& c : cases) {
    ++rows_run;
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    EXPECT_EQ(run_build_mode(), 1);
    const std::string& console = fake_os::console().written;
    EXPECT_EQ(console.substr(console.rfind("Can't")),
              "Can't write output file: out\r\n");
    EXPECT_EQ(fake_os::get("deps").written, guard_list);
    EXPECT_FALSE(has_new_file_left());
  }
  EXPECT_EQ(rows_run, std::size(cases));
}

// The guard list goes first: where it cannot be written, the output that
// would be written in place keeps its bytes.
TEST_F(BuildModeFaults, AnInPlaceWriteStartsOnlyBehindTheGuardList) {
  fake_os::get("out").links = 2;
  fake_os::script_new_files({{-1}});  // the guard list's new file
  EXPECT_EQ(run_build_mode(), 1);
  EXPECT_EQ(fake_os::console().written,
            "Can't write dependency file: deps\r\n");
  EXPECT_EQ(fake_os::get("out").written, "old output\r\n")
      << "the output was written with no guard list";
  EXPECT_EQ(fake_os::get("out").truncates, 0);
  expect_old_list_kept();
  EXPECT_FALSE(has_new_file_left());
}

// Copies left by a merge that could not remove them go; one that another
// merge still writes, or a file that merely looks alike, stays.
TEST_F(BuildModeFaults, RemovesAbandonedCopiesOnly) {
  fake_os::add(".out.incmerge-0123456789abcdef", kind::regular);
  fake_os::add(".out.incmerge-fedcba9876543210", kind::regular).in_use = true;
  fake_os::add(".out.incmerge-0123456789abcdeg", kind::regular);
  fake_os::add(".out.incmerge-0123456789abcdef0", kind::regular);
  fake_os::add(".other.incmerge-0123456789abcdef", kind::regular);
  EXPECT_EQ(run_build_mode(), 0);
  const std::vector<std::string> names = fake_os::names();
  const std::vector<std::string> hidden(names.begin(), names.begin() + 4);
  EXPECT_EQ(
      hidden,
      (std::vector<std::string>{
          ".other.incmerge-0123456789abcdef", ".out.incmerge-0123456789abcdef0",
          ".out.incmerge-0123456789abcdeg", ".out.incmerge-fedcba9876543210"}));
  EXPECT_EQ(names.size(), 8U);  // and book, deps, out, part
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
