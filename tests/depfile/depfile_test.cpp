// Which names a dependency file can carry, how they are escaped, and the
// file's layout.
#include "depfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct name_case {
  const char* name;
  bool trackable;
};

// Every reader (make, Ninja, CMake) must take the name back as it is.
const name_case name_cases[] = {
    {"/src/book.txt", true},
    {"/src/a b/c d.txt", true},  // blanks are escaped
    {"/src/h#sh.txt", false},    // CMake drops the escape for Ninja
    {"/src/dollar$.txt", false},
    {"/src/v1.2_final-(draft)+x,y@z!{a}~.txt", true},
    {"/src/Copy (2).txt", true},           // a parenthesis inside the name
    {"/src/\xc3\xa9t\xc3\xa9.txt", true},  // UTF-8
    {"/src/appendix (A)", false},          // make: an archive member
    {"/src/trailing ", false},             // runs into the line's " \"
    {"~/book.txt", false},                 // make: the home folder
    {"", false},
    {"/src/eq=ual.txt", false},      // make: a variable
    {"/src/co:lon.txt", false},      // make: a target
    {"/src/semi;colon.txt", false},  // make: a recipe
    {"/src/pipe|.txt", false},       // make: order-only prerequisites
    {"/src/per%cent.txt", false},    // make: a pattern
    {"/src/and&.txt", false},        // make: grouped targets
    {"/src/wild*.txt", false},       // make: wildcards
    {"/src/wild?.txt", false},
    {"/src/notes-[draft.txt", false},
    {"/src/back\\slash.txt", false},  // escapes differ between readers
    {"/src/quote\".txt", false},      // Ninja ends a name there
    {"/src/quote'.txt", false},
    {"/src/tick`.txt", false},
    {"/src/angle<.txt", false},
    {"/src/angle>.txt", false},
    {"/src/caret^.txt", false},
    {"/src/tab\t.txt", false},
    {"/src/cr\r.txt", false},
    {"/src/del\x7f.txt", false},
};

TEST(Depfile, TrackableNames) {
  for (const name_case& c : name_cases) {
    EXPECT_EQ(depfile::trackable(c.name, false), c.trackable) << c.name;
    EXPECT_EQ(depfile::trackable(c.name, true), c.trackable) << c.name;
  }
}

TEST(Depfile, ADriveLetterColonOnlyWhereNamesHaveThem) {
  EXPECT_TRUE(depfile::trackable("C:/src/book.txt", true));
  EXPECT_TRUE(depfile::trackable("z:/book.txt", true));
  EXPECT_FALSE(depfile::trackable("C:/src/book.txt", false));
  EXPECT_FALSE(depfile::trackable("C:/src/co:lon.txt", true));
  EXPECT_FALSE(depfile::trackable("1:/book.txt", true));
  EXPECT_FALSE(depfile::trackable("/C:/book.txt", true));
}

TEST(Depfile, EscapesBlanks) {
  std::string text;
  depfile::append_name(&text, "/a b/x  y");
  EXPECT_EQ(text, "/a\\ b/x\\ \\ y");
}

TEST(Depfile, ListsTheTargetThenThePartsWithAnEmptyRuleEach) {
  const std::vector<std::string> parts{"/t/book.txt", "/t/a b.txt"};
  EXPECT_EQ(depfile::contents("out/book out", parts),
            "out/book\\ out: \\\n"
            "  /t/book.txt \\\n"
            "  /t/a\\ b.txt\n"
            "\n"
            "/t/book.txt:\n"
            "\n"
            "/t/a\\ b.txt:\n");
}

// No file can be below the output file; where its path cannot be named, a
// relative name is the best there is.
TEST(Depfile, TheFileNeverMadeLiesBelowTheOutputWherePossible) {
  EXPECT_EQ(depfile::untracked_placeholder("/b/book.out", false),
            "/b/book.out/incmerge-untracked");
  EXPECT_EQ(depfile::untracked_placeholder("C:/b/book.out", true),
            "C:/b/book.out/incmerge-untracked");
  EXPECT_EQ(depfile::untracked_placeholder("/b=1/book.out", false),
            "incmerge-untracked");
  EXPECT_EQ(depfile::untracked_placeholder("", false), "incmerge-untracked");
}

}  // namespace
