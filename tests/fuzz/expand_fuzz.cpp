// Fuzzes the include expander: the input is decoded into a few small files
// that include one another (some missing, some cyclic, full of odd bytes),
// the first one is expanded into an output file, and invariants that hold for
// every run are checked on the output file, the console and the directory.
//
// Input: byte 0 gives the number of files, 1 to 6, named f0 to f5; the files
// not made are missing. Every further byte is an operation on the current
// file (high three bits) with a small argument (low five bits); see decode().
// Double quotes come only from operations with a budget, so the files hold
// few directives and the work per input stays small. Raw bytes never hold a
// '/', so no name leaves the scratch directory. Cycles are bounded by the
// open-file limit, lowered to 64 here so that a cycle ends after some fifty
// levels instead of two thousand.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "expand.h"
#include "fuzz_support.h"
#include "textio/fstream.h"
#include "textio/ostream.h"
#include "textio/process.h"

namespace {

constexpr int max_files = 6;
constexpr int quote_budget = 16;
constexpr std::size_t max_piece = 127;
constexpr rlim_t open_file_limit = 64;

// The names that a generated directive may carry: files that may exist,
// other spellings of them, missing ones, a directory, the output file.
constexpr const char* directive_names[] = {
    "f0", "f1",  "f2",  "f3", "f4",  "f5",    "./f2", "m0",
    "",   "f1 ", " f3", "d",  "out", "./out", "f0\r",
};

struct tree {
  int files = 1;
  std::string content[max_files];
};

class decoder {
 public:
  explicit decoder(std::string_view in) : in_(in) {}

  tree run() {
    tree t;
    if (!in_.empty()) {
      t.files = 1 + next() % max_files;
    }
    int current = 0;
    while (!in_.empty()) {
      const unsigned b = next();
      const unsigned arg = b & 31u;
      std::string& f = t.content[current];
      switch (b >> 5) {
      case 0:  // raw bytes
        for (unsigned i = 0; i <= arg && !in_.empty(); ++i) {
          f += raw(static_cast<char>(next()));
        }
        break;
      case 1:
        directive(f, arg);
        break;
      case 2:
        f += quote();
        break;
      case 3: {
        constexpr const char* keywords[] = {"#include", "#Include", "# include",
                                            "#include<"};
        f += keywords[arg % std::size(keywords)];
        break;
      }
      case 4: {  // a run of one byte: long lines, blank lines, NULs
        constexpr char fillers[] = {'a',  ' ',  '#',    '\r',
                                    '\0', '\t', '\xff', '\n'};
        const unsigned n = in_.empty() ? 0 : next();
        f.append(n, fillers[arg % std::size(fillers)]);
        break;
      }
      case 5: {
        constexpr const char* ends[] = {"\n", "\r\n", "\r"};
        f += ends[arg % std::size(ends)];
        break;
      }
      case 6:
        if (current + 1 < t.files) {
          ++current;
        }
        break;
      default:
        f += '\x1a';
        break;
      }
    }
    return t;
  }

 private:
  unsigned next() {
    const auto b = static_cast<unsigned char>(in_[0]);
    in_.remove_prefix(1);
    return b;
  }

  static char raw(char c) {
    if (c == '/') {
      return '\\';
    }
    return c == '"' ? '\'' : c;
  }

  std::string quote() {
    if (quotes_ == 0) {
      return {};
    }
    --quotes_;
    return "\"";
  }

  // A whole directive line; bits of `arg` choose what stands around it.
  void directive(std::string& f, unsigned arg) {
    const unsigned which = in_.empty() ? 0 : next();
    const char* name = directive_names[which % std::size(directive_names)];
    constexpr const char* before[] = {"", "  ", "\t", "x "};
    f += before[arg & 3u];
    f += "#include ";
    const std::string open = quote();
    const std::string close = quote();
    f += open + name + close;
    if ((arg & 4u) != 0) {
      f += " trailing #include " + quote() + "f1" + quote();
    }
    f += (arg & 8u) != 0 ? "\r\n" : "\n";
  }

  std::string_view in_;
  int quotes_ = quote_budget;
};

struct scratch {
  std::string root;
  std::string dir;      // the files of one input; the current directory
  std::string console;  // standard output during a run
  int home = -1;        // the directory the fuzzer was started in
  int console_fd = -1;
};

scratch* paths = nullptr;

std::string file_name(int i) {
  return "f" + std::to_string(i);
}

void remove_scratch() {
  for (int i = 0; i < max_files; ++i) {
    (void)::unlink((paths->dir + "/" + file_name(i)).c_str());
  }
  (void)::unlink((paths->dir + "/out").c_str());
  (void)::rmdir((paths->dir + "/d").c_str());
  (void)::rmdir(paths->dir.c_str());
  (void)::unlink(paths->console.c_str());
  (void)::rmdir(paths->root.c_str());
}

// Every entry of the scratch directory but the output file: regular files
// with their contents, anything else with a mark of its kind.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> entries;
  DIR* d = ::opendir(paths->dir.c_str());
  fuzz::check(d != nullptr, "list the scratch directory");
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "out") {
      continue;
    }
    std::string bytes = "<not a regular file>";
    if (e->d_type == DT_REG) {
      fuzz::check(fuzz::read_file(paths->dir + "/" + name, &bytes),
                  "read a scratch file", name);
    }
    entries[name] = bytes;
  }
  ::closedir(d);
  return entries;
}

int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  fuzz::check(d != nullptr, "list the open descriptors");
  while (::readdir(d) != nullptr) {
    ++n;
  }
  ::closedir(d);
  return n;
}

