// The Windows file services: what opens, what kind it is, which file it is,
// how a pipe ends, the names handed to the system and the console's text.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "textio/fstream.h"
#include "textio/os_file.h"
#include "textio/os_file_win32.h"

namespace os = textio::os;

namespace {

struct open_case {
  const char* label;
  std::string name;
};

// Closes a handle of the layer at the end of a scope.
class opened {
 public:
  explicit opened(os::handle h) : h_(h) {}
  ~opened() {
    if (h_ != os::no_handle) {
      (void)os::close(h_);  // the test has its verdict already
    }
  }
  opened(const opened&) = delete;
  opened& operator=(const opened&) = delete;
  os::handle get() const { return h_; }

 private:
  os::handle h_;
};

// The server end of a named pipe that already holds `bytes` and whose
// writer is gone by the time the client reads: the client meets the end of
// the pipe after the bytes.
class filled_pipe {
 public:
  explicit filled_pipe(const std::string& bytes)
      : name_("\\\\.\\pipe\\incmerge-test-" +
              std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++count_)),
        bytes_(bytes) {
    constexpr DWORD buffer = 64 * 1024;
    server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, buffer, buffer, 0,
                               nullptr);
  }
  ~filled_pipe() { close_server(); }
  filled_pipe(const filled_pipe&) = delete;
  filled_pipe& operator=(const filled_pipe&) = delete;

  const std::string& name() const { return name_; }
  bool ready() const { return server_ != INVALID_HANDLE_VALUE; }

  /// Called once the client has opened the pipe: writes the bytes and
  /// closes the server end. False when the bytes could not all be written.
  bool fill_and_close() {
    DWORD put = 0;
    const BOOL ok = WriteFile(server_, bytes_.data(),
                              static_cast<DWORD>(bytes_.size()), &put, nullptr);
    close_server();
    return ok != 0 && put == bytes_.size();
  }

 private:
  void close_server() {
    if (server_ != INVALID_HANDLE_VALUE) {
      (void)CloseHandle(server_);  // the client sees the end of the pipe
      server_ = INVALID_HANDLE_VALUE;
    }
  }

  static inline int count_ = 0;
  std::string name_;
  std::string bytes_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

std::vector<std::string> read_pieces(textio::ifstream& in) {
  std::vector<std::string> pieces;
  char line[128];
  while (in.getline(line, sizeof line, '\n')) {
    pieces.emplace_back(line);
  }
  return pieces;
}

}  // namespace

// Each open refuses a name that opens no file of its kind, and changes
// nothing. A read-only file is left out: Wine lets root write it all the
// same. A missing file is refused for reading only: writing creates it.
TEST(Win32Open, RefusesNamesThatOpenNoFile) {
  temp_dir dir;
  ASSERT_NE(CreateDirectoryA(dir.path("sub").c_str(), nullptr), 0);
  const struct {
    const char* label;
    std::string name;
    bool refused_for_writing;
  } cases[] = {
      {"missing", dir.path("missing.txt"), false},
      {"empty", "", true},
      {"directory", dir.path("sub"), true},
      {"directory_with_separator", dir.path("sub\\"), true},
      {"missing_directory", dir.path("none\\file.txt"), true},
  };
  const std::vector<std::string> before = dir.entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    os::file_info info;
    EXPECT_EQ(os::open_read(c.name.c_str(), &info), os::no_handle);
    if (c.refused_for_writing) {
      EXPECT_EQ(os::open_write(c.name.c_str(), 0644, &info), os::no_handle);
    }
  }
  EXPECT_EQ(dir.entries(), before);
}

