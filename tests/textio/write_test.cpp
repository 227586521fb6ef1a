// Writing real files through ofstream: the line-end translation, when bytes
// reach the file, opening, closing and failed writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "temp_dir.h"
#include "textio/fstream.h"
#include "textio/utf8.h"

namespace {

using textio::endl;
using textio::ios;

TEST(Write, TranslatesLineEndsAndNothingElse) {
  const std::string piece_127(127, 'x');
  const struct {
    const char* name;
    std::vector<std::string> insertions;  // each followed by nothing
    std::string file;                     // after one final endl
  } cases[] = {
      {"plain", {"ab"}, "ab\r\n"},
      {"empty_line", {""}, "\r\n"},
      {"several_insertions",
       {"Reading file: ", "a.txt"},
       "Reading file: a.txt\r\n"},
      {"lf_inside", {"a\nb"}, "a\r\nb\r\n"},
      {"cr_before_lf_kept", {"a\r"}, "a\r\r\n"},
      {"crlf_in_data", {"a\r\nb"}, "a\r\r\nb\r\n"},
      {"other_bytes_unchanged", {"\x1a\t\x80\xff"}, "\x1a\t\x80\xff\r\n"},
      {"piece_of_127", {piece_127}, piece_127 + "\r\n"},
      {"nul_ends_the_string", {std::string("ab\0cd", 5)}, "ab\r\n"},
      {"longer_than_any_buffer",
       {std::string(5000, 'y')},
       std::string(5000, 'y') + "\r\n"},
      {"many_line_ends",
       {std::string(3000, '\n')},
       [] {
         std::string s;
         for (int i = 0; i < 3001; ++i) {
           s += "\r\n";
         }
         return s;
       }()},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.path(c.name);
    textio::ofstream out(file.c_str());
    for (const std::string& s : c.insertions) {
      out << s.c_str();
    }
    out << endl;
    EXPECT_EQ(out.rdstate(), ios::goodbit);
    EXPECT_EQ(read_bytes(file), c.file);
    out.close();
    EXPECT_EQ(out.rdstate(), ios::goodbit);
    EXPECT_EQ(read_bytes(file), c.file);
  }
}

// Each endl hands its line to the system at once; an insertion alone does
// not.
TEST(Write, EachLineReachesTheFileAtItsEndl) {
  temp_dir dir;
  const std::string file = dir.path("out");
  textio::ofstream out(file.c_str());
  std::string expected;
  for (const char* line : {"one", "", "three\r", "four"}) {
    SCOPED_TRACE(line);
    out << line;
    EXPECT_EQ(read_bytes(file), expected) << "an insertion was handed over";
    out << endl;
    expected += std::string(line) + "\r\n";
    EXPECT_EQ(read_bytes(file), expected);
  }
  out << "unfinished";
  EXPECT_EQ(read_bytes(file), expected);
  out.close();
  EXPECT_EQ(read_bytes(file), expected + "unfinished");
}

TEST(Write, DestructionHandsOverAndCloses) {
  temp_dir dir;
  const std::string file = dir.path("out");
  {
    textio::ofstream out(file.c_str());
    out << "line" << endl << "tail";
  }
  EXPECT_EQ(read_bytes(file), "line\r\ntail");
}

TEST(OpenWrite, EmptiesALongerFileAtOnce) {
  temp_dir dir;
  const std::string file = dir.write("out", std::string(2000, 'o') + "\r\n");
  textio::ofstream out(file.c_str());
  ASSERT_EQ(out.rdstate(), ios::goodbit);
  EXPECT_EQ(read_bytes(file), "");
  out << "new" << endl;
  out.close();
  EXPECT_EQ(read_bytes(file), "new\r\n");

  textio::ofstream again(file.c_str(), ios::out, textio::filebuf::openprot);
  again.close();
  EXPECT_EQ(read_bytes(file), "") << "a stream that wrote nothing";
}

// Opened with `keep`, a file keeps every byte until it is truncated; a
// missing one is created empty.
TEST(OpenWrite, KeepLeavesTheFileToTruncate) {
  temp_dir dir;
  const std::string file = dir.write("out", "old\r\n");
  textio::ofstream out(file.c_str(), ios::out | ios::keep);
  ASSERT_EQ(out.rdstate(), ios::goodbit);
  EXPECT_EQ(read_bytes(file), "old\r\n");
  out.truncate();
  EXPECT_EQ(out.rdstate(), ios::goodbit);
  EXPECT_EQ(read_bytes(file), "");
  out << "new" << endl;
  out.close();
  EXPECT_EQ(read_bytes(file), "new\r\n");

  const std::string created = dir.path("created");
  textio::ofstream fresh(created.c_str(), ios::out | ios::keep);
  EXPECT_EQ(fresh.rdstate(), ios::goodbit);
  EXPECT_EQ(read_bytes(created), "");

  textio::ofstream none(dir.path("nowhere/out").c_str(), ios::out | ios::keep);
  none.truncate();
  EXPECT_EQ(none.rdstate(), ios::failbit);
}

TEST(OpenWrite, FailsAndCreatesNothing) {
  temp_dir dir;
  std::filesystem::create_directory(dir.path("subdir"));
  const std::vector<std::string> before = dir.entries();
  const struct {
    const char* name;
    std::string file;
    unsigned mode;
  } cases[] = {
      {"missing_directory_on_path", dir.path("nowhere/out"), ios::out},
      {"directory", dir.path("subdir"), ios::out},
      {"empty_name", "", ios::out},
      // A mode without `out` opens nothing for writing, so creates nothing.
      {"keep_without_out", dir.path("new"), ios::keep},
      {"in_alone", dir.path("new"), ios::in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    textio::ofstream out(c.file.c_str(), c.mode);
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());
    out << "dropped" << endl;
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.bad());
    out.close();
    EXPECT_EQ(out.rdstate() & ios::failbit, ios::failbit);
    EXPECT_EQ(dir.entries(), before);
  }
}