// Splits text written by the streams into its lines; every line must end in
// CR LF, and LF appears nowhere else.
std::vector<std::string> split_lines(const std::string& text,
                                     const char* what) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos;
       lf = text.find('\n', start)) {
    fuzz::check(lf > start && text[lf - 1] == '\r', what, text);
    lines.push_back(text.substr(start, lf - 1 - start));
    start = lf + 1;
  }
  fuzz::check(start == text.size(), what, text);
  return lines;
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool names_output_file(const std::string& name) {
  struct stat a {};
  struct stat b {};
  return ::stat((paths->dir + "/" + name).c_str(), &a) == 0 &&
         ::stat((paths->dir + "/out").c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void check_output(const std::string& out) {
  const std::vector<std::string> lines =
      split_lines(out, "output line without CR LF");
  for (const std::string& line : lines) {
    fuzz::check(line.size() <= max_piece, "output line longer than 127", line);
  }
  fuzz::check(out.find('\0') == std::string::npos, "NUL in the output", out);
  fuzz::check(out.find('\x1a') == std::string::npos, "0x1A in the output", out);
}

// The console holds a "Reading file: " line per file read, then at most one
// error message, which is there exactly when the expansion failed.
void check_console(const std::string& console, bool expanded) {
  const std::vector<std::string> lines =
      split_lines(console, "console line without CR LF");
  std::size_t reading = 0;
  while (reading < lines.size() &&
         starts_with(lines[reading], "Reading file: ")) {
    const std::string name = lines[reading].substr(14);
    fuzz::check(reading == 0 || !names_output_file(name),
                "the output file was read as an input", name);
    ++reading;
  }
  fuzz::check(reading >= 1 && lines[0] == "Reading file: f0",
              "the console does not start with the input file", console);
  const std::size_t error_lines = lines.size() - reading;
  fuzz::check(expanded == (error_lines == 0),
              "result and console disagree about success", console);
  if (error_lines == 0) {
    return;
  }
  const std::string& first = lines[reading];
  if (first == "Error in #include:") {
    fuzz::check(error_lines == 2, "malformed directive message", console);
    const std::string& piece = lines[reading + 1];
    fuzz::check(piece.size() <= max_piece &&
                    piece.find("#include") != std::string::npos,
                "malformed directive message", console);
    return;
  }
  fuzz::check(error_lines == 1, "more than one error line", console);
  if (starts_with(first, "Can't include output file: ")) {
    fuzz::check(names_output_file(first.substr(27)),
                "refused a file that is not the output file", console);
    return;
  }
  fuzz::check(starts_with(first, "Can't open input file: ") ||
                  starts_with(first, "Can't read input file: "),
              "unknown console line", console);
}

void write_tree(const tree& t) {
  for (int i = 0; i < max_files; ++i) {
    const std::string path = paths->dir + "/" + file_name(i);
    if (i < t.files) {
      fuzz::write_file(path, t.content[i]);
    } else {
      (void)::unlink(path.c_str());
    }
  }
}

// Runs the expansion as the driver does, with the scratch directory as the
// current directory and standard output going to the console file.
bool expand_in_scratch(bool* output_ok) {
  fuzz::check(::ftruncate(paths->console_fd, 0) == 0 &&
                  ::lseek(paths->console_fd, 0, SEEK_SET) == 0,
              "empty the console file");
  const int saved_stdout = ::dup(STDOUT_FILENO);
  fuzz::check(saved_stdout >= 0 &&
                  ::dup2(paths->console_fd, STDOUT_FILENO) >= 0 &&
                  ::chdir(paths->dir.c_str()) == 0,
              "redirect the console");
  bool expanded = false;
  {
    textio::ofstream out("out");
    fuzz::check(!out.fail(), "open of the output file failed");
    expanded = expand_file("f0", out);
    *output_ok = !out.fail();
    out.close();
    *output_ok = *output_ok && !out.fail();
  }
  textio::cout.flush();
  fuzz::check(
      ::fchdir(paths->home) == 0 && ::dup2(saved_stdout, STDOUT_FILENO) >= 0,
      "restore the console");
  ::close(saved_stdout);
  fuzz::check(!textio::cout.fail(), "the console stream failed");
  return expanded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const rlimit lowered{open_file_limit, open_file_limit};
  fuzz::check(::setrlimit(RLIMIT_NOFILE, &lowered) == 0,
              "lower the open-file limit");
  textio::prepare_process();  // as the program does, under the lowered limit
  paths = new scratch;
  paths->root = fuzz::make_scratch_dir("expand-fuzz");
  paths->dir = paths->root + "/t";
  paths->console = paths->root + "/console";
  fuzz::check(::mkdir(paths->dir.c_str(), 0700) == 0 &&
                  ::mkdir((paths->dir + "/d").c_str(), 0700) == 0,
              "create the scratch directories");
  paths->home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  paths->console_fd = ::open(paths->console.c_str(),
                             O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzz::check(paths->home >= 0 && paths->console_fd >= 0,
              "open the scratch files");
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const tree t =
      decoder(std::string_view(reinterpret_cast<const char*>(data), size))
          .run();
  write_tree(t);
  const std::map<std::string, std::string> before = snapshot();
  const int descriptors = open_descriptors();

  bool output_ok = false;
  const bool expanded = expand_in_scratch(&output_ok);

  fuzz::check(output_ok, "a write of the output file failed");
  fuzz::check(open_descriptors() == descriptors, "a descriptor leaked");
  fuzz::check(snapshot() == before, "a file other than the output changed");
  std::string out;
  fuzz::check(fuzz::read_file(paths->dir + "/out", &out),
              "the output file is missing");
  check_output(out);
  check_console(fuzz::read_fd(paths->console_fd), expanded);
  return 0;
}