TEST(Win32Open, TellsFilesDevicesAndPipesApart) {
  temp_dir dir;
  const std::string file = dir.write("file.txt", "x");
  filled_pipe pipe("");
  ASSERT_TRUE(pipe.ready());
  const struct {
    const char* label;
    std::string name;
    os::kind kind;
  } cases[] = {
      {"file", file, os::kind::regular},
      {"nul", "NUL", os::kind::device},
      {"nul_lower_case", "nul", os::kind::device},
      {"pipe", pipe.name(), os::kind::pipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    os::file_info info;
    opened h(os::open_read(c.name.c_str(), &info));
    ASSERT_NE(h.get(), os::no_handle);
    EXPECT_EQ(info.type, c.kind);
  }
}

// The check that an included file is the output file compares identities,
// so every spelling of one file must give the same one, and the output
// open must give the one that a later input open finds.
TEST(Win32Open, IdentityBelongsToTheFileNotToItsName) {
  temp_dir dir;
  dir.write("other.txt", "o");
  os::file_info written;
  opened out(os::open_write(dir.path("Same.txt").c_str(), 0644, &written));
  ASSERT_NE(out.get(), os::no_handle);

  std::string forward_slashes = dir.path("Same.txt");
  for (char& c : forward_slashes) {
    c = c == '\\' ? '/' : c;
  }
  const open_case same[] = {
      {"as_created", dir.path("Same.txt")},
      {"other_case", dir.path("SAME.TXT")},
      {"forward_slashes", forward_slashes},
      {"dot_segment", dir.path(".\\Same.txt")},
  };
  EXPECT_TRUE(written.identified);
  for (const open_case& c : same) {
    SCOPED_TRACE(c.label);
    os::file_info info;
    opened in(os::open_read(c.name.c_str(), &info));
    ASSERT_NE(in.get(), os::no_handle);
    EXPECT_EQ(info.volume, written.volume);
    EXPECT_EQ(info.index, written.index);
    // Described by name alone, while the output holds it open.
    os::file_info named;
    ASSERT_TRUE(os::identify(c.name.c_str(), &named));
    EXPECT_EQ(named.volume, written.volume);
    EXPECT_EQ(named.index, written.index);
  }
  os::file_info other;
  opened in(os::open_read(dir.path("other.txt").c_str(), &other));
  ASSERT_NE(in.get(), os::no_handle);
  EXPECT_FALSE(other.volume == written.volume && other.index == written.index);
  os::file_info none;
  EXPECT_FALSE(os::identify(dir.path("missing.txt").c_str(), &none));
  EXPECT_FALSE(os::identify(dir.path(".").c_str(), &none));
}

// An existing output file keeps its bytes and its attributes until it is
// emptied, hidden and system files included, which a new file in its place
// could not be.
TEST(Win32Open, OutputKeepsItsBytesUntilTruncated) {
  temp_dir dir;
  const struct {
    const char* label;
    DWORD attributes;
  } cases[] = {
      {"normal", FILE_ATTRIBUTE_NORMAL},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"hidden_system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = dir.write(std::string(c.label) + ".txt", "old");
    ASSERT_NE(SetFileAttributesA(name.c_str(), c.attributes), 0);
    os::file_info info;
    opened out(os::open_write(name.c_str(), 0644, &info));
    ASSERT_NE(out.get(), os::no_handle);
    EXPECT_EQ(read_bytes(name), "old");
    EXPECT_TRUE(os::truncate(out.get()));
    EXPECT_EQ(os::write(out.get(), "new", 3), 3);
    EXPECT_EQ(read_bytes(name), "new");
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(GetFileAttributesA(name.c_str()) & kept, c.attributes & kept);
  }
}

TEST(Win32Open, InputAndOutputShareOneFile) {
  temp_dir dir;
  const std::string name = dir.write("shared.txt", "old contents\r\n");
  os::file_info info;
  opened reader(os::open_read(name.c_str(), &info));
  ASSERT_NE(reader.get(), os::no_handle);
  // A reader does not keep the output open from emptying the file, and the
  // reader sees what the writer hands over.
  opened writer(os::open_write(name.c_str(), 0644, &info));
  ASSERT_NE(writer.get(), os::no_handle);
  ASSERT_TRUE(os::truncate(writer.get()));
  EXPECT_EQ(read_bytes(name), "");
  ASSERT_EQ(os::write(writer.get(), "ab\r\n", 4), 4);
  char got[8] = {};
  EXPECT_EQ(os::read(reader.get(), got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "ab\r\n");
  // A second reader while both are open.
  opened second(os::open_read(name.c_str(), &info));
  EXPECT_NE(second.get(), os::no_handle);
}

TEST(Win32Read, StepsBackOneByteInAFile) {
  temp_dir dir;
  const std::string name = dir.write("file.txt", "abcd");
  os::file_info info;
  opened h(os::open_read(name.c_str(), &info));
  ASSERT_NE(h.get(), os::no_handle);
  char got[4] = {};
  ASSERT_EQ(os::read(h.get(), got, 3), 3);
  ASSERT_TRUE(os::step_back(h.get()));
  ASSERT_EQ(os::read(h.get(), got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "cd");
  EXPECT_EQ(os::read(h.get(), got, sizeof got), 0);
}

// A pipe whose writer has gone reports that as an error of its own; the
// layer makes it the plain end of the input that a file has.
TEST(Win32Read, PipeEndsWithoutErrorWhenItsWriterHasGone) {
  filled_pipe pipe("abc");
  ASSERT_TRUE(pipe.ready());
  os::file_info info;
  opened h(os::open_read(pipe.name().c_str(), &info));
  ASSERT_NE(h.get(), os::no_handle);
  ASSERT_TRUE(pipe.fill_and_close());
  char got[8] = {};
  ASSERT_EQ(os::read(h.get(), got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(os::read(h.get(), got, sizeof got), 0);
  EXPECT_EQ(os::read(h.get(), got, sizeof got), 0);
}

// A pipe cannot step back: the byte read after a CR that ends a read of 512
// bytes is held for the next refill.
TEST(Win32Read, PipeReadsInTheTextFormat) {
  const std::string x127(127, 'x');
  const std::string x511(511, 'x');
  const struct {
    const char* label;
    std::string bytes;
    std::vector<std::string> pieces;
  } cases[] = {
      {"crlf_across_reads",
       x511 + "\r\nz\n",
       {x127, x127, x127, x127, "xxx", "z"}},
      {"lone_cr_across_reads",
       x511 + "\ry\n",
       {x127, x127, x127, x127, "xxx\ry"}},
      {"eof_byte_ends",
       "ab\r\n\x1a"
       "cd\r\n",
       {"ab"}},
      {"last_line_without_end", "ab\r\ncd", {"ab", "cd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    filled_pipe pipe(c.bytes);
    ASSERT_TRUE(pipe.ready());
    textio::ifstream in(pipe.name().c_str());
    ASSERT_FALSE(!in);
    ASSERT_TRUE(pipe.fill_and_close());
    EXPECT_EQ(read_pieces(in), c.pieces);
    in.close();
  }
}

// The classic limit counts the full path, the working directory included: a
// short relative name from a deep directory needs the \\?\ form too, from
// 260 characters on. Wine opens long paths in either form, so the name
// handed to the system is looked at instead.
TEST(Win32Names, LongFormChosenFromTheFullPathsLength) {
  std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()),
                                        directory.data()));
  ASSERT_FALSE(directory.empty());
  if (directory.back() != L'\\') {
    directory += L'\\';
  }
  ASSERT_LT(directory.size(), 200u) << "no room for a short relative name";
  const struct {
    const char* label;
    std::size_t full_length;
    bool long_form;
  } cases[] = {
      {"full_path_of_259", 259, false},
      {"full_path_of_260", 260, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Directories of nine characters each, then a file name.
    std::string name(c.full_length - directory.size(), 'd');
    for (std::size_t at = 9; at + 1 < name.size(); at += 10) {
      name[at] = '\\';
    }
    const std::wstring wide_name(name.begin(), name.end());
    wchar_t opened_as[1024];
    ASSERT_TRUE(os::win32::name_as_opened(name.c_str(), opened_as,
                                          std::size(opened_as)));
    EXPECT_EQ(std::wstring(opened_as),
              c.long_form ? L"\\\\?\\" + directory + wide_name : wide_name);
  }
}

namespace {

std::wstring console_shows;
std::uint32_t console_takes_at_most = 0;

bool show_a_few(os::handle /*h*/, const wchar_t* text, std::uint32_t n,
                std::uint32_t* taken) {
  *taken = std::min(n, console_takes_at_most);
  console_shows.append(text, *taken);
  return true;
}

}  // namespace

// A console that shows part of the text in one call gets the rest in later
// calls: everything, in order, once. One that stops taking any fails the
// write rather than being asked forever.
TEST(Win32Console, PartlyShownTextIsShownWhole) {
  const std::string utf8 = "h\xc3\xa9llo, w\xc3\xb6rld\r\n";
  const std::wstring text = L"h\u00e9llo, w\u00f6rld\r\n";
  const struct {
    const char* label;
    std::uint32_t takes_at_most;
    bool whole;
  } cases[] = {
      {"all_at_once", 100, true},
      {"three_per_call", 3, true},
      {"one_per_call", 1, true},
      {"none", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    console_shows.clear();
    console_takes_at_most = c.takes_at_most;
    EXPECT_EQ(os::win32::write_console_with(show_a_few, os::no_handle,
                                            utf8.data(), utf8.size(), true),
              c.whole);
    EXPECT_EQ(console_shows, c.whole ? text : L"");
  }
}

namespace {

// Makes `dir` the current folder for one scope.
class current_folder {
 public:
  explicit current_folder(const std::string& dir) {
    saved_.resize(GetCurrentDirectoryW(0, nullptr));
    saved_.resize(
        GetCurrentDirectoryW(static_cast<DWORD>(saved_.size()), saved_.data()));
    entered_ = SetCurrentDirectoryA(dir.c_str()) != 0;
  }
  ~current_folder() { (void)SetCurrentDirectoryW(saved_.c_str()); }
  current_folder(const current_folder&) = delete;
  current_folder& operator=(const current_folder&) = delete;
  bool entered() const { return entered_; }

 private:
  std::wstring saved_;
  bool entered_ = false;
};

std::string with_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace

// The new file of a replacing output takes a name nobody holds: a name
// that a file or a folder has is refused as taken, and the file keeps its
// bytes. A name that cannot be made for another reason is not "taken",
// or the caller would try other names in vain.
TEST(Win32Replace, NewFileOnlyUnderAFreeName) {
  temp_dir dir;
  dir.write("file.txt", "kept");
  ASSERT_NE(CreateDirectoryA(dir.path("sub").c_str(), nullptr), 0);
  const struct {
    const char* label;
    std::string name;
    bool created;
    bool taken;
  } cases[] = {
      {"free", dir.path("new.txt"), true, false},
      {"file", dir.path("file.txt"), false, true},
      {"file_other_case", dir.path("FILE.TXT"), false, true},
      {"folder", dir.path("sub"), false, true},
      {"missing_folder", dir.path("none\\new.txt"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool taken = !c.taken;
    os::file_info info;
    opened h(os::create_new(c.name.c_str(), 0644, &taken, &info));
    EXPECT_EQ(h.get() != os::no_handle, c.created);
    EXPECT_EQ(taken, c.taken);
  }
  EXPECT_EQ(read_bytes(dir.path("file.txt")), "kept");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"file.txt", "new.txt", "sub"}));
}

// The rename gives the target every byte of the new file and none of the
// old one, a longer old file included; the new file's name is gone. The
// probe that an existing output may be written neither creates nor empties.
TEST(Win32Replace, RenameReplacesTheTargetWhole) {
  temp_dir dir;
  const std::string target = dir.write("out.txt", "old contents, longer\r\n");
  const std::string fresh = dir.write(".out.txt.new", "new\r\n");
  os::file_info info;
  {
    opened probe(os::open_existing_write(target.c_str(), &info));
    ASSERT_NE(probe.get(), os::no_handle);
  }
  EXPECT_EQ(os::open_existing_write(dir.path("none.txt").c_str(), &info),
            os::no_handle);
  EXPECT_EQ(os::open_existing_write(dir.path(".").c_str(), &info),
            os::no_handle);
  ASSERT_TRUE(os::rename_replacing(fresh.c_str(), target.c_str()));
  EXPECT_EQ(read_bytes(target), "new\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
  EXPECT_FALSE(os::rename_replacing(fresh.c_str(), target.c_str()));
  EXPECT_TRUE(os::exists(target.c_str()));
  EXPECT_TRUE(os::remove(target.c_str()));
  EXPECT_FALSE(os::exists(target.c_str()));
  EXPECT_TRUE(os::exists(dir.path(".").c_str()));  // a folder exists too
  EXPECT_FALSE(os::remove(target.c_str()));
}

// A build tool finds a part by its full name, spelled as the system spells
// it: from the current folder, "." and ".." taken by their spelling,
// trailing dots dropped, '/' between folders, and no \\?\ prefix even
// where the open needs one. A name in the ANSI code page comes out in
// UTF-8.
TEST(Win32Names, WatchedPathIsTheFullNameWithSlashes) {
  temp_dir dir;
  const current_folder here(dir.path(""));
  ASSERT_TRUE(here.entered());
  const std::string root = with_slashes(dir.path(""));  // ends with '/'
  ASSERT_TRUE(root.size() > 3 && root[1] == ':' && root[2] == '/') << root;
  const std::string drive = root.substr(0, 2);
  std::string deep;
  while (deep.size() < 300) {
    deep += "ddddddddd\\";
  }
  const struct {
    const char* label;
    std::string name;
    std::string watched;
  } cases[] = {
      {"backslashes", "sub\\a.txt", root + "sub/a.txt"},
      {"slashes", "sub/a.txt", root + "sub/a.txt"},
      {"dot_dot", "sub\\x\\..\\..\\a.txt", root + "a.txt"},
      {"dot", ".\\sub\\.\\a.txt", root + "sub/a.txt"},
      {"trailing_dot", "a.txt.", root + "a.txt"},
      {"blank_hash_dollar", "a b#$.txt", root + "a b#$.txt"},
      {"absolute", dir.path("sub\\a.txt"), root + "sub/a.txt"},
      {"drive_relative", drive + "sub\\a.txt", root + "sub/a.txt"},
      {"drive_root", "\\top\\a.txt", drive + "/top/a.txt"},
      {"long_prefix_given", "\\\\?\\" + dir.path("a.txt"), root + "a.txt"},
      {"share", "\\\\server\\share\\a.txt", "//server/share/a.txt"},
      {"long", deep + "a.txt", root + with_slashes(deep) + "a.txt"},
      {"ansi_code_page", "\xe9.txt", root + "\xc3\xa9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string watched;
    ASSERT_TRUE(os::watched_path(c.name.c_str(), &watched));
    EXPECT_EQ(watched, c.watched);
  }
}

// The new file goes into the output's folder, and the name a build tool
// reads has '/' between folders.
TEST(Win32Names, FolderPartAndBuildToolName) {
  const struct {
    const char* name;
    std::size_t folder;
    const char* tool_name;
  } cases[] = {
      {"out.txt", 0, "out.txt"},
      {"sub\\out.txt", 4, "sub/out.txt"},
      {"sub/out.txt", 4, "sub/out.txt"},
      {"a/b\\out.txt", 4, "a/b/out.txt"},
      {"a\\b/out.txt", 4, "a/b/out.txt"},
      {"C:out.txt", 2, "C:out.txt"},
      {"c:\\out.txt", 3, "c:/out.txt"},
      {"C:\\a\\out.txt", 5, "C:/a/out.txt"},
      {"1:out.txt", 0, "1:out.txt"},
      {"\\\\?\\C:\\a\\out.txt", 9, "//?/C:/a/out.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os::folder_length(c.name), c.folder);
    EXPECT_EQ(os::build_tool_name(c.name), c.tool_name);
  }
  EXPECT_TRUE(os::names_have_drive_letters());
}