TEST(CloseWrite, ClearsFlagsWhenTheCloseSucceeds) {
  temp_dir dir;
  const std::string file = dir.path("out");
  textio::ofstream out(file.c_str());
  out << "kept" << endl;
  out.setstate(ios::failbit);  // a failure nothing is left buffered for
  out.close();
  EXPECT_EQ(out.rdstate(), ios::goodbit);
  EXPECT_FALSE(out.is_open());
  out.close();  // no file any more
  EXPECT_EQ(out.rdstate(), ios::failbit);
  EXPECT_EQ(read_bytes(file), "kept\r\n");
}

#ifndef _WIN32
// /dev/full takes no byte: every hand-over fails. Where it is missing, an
// open would create a plain file in its place.
bool have_dev_full() {
  struct stat st {};
  return ::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(Write, FailedHandOverDuringInsertionSetsBadbit) {
  if (!have_dev_full()) {
    GTEST_SKIP() << "no /dev/full";
  }
  textio::ofstream out("/dev/full");
  out << std::string(5000, 'z').c_str();
  EXPECT_EQ(out.rdstate(), ios::failbit | ios::badbit);
  out << "dropped";
  EXPECT_EQ(out.rdstate(), ios::failbit | ios::badbit);
}
#endif

}  // namespace

// The new file that replaces an output has a name a folder takes whatever
// the output's name: at most 255 bytes with its 16 digits, a long leaf cut
// between UTF-8 characters and told apart from others cut alike by a hash.
TEST(ReplaceName, FitsAFolderEntryForEveryLeaf) {
  constexpr std::size_t digits = 16;
  constexpr std::size_t longest = 255;
  const std::string characters[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD",
                                    "\xF0\x9F\x98\x80"};
  std::uint32_t seed = 20261213U;
  int long_leaves = 0;
  for (int run = 0; run < 400; ++run) {
    std::string leaf;
    const std::size_t wanted = 200 + static_cast<std::size_t>(run) % 100;
    while (leaf.size() < wanted) {
      seed = seed * 1103515245U + 12345U;
      leaf += characters[(seed >> 16) % 4];
    }
    const std::string prefix = textio::replacement::new_file_prefix(leaf);
    SCOPED_TRACE(leaf.size());
    EXPECT_LE(prefix.size() + digits, longest);
    EXPECT_EQ(prefix.front(), '.');
    EXPECT_EQ(prefix.substr(prefix.size() - 10), ".incmerge-");
    if (leaf.size() + 27 <= longest) {
      EXPECT_EQ(prefix, "." + leaf + ".incmerge-");
      continue;
    }
    ++long_leaves;
    const std::string kept = prefix.substr(1, prefix.size() - 1 - 10 - 8);
    EXPECT_TRUE(textio::is_utf8(kept.data(), kept.size()));
    EXPECT_EQ(leaf.compare(0, kept.size(), kept), 0);
    EXPECT_GE(kept.size() + 3, longest - 27 - 8);  // cut no further than due
    std::string other = leaf;
    other.back() ^= 1;
    EXPECT_NE(textio::replacement::new_file_prefix(other), prefix);
  }
  EXPECT_GT(long_leaves, 100);
}
