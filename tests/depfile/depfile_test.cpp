// Which names a dependency file can carry, how they are escaped, and the
// file's layout.
#include "depfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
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
    {"/src/\xff\xfe.txt", true},           // the highest byte values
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

depfile::name_list list_of(const std::vector<std::string>& names) {
  depfile::name_list list;
  for (const std::string& name : names) {
    list.append(name);
  }
  return list;
}

TEST(Depfile, ListsTheTargetThenThePartsWithAnEmptyRuleEach) {
  EXPECT_EQ(
      depfile::contents("out/book out", list_of({"/t/book.txt", "/t/a b.txt"})),
      "out/book\\ out: \\\n"
      "  /t/book.txt \\\n"
      "  /t/a\\ b.txt\n"
      "\n"
      "/t/book.txt:\n"
      "\n"
      "/t/a\\ b.txt:\n");
}

// A name that the merge may write, drawn from characters that a build tool
// reads back as they are, blanks and UTF-8 among them.
std::string random_name(std::mt19937* random) {
  static const std::string characters = "ab/. -_+(){}~@!,9\xc3\xa9:";
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
  std::string name;
  do {
    name = "/";
    for (std::size_t n = length(*random); n > 0; --n) {
      name += characters[pick(*random)];
    }
  } while (!depfile::trackable(name, false));
  return name;
}

// The model is contents(): what it writes reads back as the same target and
// parts, and no cut of it short of the whole is taken for a list.
TEST(Depfile, EveryListReadsBackAsWrittenAndNoCutOfItIsAList) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string target = random_name(&random);
    depfile::name_list parts;
    for (int n = round % 7; n > 0; --n) {
      parts.append(random_name(&random));
    }
    const std::string text = depfile::contents(target, parts);
    std::string read_target;
    depfile::name_list read_parts;
    ASSERT_TRUE(depfile::parse(text, &read_target, &read_parts)) << text;
    EXPECT_EQ(read_target, target);
    ASSERT_EQ(read_parts.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(read_parts[i], parts[i]);
    }
    EXPECT_TRUE(depfile::is_list(text)) << text;
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      ASSERT_FALSE(depfile::is_list(text.substr(0, cut))) << text << cut;
    }
  }
}

// The oracle for is_list(): a text is a list when contents() gives it back
// from what parse() reads.
bool regenerates(const std::string& text) {
  std::string target;
  depfile::name_list parts;
  return depfile::parse(text, &target, &parts) &&
         depfile::contents(target, parts) == text;
}

// Lists spoilt at random (a byte changed, dropped or doubled, a line end
// made CR LF, two lists run together) against the oracle.
TEST(Depfile, IsListAgreesWithWhatContentsGivesBackFromAParse) {
  std::mt19937 random(31);
  const std::string bytes = " \\\n\r:a/.";
  int lists = 0;
  for (int round = 0; round < 3000; ++round) {
    depfile::name_list parts;
    for (int n = round % 4; n > 0; --n) {
      parts.append(random_name(&random));
    }
    std::string text = depfile::contents(random_name(&random), parts);
    std::uniform_int_distribution<std::size_t> where(0, text.size() - 1);
    std::uniform_int_distribution<std::size_t> which(0, bytes.size() - 1);
    switch (round % 6) {
    case 0:
      text[where(random)] = bytes[which(random)];
      break;
    case 1:
      text.erase(where(random), 1);
      break;
    case 2:
      text.insert(where(random), 1, text[where(random)]);
      break;
    case 3:
      text.insert(text.rfind('\n'), 1, '\r');
      break;
    case 4:
      text += text;
      break;
    default:
      break;  // left whole
    }
    ASSERT_EQ(depfile::is_list(text), regenerates(text)) << text;
    lists += depfile::is_list(text) ? 1 : 0;
  }
  EXPECT_GT(lists, 500);  // the whole ones, and some spoilt that still are
}

TEST(Depfile, OnlyAListAsBuildModeWritesItIsOne) {
  const struct {
    const char* text;
    bool list;
  } cases[] = {
      {"out: \\\n  /t/a\\ b.txt\n\n/t/a\\ b.txt:\n", true},
      {"C:/b/out: \\\n  C:/t/a.txt\n\nC:/t/a.txt:\n", true},  // drives
      {"", false},
      {"previous\n", false},  // notes
      {"Meeting notes: bring the list\n", false},
      {"out.o: src/a.c src/a.h\n", false},  // a compiler's list
      {"out.o: \\\n src/a.c\n", false},
      {"out: \\\n  /t/a.txt\n", false},  // cut before the empty rules
      {"out: \\\n  /t/a.txt\n\n/t/a.txt:", false},
      {"out: \\\n  /t/a.txt\r\n\r\n/t/a.txt:\r\n", false},  // CR LF
      {"out: \\\n  /t/a.txt \\\n  /t/a.txt\n\n/t/a.txt:\n\n/t/a.txt:\n",
       true},  // a part twice, still what contents() writes for it
      {"out: \\\n  /t/a.txt\n\n/t/a.txt:\n\nall: out\n", false},
      {"out: \\\n  /t/a\\b.txt\n\n/t/a\\b.txt:\n", false},
  };
  std::size_t ran = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(depfile::is_list(c.text), c.list) << c.text;
    ++ran;
  }
  EXPECT_EQ(ran, std::size(cases));
}

TEST(Depfile, ANameSetHoldsEachNameOnceInOrder) {
  std::mt19937 random(7);
  depfile::name_set list;
  std::vector<std::string> model;  // the oracle: a plain search
  for (int n = 0; n < 3000; ++n) {
    const std::string name = random_name(&random).substr(0, 4);
    const bool is_new =
        std::find(model.begin(), model.end(), name) == model.end();
    ASSERT_EQ(list.insert(name), is_new) << name;
    if (is_new) {
      model.push_back(name);
    }
    ASSERT_TRUE(list.contains(name));
  }
  ASSERT_EQ(list.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(list[i], model[i]);
  }
  EXPECT_FALSE(list.contains("/never"));
  EXPECT_FALSE(depfile::name_set().contains(""));
}

// Among this many names some share the short hash the set keeps beside
// each name: every one is still held apart from the others.
TEST(Depfile, ANameSetTellsApartNamesOfTheSameShortHash) {
  constexpr int count = 300000;
  depfile::name_set set;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(set.insert("/p/" + std::to_string(i)))
        << "/p/" << i << " taken for a name held before";
  }
  ASSERT_EQ(set.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; i += 997) {
    EXPECT_EQ(set[static_cast<std::size_t>(i)], "/p/" + std::to_string(i));
    EXPECT_FALSE(set.insert("/p/" + std::to_string(i)));
  }
  EXPECT_FALSE(set.contains("/p/" + std::to_string(count)));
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
