// The table of open files: 2048 entries, three of them held by the standard
// streams, so 2044 input streams fit beside the output file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "temp_dir.h"
#include "textio/fstream.h"
#include "textio/process.h"

namespace {

using textio::ios;

constexpr int input_streams_beside_output = 2044;

// Opens input streams on `file` until one fails; returns the ones that opened.
std::vector<std::unique_ptr<textio::ifstream>> open_until_failure(
    const std::string& file, textio::ifstream** failed) {
  std::vector<std::unique_ptr<textio::ifstream>> opened;
  for (;;) {
    auto in = std::make_unique<textio::ifstream>(file.c_str());
    if (!in->is_open()) {
      *failed = in.release();
      return opened;
    }
    opened.push_back(std::move(in));
    if (opened.size() > 3 * input_streams_beside_output) {
      *failed = nullptr;
      return opened;  // no bound at all
    }
  }
}

TEST(OpenFiles, BoundIs2044InputStreamsBesideTheOutput) {
  textio::prepare_process();
#ifndef _WIN32
  // The process has raised its soft limit itself; only a hard limit below
  // the table, plus room for the test's own descriptors, leaves the
  // system's refusal in the way.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048 + 64) {
    GTEST_SKIP() << "hard open-file limit " << limit.rlim_max;
  }
#endif
  temp_dir dir;
  const std::string file = dir.write("in", "line\n");
  textio::ofstream out(dir.path("out").c_str());
  ASSERT_TRUE(out.is_open());
  // Failed opens take no entry.
  for (int i = 0; i < 10; ++i) {
    textio::ifstream missing(dir.path("missing").c_str());
  }

  textio::ifstream* failed = nullptr;
  auto inputs = open_until_failure(file, &failed);
  std::unique_ptr<textio::ifstream> beyond(failed);
  ASSERT_NE(beyond, nullptr);
  EXPECT_EQ(inputs.size(),
            static_cast<std::size_t>(input_streams_beside_output));
  EXPECT_EQ(beyond->rdstate(), ios::failbit) << "like a missing file";
  EXPECT_TRUE(inputs.back()->good());

  // Closing a stream frees its entry, and the output file holds one too.
  inputs.back()->close();
  textio::ifstream reopened(file.c_str());
  EXPECT_TRUE(reopened.good());
  out.close();
  textio::ifstream in_place_of_output(file.c_str());
  EXPECT_TRUE(in_place_of_output.good());
  textio::ifstream still_full(file.c_str());
  EXPECT_EQ(still_full.rdstate(), ios::failbit);

  // Every stream reads its own copy of the file.
  char line[128];
  EXPECT_TRUE(inputs.front()->getline(line, sizeof line, '\n'));
  EXPECT_STREQ(line, "line");
}

}  // namespace
