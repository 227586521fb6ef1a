// The POSIX file services that a replacing output relies on, on the real
// file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "textio/os_file.h"
#include "textio/os_replace.h"

namespace os = textio::os;

namespace {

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

}  // namespace

// The new file of a replacing output takes a name nobody holds: a name
// that a file, a folder or a symbolic link has (one to nothing included,
// whose target must not be made) is refused as taken, and the file keeps
// its bytes. A name that cannot be made for another reason is not
// "taken", or the caller would try other names in vain.
TEST(PosixReplace, NewFileOnlyUnderAFreeName) {
  temp_dir dir;
  dir.write("file.txt", "kept");
  std::filesystem::create_directory(dir.path("sub"));
  std::filesystem::create_symlink("file.txt", dir.path("link"));
  std::filesystem::create_symlink("nowhere.txt", dir.path("dangling"));
  const struct {
    const char* label;
    std::string name;
    bool created;
    bool taken;
  } cases[] = {
      {"free", dir.path("new.txt"), true, false},
      {"file", dir.path("file.txt"), false, true},
      {"folder", dir.path("sub"), false, true},
      {"link_to_file", dir.path("link"), false, true},
      {"link_to_nothing", dir.path("dangling"), false, true},
      {"missing_folder", dir.path("none/new.txt"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool taken = !c.taken;
    os::file_info info;
    opened h(os::create_new(c.name.c_str(), 0644, &taken, &info));
    EXPECT_EQ(h.get() != os::no_handle, c.created) << "made a new file";
    EXPECT_EQ(taken, c.taken) << "said the name is taken";
  }
  EXPECT_EQ(read_bytes(dir.path("file.txt")), "kept")
      << "a taken name's file was changed";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dangling", "file.txt",
                                                     "link", "new.txt", "sub"}))
      << "a taken name's link was followed, or a file left behind";
}
