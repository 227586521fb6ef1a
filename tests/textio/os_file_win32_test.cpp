// The Windows file services: what opens, what kind it is, which file it is,
// how a pipe ends, the names handed to the system and the console's text.
#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "textio/fstream.h"
#include "textio/os_file.h"
#include "textio/os_file_win32.h"
#include "textio/os_replace.h"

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

// A file that is only read, probed or looked at may be deleted, or another
// merge's new file put in its place, while it is held: the holder reads on
// what it opened. One written in place keeps its name while it is written.
TEST(Win32Open, HeldFileMayGoUnlessWrittenInPlace) {
  temp_dir dir;
  using opener = os::handle (*)(const std::string&);
  const struct {
    const char* label;
    opener open;
    bool readable;
    bool may_go;
  } cases[] = {
      {"read",
       [](const std::string& name) {
         os::file_info info;
         return os::open_read(name.c_str(), &info);
       },
       true, true},
      {"probed",
       [](const std::string& name) {
         os::file_info info;
         return os::open_existing_write(name.c_str(), &info);
       },
       false, true},
      {"present",
       [](const std::string& name) {
         os::handle h = os::no_handle;
         os::file_info info;
         (void)os::open_present(name.c_str(), false, &h, &info);
         return h;
       },
       true, true},
      {"present_for_writing",
       [](const std::string& name) {
         os::handle h = os::no_handle;
         os::file_info info;
         (void)os::open_present(name.c_str(), true, &h, &info);
         return h;
       },
       false, true},
      {"written_in_place",
       [](const std::string& name) {
         os::file_info info;
         return os::open_write(name.c_str(), 0644, &info);
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = dir.write(std::string(c.label) + ".txt", "old");
    {
      opened held(c.open(name));
      ASSERT_NE(held.get(), os::no_handle);
      EXPECT_EQ(DeleteFileA(name.c_str()) != 0, c.may_go);
      if (c.readable) {
        char got[8] = {};
        EXPECT_EQ(os::read(held.get(), got, sizeof got), 3);
        EXPECT_EQ(std::string(got, 3), "old");
      }
    }
    EXPECT_EQ(os::exists(name.c_str()), !c.may_go);
  }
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
  ASSERT_TRUE(os::rename_new(os::no_handle, fresh.c_str(), target.c_str()));
  EXPECT_EQ(read_bytes(target), "new\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
  EXPECT_FALSE(os::rename_new(os::no_handle, fresh.c_str(), target.c_str()));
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

namespace {

DWORD attributes_of(const std::string& name) {
  return GetFileAttributesA(name.c_str());
}

// The access list of a file as text, with whether it is protected from the
// folder's; empty when it cannot be read.
std::string access_list_of(const std::string& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  if (GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  char* text = nullptr;
  std::string result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr) != 0) {
    result = text;
    (void)LocalFree(text);
  }
  (void)LocalFree(descriptor);
  return result;
}

// The owner of a file as a security identifier's text; empty when it
// cannot be read.
std::string owner_of(const std::string& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  if (GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  char* text = nullptr;
  std::string result;
  if (ConvertSidToStringSidA(owner, &text) != 0) {
    result = text;
    (void)LocalFree(text);
  }
  (void)LocalFree(descriptor);
  return result;
}

bool set_access_list(const std::string& name, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
          sddl, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  const bool set =
      GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) != 0 &&
      SetNamedSecurityInfoA(
          const_cast<char*>(name.c_str()), SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
          nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
  (void)LocalFree(descriptor);
  return set;
}

// A new file as a replacing output makes it, beside `target`.
struct new_beside {
  std::string name;
  os::handle h = os::no_handle;
};

new_beside make_new_file(const std::string& name) {
  bool taken = false;
  os::file_info info;
  return {name, os::create_new(name.c_str(), 0644, &taken, &info)};
}

// carry_rights() from the file that has the name `model`, opened as a
// replacement opens it.
bool carry_rights_of(const std::string& model, os::handle fresh) {
  os::handle h = os::no_handle;
  os::file_info info;
  if (os::open_present(model.c_str(), false, &h, &info) != os::presence::file) {
    return false;
  }
  const opened held(h);
  return os::carry_rights(h, fresh, os::rights_policy::every_right);
}

}  // namespace

// The new file takes the replaced file's attributes and access list, so
// that the rename changes nothing but the bytes. A file with a second name,
// or one that is read-only, is written in place instead.
TEST(Win32Replace, NewFileCarriesOverAttributes) {
  temp_dir dir;
  const DWORD user_set = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const struct {
    const char* label;
    DWORD attributes;
  } cases[] = {
      {"hidden_and_system", user_set},
      {"none", FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = dir.write(std::string(c.label) + ".txt", "");
    ASSERT_NE(SetFileAttributesA(target.c_str(), c.attributes), 0);
    os::file_info info;
    opened replaced(os::open_existing_write(target.c_str(), &info));
    ASSERT_NE(replaced.get(), os::no_handle);
    const new_beside fresh = make_new_file(target + ".new");
    opened fresh_handle(fresh.h);
    ASSERT_NE(fresh.h, os::no_handle);
    // The new file starts with the opposite, so that each bit must move.
    ASSERT_NE(SetFileAttributesA(fresh.name.c_str(), c.attributes == user_set
                                                         ? FILE_ATTRIBUTE_NORMAL
                                                         : user_set),
              0);
    ASSERT_TRUE(carry_rights_of(target, fresh.h));
    EXPECT_EQ(attributes_of(fresh.name) & user_set,
              attributes_of(target) & user_set);
  }
}

// The access list goes over whole, a deny entry included, with whether it
// takes entries from the folder. Made private, the new file lets nobody but
// its owner in until then.
TEST(Win32Replace, NewFileCarriesOverAccessList) {
  temp_dir dir;
  const std::string target = dir.write("out.txt", "old\r\n");
  bool taken = false;
  os::file_info info;
  const std::string fresh_name = dir.path(".out.txt.new");
  opened fresh(os::create_new(fresh_name.c_str(), os::private_protection,
                              &taken, &info));
  ASSERT_NE(fresh.get(), os::no_handle);
  const std::string owner = owner_of(target);
  ASSERT_FALSE(owner.empty());
  const std::string folder_list = access_list_of(target);
  // Guests are refused everything, and only the owner is let in.
  ASSERT_TRUE(set_access_list(
      target, ("D:P(D;;FA;;;BG)(A;;FA;;;" + owner + ")").c_str()));
  const std::string denying_list = access_list_of(target);
  if (denying_list == folder_list) {
    GTEST_SKIP() << "the file system keeps no access list of its own: "
                 << denying_list;
  }
  EXPECT_EQ(access_list_of(fresh_name).rfind("D:P", 0), 0U)
      << "a private new file takes entries from the folder: "
      << access_list_of(fresh_name);
  ASSERT_TRUE(carry_rights_of(target, fresh.get()));
  EXPECT_EQ(access_list_of(fresh_name), denying_list);
}

namespace {

// The text of a security descriptor's parts `what`; "none" for none at all.
std::string descriptor_text(PSECURITY_DESCRIPTOR descriptor,
                            SECURITY_INFORMATION what) {
  if (descriptor == nullptr) {
    return "none";
  }
  char* text = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, what, &text, nullptr) == 0) {
    return "unreadable";
  }
  std::string result = text;
  (void)LocalFree(text);
  return result;
}

// The entries of an access list as text, without whether the list is
// protected, which the list itself does not tell.
std::string access_list_text(void* list) {
  SECURITY_DESCRIPTOR holder{};
  if (InitializeSecurityDescriptor(&holder, SECURITY_DESCRIPTOR_REVISION) ==
          0 ||
      SetSecurityDescriptorDacl(&holder, TRUE, static_cast<PACL>(list),
                                FALSE) == 0) {
    return "unreadable";
  }
  return descriptor_text(&holder, DACL_SECURITY_INFORMATION);
}

// The security identifier of this process's user, as text.
std::string current_user() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    return "";
  }
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> user(size / sizeof(std::uint64_t) + 1);
  std::string result;
  char* text = nullptr;
  if (GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
      ConvertSidToStringSidA(
          reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text) != 0) {
    result = text;
    (void)LocalFree(text);
  }
  (void)CloseHandle(token);
  return result;
}

// What the layer asked of the system's security calls, seen through calls
// of the test's own that hand each on to the system's; and a descriptor
// that the file `model` is said to have, which Wine would not keep.
struct security_watch {
  os::win32::security_calls system{};
  std::vector<std::string> created_with;  // each new file's descriptor
  os::handle model = os::no_handle;
  std::string model_descriptor;
  struct list_set {
    os::handle h;
    std::uint32_t what;
    std::string list;
  };
  std::vector<list_set> lists_set;
};
security_watch watch;

os::handle watched_create(const wchar_t* name, std::uint32_t access,
                          std::uint32_t share, std::uint32_t disposition,
                          void* descriptor) {
  if (disposition == CREATE_NEW) {
    watch.created_with.push_back(
        descriptor_text(descriptor, DACL_SECURITY_INFORMATION));
  }
  return watch.system.create(name, access, share, disposition, descriptor);
}

std::uint32_t watched_get(os::handle h, std::uint32_t what, void** owner,
                          void** list, void** descriptor) {
  if (h != watch.model) {
    return watch.system.get(h, what, owner, list, descriptor);
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PSID made_owner = nullptr;
  PACL made_list = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
          watch.model_descriptor.c_str(), SDDL_REVISION_1, &made, nullptr) ==
          0 ||
      GetSecurityDescriptorOwner(made, &made_owner, &defaulted) == 0 ||
      GetSecurityDescriptorDacl(made, &present, &made_list, &defaulted) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (owner != nullptr) {
    *owner = made_owner;
  }
  if (list != nullptr) {
    *list = made_list;
  }
  *descriptor = made;
  return ERROR_SUCCESS;
}

std::uint32_t watched_set_list(os::handle h, std::uint32_t what, void* list) {
  watch.lists_set.push_back({h, what, access_list_text(list)});
  return watch.system.set_list(h, what, list);
}

// Watches the security calls for one scope.
class watching_security {
 public:
  watching_security() {
    watch = security_watch{};
    watch.system = os::win32::use_security_calls(
        {watched_create, watched_get, watched_set_list});
  }
  ~watching_security() { (void)os::win32::use_security_calls(watch.system); }
  watching_security(const watching_security&) = delete;
  watching_security& operator=(const watching_security&) = delete;
};

}  // namespace

// A private new file is made with an access list of its own that lets its
// owner alone in, protected from what the folder hands down, so that
// nobody else may read the merge before it is whole; any other takes the
// folder's. Seen in what is asked of the system, which Wine may not keep.
TEST(Win32Security, PrivateNewFileLetsItsOwnerAloneIn) {
  temp_dir dir;
  const std::string user = current_user();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* label;
    int protection;
    std::string descriptor;
  } cases[] = {
      {"private", os::private_protection, "D:P(A;;FA;;;" + user + ")"},
      {"plain", 0644, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const watching_security watching;
    bool taken = false;
    os::file_info info;
    opened fresh(
        os::create_new(dir.path(c.label).c_str(), c.protection, &taken, &info));
    ASSERT_NE(fresh.get(), os::no_handle);
    EXPECT_EQ(watch.created_with, std::vector<std::string>{c.descriptor});
  }
}

// The new file is given the replaced file's access list whole, a deny entry
// included, and takes entries from the folder exactly where the replaced
// file did. A replaced file of another owner gives it nothing. Seen in what
// is asked of the system, with the replaced file's descriptor made up,
// since Wine may keep none of its own.
TEST(Win32Security, NewFileTakesTheReplacedFilesAccessList) {
  temp_dir dir;
  const std::string user = current_user();
  ASSERT_FALSE(user.empty());
  const std::string entries = "(D;;FA;;;BG)(A;;FA;;;" + user + ")";
  const struct {
    const char* label;
    std::string owner;  // empty: the new file's own
    std::string list;
    bool carried;
    std::uint32_t what;
  } cases[] = {
      {"protected", "", "D:P" + entries, true,
       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION},
      {"taking_from_the_folder", "", "D:" + entries, true,
       DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION},
      {"other_owner", "BA", "D:P" + entries, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = dir.write(std::string(c.label) + ".txt", "");
    const new_beside fresh = make_new_file(target + ".new");
    opened fresh_handle(fresh.h);
    ASSERT_NE(fresh.h, os::no_handle);
    const std::string owner = c.owner.empty() ? owner_of(fresh.name) : c.owner;
    ASSERT_FALSE(owner.empty());
    os::handle model = os::no_handle;
    os::file_info info;
    ASSERT_EQ(os::open_present(target.c_str(), false, &model, &info),
              os::presence::file);
    opened model_handle(model);
    const watching_security watching;
    watch.model = model;
    watch.model_descriptor = "O:" + owner + c.list;
    EXPECT_EQ(os::carry_rights(model, fresh.h, os::rights_policy::every_right),
              c.carried);
    if (!c.carried) {
      EXPECT_TRUE(watch.lists_set.empty());
      continue;
    }
    ASSERT_EQ(watch.lists_set.size(), 1U);
    EXPECT_EQ(watch.lists_set[0].h, fresh.h);
    EXPECT_EQ(watch.lists_set[0].what, c.what);
    EXPECT_EQ(watch.lists_set[0].list, "D:" + entries);
  }
}

// A file with a second name would part from it; a read-only one cannot be
// replaced. Both are written in place instead.
TEST(Win32Replace, FileWithSecondNameOrReadOnlyIsNotCarriedOver) {
  temp_dir dir;
  const std::string linked = dir.write("linked.txt", "old\r\n");
  ASSERT_NE(
      CreateHardLinkA(dir.path("second.txt").c_str(), linked.c_str(), nullptr),
      0);
  const std::string read_only = dir.write("read_only.txt", "old\r\n");
  ASSERT_NE(SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const std::string plain = dir.write("plain.txt", "old\r\n");
  const struct {
    const char* label;
    std::string name;
    bool other_names;
    bool carried;
  } cases[] = {
      {"plain", plain, false, true},
      {"hard_link", linked, true, true},
      {"read_only", read_only, false, false},
  };
  std::size_t rows_run = 0;
  for (const auto& c : cases) {
    ++rows_run;
    SCOPED_TRACE(c.label);
    EXPECT_EQ(os::has_other_names(c.name.c_str()), c.other_names);
    const new_beside fresh = make_new_file(c.name + ".new");
    opened fresh_handle(fresh.h);
    ASSERT_NE(fresh.h, os::no_handle);
    EXPECT_EQ(carry_rights_of(c.name, fresh.h), c.carried);
  }
  EXPECT_EQ(rows_run, std::size(cases));
  (void)SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// Closes a handle of the layer on a thread of its own after a pause, as
// another merge lets go of a file it looked at.
class let_go_soon {
 public:
  explicit let_go_soon(os::handle h)
      : thread_(CreateThread(nullptr, 0, let_go, reinterpret_cast<void*>(h), 0,
                             nullptr)) {}
  ~let_go_soon() {
    if (thread_ != nullptr) {
      (void)WaitForSingleObject(thread_, INFINITE);
      (void)CloseHandle(thread_);
    }
  }
  let_go_soon(const let_go_soon&) = delete;
  let_go_soon& operator=(const let_go_soon&) = delete;
  bool started() const { return thread_ != nullptr; }

 private:
  static DWORD WINAPI let_go(void* h) {
    constexpr DWORD pause_ms = 100;
    Sleep(pause_ms);
    (void)os::close(reinterpret_cast<os::handle>(h));
    return 0;
  }
  HANDLE thread_;
};

}  // namespace

// Another merge that reads or looks at the replaced file holds up the new
// file's name only until it lets go, where the system refuses to rename
// over an open file. A program that holds it without sharing its deletion
// keeps it: the rename is refused, and the new file is still its writer's.
TEST(Win32Replace, RenameWaitsForAMomentaryHolder) {
  temp_dir dir;
  const std::string target = dir.write("out.txt", "old\r\n");
  {
    const new_beside fresh = make_new_file(dir.path(".out.txt.incmerge-1"));
    ASSERT_NE(fresh.h, os::no_handle);
    os::remove_on_signal(fresh.name.c_str());
    ASSERT_EQ(os::write(fresh.h, "new\r\n", 5), 5);
    os::file_info info;
    const os::handle reader = os::open_read(target.c_str(), &info);
    ASSERT_NE(reader, os::no_handle);
    const let_go_soon other_merge(reader);
    ASSERT_TRUE(other_merge.started());
    EXPECT_TRUE(os::rename_new(fresh.h, fresh.name.c_str(), target.c_str()));
    os::keep_on_signal(fresh.name.c_str());
    EXPECT_TRUE(os::close(fresh.h));
  }
  EXPECT_EQ(read_bytes(target), "new\r\n");
  {
    const new_beside fresh = make_new_file(dir.path(".out.txt.incmerge-2"));
    ASSERT_NE(fresh.h, os::no_handle);
    os::remove_on_signal(fresh.name.c_str());
    HANDLE editor = CreateFileA(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(os::rename_new(fresh.h, fresh.name.c_str(), target.c_str()));
    (void)CloseHandle(editor);
    EXPECT_TRUE(os::exists(fresh.name.c_str()));
    EXPECT_TRUE(os::close(fresh.h));
    (void)os::remove(fresh.name.c_str());  // as a replacement gives it up
    os::keep_on_signal(fresh.name.c_str());
  }
  EXPECT_EQ(read_bytes(target), "new\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

// A merge lists the new files that an output's earlier merges left, by the
// start of their names, from any spelling of the folder.
TEST(Win32Strays, NamesInFolderStartingWithAPrefix) {
  temp_dir dir;
  for (const char* name : {".out.txt.incmerge-1", ".out.txt.incmerge-2",
                           ".OUT.txt.incmerge-3", "out.txt", ".out.txt.inc"}) {
    (void)dir.write(name, "");
  }
  const std::string ascii_root = dir.path("");
  const std::string utf8_folder = ascii_root + "\xc3\xa9";
  ASSERT_NE(CreateDirectoryW(
                (std::wstring(ascii_root.begin(), ascii_root.end()) + L"\u00e9")
                    .c_str(),
                nullptr),
            0);
  opened utf8_name(make_new_file(utf8_folder + "\\.\xc3\xa9.incmerge-1").h);
  ASSERT_NE(utf8_name.get(), os::no_handle);
  const current_folder here(dir.path(""));
  ASSERT_TRUE(here.entered());
  const std::string root = dir.path("");  // ends with '\'
  const std::string drive = root.substr(0, 2);
  const std::vector<std::string> two = {".out.txt.incmerge-1",
                                        ".out.txt.incmerge-2"};
  const struct {
    const char* label;
    std::string folder;
    std::string prefix;
    std::vector<std::string> names;
  } cases[] = {
      {"separator_at_end", root, ".out.txt.incmerge-", two},
      {"no_separator_at_end", root.substr(0, root.size() - 1),
       ".out.txt.incmerge-", two},
      {"slashes", with_slashes(root), ".out.txt.incmerge-", two},
      {"current_folder", "", ".out.txt.incmerge-", two},
      {"drive_relative", drive, ".out.txt.incmerge-", two},
      {"utf8_folder_and_name",
       "\xc3\xa9/",
       ".\xc3\xa9.incmerge-",
       {".\xc3\xa9.incmerge-1"}},
      {"nothing_matches", root, ".in.txt.incmerge-", {}},
      {"missing_folder", root + "none", ".out.txt.incmerge-", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names =
        os::names_in_folder(c.folder.c_str(), c.prefix);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
}

// A new file is kept while its writer holds it, whatever the writer does
// with it, and removed once the writer is gone; the removal takes nothing
// but that file. The writer itself can still delete or rename it.
TEST(Win32Strays, KeptWhileWrittenRemovedOnceAbandoned) {
  temp_dir dir;
  const new_beside fresh = make_new_file(dir.path(".out.txt.incmerge-1"));
  ASSERT_NE(fresh.h, os::no_handle);
  EXPECT_TRUE(os::claim_new(fresh.h));
  EXPECT_FALSE(os::remove_if_abandoned(fresh.name.c_str()));
  os::remove_on_signal(fresh.name.c_str());
  EXPECT_FALSE(os::remove_if_abandoned(fresh.name.c_str()));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{".out.txt.incmerge-1"});
  // Its writer reads it back, as a look at what it wrote.
  os::file_info info;
  EXPECT_TRUE(os::identify(fresh.name.c_str(), &info));
  os::keep_on_signal(fresh.name.c_str());
  EXPECT_FALSE(os::remove_if_abandoned(fresh.name.c_str()));
  ASSERT_TRUE(os::close(fresh.h));
  EXPECT_TRUE(os::remove_if_abandoned(fresh.name.c_str()));
  EXPECT_FALSE(os::remove_if_abandoned(fresh.name.c_str()));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Marked for removal, a new file goes with its handle: as when the process
// ends while writing it, killed too, and as its writer closes it to give it
// up, before its name is removed, so that a console's stop event at that
// moment finds nothing left to do. A name marked that no handle holds goes
// on a stop event. Unmarked, or renamed while open, it stays.
TEST(Win32Stop, MarkedNewFileGoesUnlessKeptOrRenamed) {
  temp_dir dir;
  const std::string target = dir.write("out.txt", "old\r\n");
  {
    const new_beside fresh = make_new_file(dir.path(".a"));
    ASSERT_NE(fresh.h, os::no_handle);
    os::remove_on_signal(fresh.name.c_str());
    ASSERT_EQ(os::write(fresh.h, "new\r\n", 5), 5);
    ASSERT_NE(CloseHandle(reinterpret_cast<HANDLE>(fresh.h)), 0);
    EXPECT_FALSE(os::exists(fresh.name.c_str())) << "closed as at the end";
    os::keep_on_signal(fresh.name.c_str());
  }
  {
    const new_beside fresh = make_new_file(dir.path(".b"));
    ASSERT_NE(fresh.h, os::no_handle);
    os::remove_on_signal(fresh.name.c_str());
    ASSERT_EQ(os::write(fresh.h, "new\r\n", 5), 5);
    ASSERT_TRUE(os::close(fresh.h));
    os::win32::remove_closed_new_files();  // before its name is removed
    EXPECT_FALSE(os::exists(fresh.name.c_str())) << "closed by its writer";
    EXPECT_FALSE(os::remove(fresh.name.c_str()));
    os::keep_on_signal(fresh.name.c_str());
  }
  {
    const std::string name = dir.write(".b2", "left\r\n");
    os::remove_on_signal(name.c_str());
    EXPECT_TRUE(os::exists(name.c_str())) << "a name alone";
    os::win32::remove_closed_new_files();
    EXPECT_FALSE(os::exists(name.c_str())) << "a name alone after a stop event";
    os::keep_on_signal(name.c_str());
  }
  {
    const new_beside fresh = make_new_file(dir.path(".c"));
    ASSERT_NE(fresh.h, os::no_handle);
    os::remove_on_signal(fresh.name.c_str());
    os::keep_on_signal(fresh.name.c_str());
    ASSERT_NE(CloseHandle(reinterpret_cast<HANDLE>(fresh.h)), 0);
    os::win32::remove_closed_new_files();
    EXPECT_TRUE(os::exists(fresh.name.c_str())) << "kept";
    EXPECT_TRUE(os::remove(fresh.name.c_str()));
  }
  {
    const new_beside fresh = make_new_file(dir.path(".d"));
    ASSERT_NE(fresh.h, os::no_handle);
    os::remove_on_signal(fresh.name.c_str());
    ASSERT_EQ(os::write(fresh.h, "new\r\n", 5), 5);
    EXPECT_TRUE(os::rename_new(fresh.h, fresh.name.c_str(), target.c_str()));
    os::keep_on_signal(fresh.name.c_str());
    ASSERT_TRUE(os::close(fresh.h));
    os::win32::remove_closed_new_files();
  }
  EXPECT_EQ(read_bytes(target), "new\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

// The full name of the file a write creates or replaces: the folder
// resolved, the existing file's own spelling, and the drive letter as
// watched_path() gives it. A name whose folder is missing has none.
TEST(Win32Names, WriteLocationIsTheFullNameOfTheFileWritten) {
  temp_dir dir;
  (void)dir.write("Existing.txt", "");
  ASSERT_NE(CreateDirectoryA(dir.path("sub").c_str(), nullptr), 0);
  const current_folder here(dir.path(""));
  ASSERT_TRUE(here.entered());
  const std::string root = with_slashes(dir.path(""));
  const std::string drive = root.substr(0, 2);
  std::string lower_drive = drive;
  lower_drive[0] = static_cast<char>(std::tolower(lower_drive[0]));
  const struct {
    const char* label;
    std::string name;
    std::string full;  // empty: none
  } cases[] = {
      {"missing", "out.txt", root + "out.txt"},
      {"existing", "Existing.txt", root + "Existing.txt"},
      {"existing_other_case", "EXISTING.TXT", root + "Existing.txt"},
      {"dot_dot", "sub\\..\\out.txt", root + "out.txt"},
      {"trailing_dot", "out.txt.", root + "out.txt"},
      {"in_subfolder", "sub/out.txt", root + "sub/out.txt"},
      {"drive_relative", drive + "out.txt", root + "out.txt"},
      {"lower_case_drive", lower_drive + root.substr(2) + "out.txt",
       root + "out.txt"},
      {"missing_folder", "none\\out.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string full;
    EXPECT_EQ(os::write_location(c.name.c_str(), &full), !c.full.empty());
    if (!c.full.empty()) {
      EXPECT_EQ(full, c.full);
    }
  }
  std::string watched;
  ASSERT_TRUE(os::watched_path((lower_drive + "out.txt").c_str(), &watched));
  EXPECT_EQ(watched, root + "out.txt");
}

namespace {

constexpr const char* hold_variable = "INCMERGE_TEST_HOLD_NEW_FILE";
constexpr const char* close_variable = "INCMERGE_TEST_CLOSE_NEW_FILE";
constexpr char ready_line[] = "ready\n";

// Started again by the test below with the variable set: makes a new file
// under the name it holds, marks it as replacing outputs do, closes it
// where the other variable is set, as a replacement that gives it up does
// before it removes the name, says so and waits to be killed, before any
// test runs.
const bool held = [] {
  char name[4 * MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableA(hold_variable, name, sizeof name);
  if (length == 0 || length >= sizeof name) {
    return false;
  }
  bool taken = false;
  os::file_info info;
  const os::handle h = os::create_new(name, 0644, &taken, &info);
  if (h == os::no_handle) {
    ExitProcess(2);
  }
  os::remove_on_signal(name);
  DWORD put = 0;
  if (os::write(h, "new\r\n", 5) != 5 ||
      (GetEnvironmentVariableA(close_variable, nullptr, 0) != 0 &&
       !os::close(h)) ||
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ready_line,
                sizeof ready_line - 1, &put, nullptr) == 0) {
    ExitProcess(3);
  }
  Sleep(INFINITE);
  return true;
}();

// This test program, started with standard output on a pipe that `*said`
// reads, and holding a new file named `name`, or having closed it.
bool start_holder(const std::string& name, bool closed,
                  PROCESS_INFORMATION* child, HANDLE* said) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (length == 0 || length >= sizeof self ||
      CreatePipe(said, &write_end, &inherited, 0) == 0) {
    return false;
  }
  (void)SetHandleInformation(*said, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = write_end;
  start.hStdError = write_end;
  std::string command = std::string("\"") + self + "\" --gtest_list_tests";
  (void)SetEnvironmentVariableA(hold_variable, name.c_str());
  (void)SetEnvironmentVariableA(close_variable, closed ? "1" : nullptr);
  const bool started =
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &start, child) != 0;
  (void)SetEnvironmentVariableA(hold_variable, nullptr);
  (void)SetEnvironmentVariableA(close_variable, nullptr);
  (void)CloseHandle(write_end);  // the child holds its own copy
  return started;
}

}  // namespace

// A process killed while it writes a new file leaves no copy of it: the
// system deletes the file as the process's handles close. So it is when the
// process is killed, or a console's stop event ends it, after its writer
// closed the file to give it up but before it removed its name.
TEST(Win32Stop, KilledWriterLeavesNoNewFile) {
  (void)held;
  const struct {
    const char* label;
    bool closed;
    std::vector<std::string> before_kill;
  } cases[] = {
      {"while_written", false, {".out.txt.incmerge-0123456789abcdef"}},
      {"closed_before_its_name_is_removed", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    temp_dir dir;
    PROCESS_INFORMATION child{};
    HANDLE said = nullptr;
    ASSERT_TRUE(start_holder(dir.path(".out.txt.incmerge-0123456789abcdef"),
                             c.closed, &child, &said));
    std::string heard;
    char next = 0;
    DWORD got = 0;
    while (heard.size() < sizeof ready_line - 1 &&
           ReadFile(said, &next, 1, &got, nullptr) != 0 && got == 1) {
      heard += next;
    }
    EXPECT_EQ(heard, ready_line);
    EXPECT_EQ(dir.entries(), c.before_kill);
    EXPECT_NE(TerminateProcess(child.hProcess, 9), 0);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
    (void)CloseHandle(child.hThread);
    (void)CloseHandle(child.hProcess);
    (void)CloseHandle(said);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}
