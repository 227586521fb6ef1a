// Opening and closing input streams: which names open, what a failed open
// leaves, and files shared between streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "temp_dir.h"
#include "textio/fstream.h"

namespace {

using textio::ios;

constexpr int line_buffer_size = 128;

std::string next_piece(textio::ifstream& in) {
  char line[line_buffer_size];
  in.getline(line, sizeof line, '\n');
  return line;
}

TEST(OpenRead, FailsWithFailbitAloneAndChangesNothing) {
  temp_dir dir;
  dir.write("present", "text\n");
  std::filesystem::create_directory(dir.path("subdir"));
  const std::vector<std::string> before = dir.entries();
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"missing_file", dir.path("missing")},
      {"missing_directory_on_path", dir.path("nowhere/file")},
      {"file_used_as_directory", dir.path("present/file")},
      {"directory", dir.path("subdir")},
      {"empty_name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    textio::ifstream in(c.file.c_str());
    EXPECT_EQ(in.rdstate(), ios::failbit);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
    // Reading fails too: a directory is not read as an empty file.
    EXPECT_EQ(next_piece(in), "");
    EXPECT_EQ(in.rdstate(), ios::failbit);
    EXPECT_EQ(dir.entries(), before);
  }
}

TEST(OpenRead, SameFileTwiceEachFromItsStart) {
  temp_dir dir;
  const std::string file = dir.write("shared", "one\ntwo\nthree\n");
  textio::ifstream first(file.c_str());
  EXPECT_EQ(next_piece(first), "one");
  textio::ifstream second(file.c_str());
  ASSERT_TRUE(second.good());
  EXPECT_EQ(next_piece(second), "one");
  EXPECT_EQ(next_piece(first), "two");
  EXPECT_EQ(next_piece(second), "two");
  EXPECT_EQ(next_piece(second), "three");
  EXPECT_EQ(next_piece(first), "three");
  EXPECT_TRUE(first.good());
  EXPECT_TRUE(second.good());
}

TEST(OpenRead, TellsTheSameFileHoweverSpelled) {
  temp_dir dir;
  const std::string file = dir.write("a", "x\n");
  dir.write("b", "x\n");
  textio::ifstream a(file.c_str());
  textio::ifstream a_again(dir.path("./a").c_str());
  textio::ifstream b(dir.path("b").c_str());
  textio::ifstream missing(dir.path("c").c_str());
  EXPECT_TRUE(a.rdbuf()->same_file(*a_again.rdbuf()));
  EXPECT_FALSE(a.rdbuf()->same_file(*b.rdbuf()));
  EXPECT_FALSE(a.rdbuf()->same_file(*missing.rdbuf()));
  // By name, without opening it.
  EXPECT_TRUE(a.rdbuf()->same_file(dir.path("./a").c_str()));
  EXPECT_FALSE(a.rdbuf()->same_file(dir.path("b").c_str()));
  EXPECT_FALSE(a.rdbuf()->same_file(dir.path("c").c_str()));
  EXPECT_FALSE(a.rdbuf()->same_file(dir.path(".").c_str()));
  a_again.close();
  EXPECT_FALSE(a.rdbuf()->same_file(*a_again.rdbuf()));
  EXPECT_FALSE(missing.rdbuf()->same_file(dir.path("c").c_str()));
}

// While an output stream holds a file, an input stream may open it and reads
// each line as soon as its endl has handed it over.
TEST(OpenRead, ReadsTheOutputFileAsItGrows) {
  temp_dir dir;
  const std::string file = dir.path("out");
  textio::ofstream out(file.c_str());
  out << "first" << textio::endl;
  textio::ifstream in(file.c_str());
  ASSERT_TRUE(in.good());
  EXPECT_TRUE(in.rdbuf()->same_file(*out.rdbuf()));
  EXPECT_EQ(next_piece(in), "first");
  out << "second" << textio::endl;
  EXPECT_EQ(next_piece(in), "second");
  EXPECT_TRUE(in.good());
}

TEST(CloseRead, ClearsFlagsOnlyWhenAFileWasOpen) {
  temp_dir dir;
  textio::ifstream in(dir.write("f", "").c_str());
  EXPECT_EQ(next_piece(in), "");
  EXPECT_EQ(in.rdstate(), ios::eofbit | ios::failbit);
  in.close();
  EXPECT_EQ(in.rdstate(), ios::goodbit);
  EXPECT_FALSE(in.is_open());
  in.close();  // nothing left to close
  EXPECT_EQ(in.rdstate(), ios::failbit);

  textio::ifstream never(dir.path("missing").c_str());
  never.close();
  EXPECT_EQ(never.rdstate(), ios::failbit);
}

#ifndef _WIN32
TEST(OpenRead, FifoWithAWriterReadsAsAPipe) {
  temp_dir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening either end waits for the other, so the writer runs beside us.
  // It writes the LF of "cd\r\n" only once the reader has taken all before
  // it, so a read certainly ends in that CR and must wait for the next byte.
  std::thread writer([&fifo] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      const char bytes[] = "ab\r\ncd\r";
      (void)!::write(fd, bytes, sizeof bytes - 1);
      int pending = 1;
      while (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      (void)!::write(fd, "\nlast", 5);
      ::close(fd);
    }
  });
  textio::ifstream in(fifo.c_str());
  if (!in.is_open()) {
    // Let the writer's open return so that the thread ends.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(fd);
    FAIL() << "the FIFO did not open";
  }
  const unsigned opened = in.rdstate();
  const std::string first = next_piece(in);
  const std::string second = next_piece(in);
  const std::string third = next_piece(in);
  const unsigned third_state = in.rdstate();
  writer.join();
  EXPECT_EQ(opened, ios::goodbit);
  EXPECT_EQ(first, "ab");
  EXPECT_EQ(second, "cd");
  EXPECT_EQ(third, "last");
  EXPECT_EQ(third_state, ios::eofbit);
  EXPECT_EQ(next_piece(in), "");
  EXPECT_EQ(in.rdstate(), ios::eofbit | ios::failbit);
}

TEST(OpenRead, CharacterDeviceOpens) {
  textio::ifstream in("/dev/null");
  EXPECT_EQ(in.rdstate(), ios::goodbit);
  EXPECT_EQ(next_piece(in), "");
  EXPECT_EQ(in.rdstate(), ios::eofbit | ios::failbit);
}

// A FIFO is one object however it is named, like a file; a device may be
// read and written at once, so it never counts as the same file.
TEST(OpenRead, FifoHasAnIdentityAndADeviceHasNone) {
  temp_dir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.path("other").c_str(), 0600), 0);
  // A reader of our own lets the output open return at once.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  textio::ofstream out(fifo.c_str());
  ASSERT_TRUE(out.good());
  EXPECT_TRUE(out.rdbuf()->same_file(dir.path("./fifo").c_str()));
  EXPECT_FALSE(out.rdbuf()->same_file(dir.path("other").c_str()));
  out.close();
  ::close(reader);

  textio::ofstream null_out("/dev/null");
  textio::ifstream null_in("/dev/null");
  EXPECT_FALSE(null_out.rdbuf()->same_file("/dev/null"));
  EXPECT_FALSE(null_in.rdbuf()->same_file(*null_out.rdbuf()));
}
#endif

}  // namespace
