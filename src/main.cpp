// The incmerge command: merges a text file with the files it includes.
#include "main.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "build_mode.h"
#include "expand.h"
#include "messages.h"
#include "textio/fstream.h"
#include "textio/ostream.h"
#include "textio/process.h"

using textio::cout;
using textio::endl;

namespace {

// The version of the build, which CMake hands down from the project.
#ifndef INCMERGE_VERSION
#error "INCMERGE_VERSION must name the version of the build"
#endif
constexpr char version[] = INCMERGE_VERSION;

// Stands in for the program name where the system delivers none.
constexpr char default_program_name[] = "incmerge";

// The words of a plain merge, the program's name included; options come
// before its two file names.
constexpr int merge_words = 3;

// The long spelling of -C that holds its folder in the same word, as make
// takes it beside `--directory DIR`.
constexpr std::string_view folder_option_prefix = "--directory=";

// -I and its long spelling, each also with the folder in the same word, as
// the C preprocessor takes them.
constexpr std::string_view search_option = "-I";
constexpr std::string_view long_search_option = "--include-directory";
constexpr std::string_view long_search_option_prefix = "--include-directory=";

// Scripts match this line byte for byte, so it names the two file names
// alone whatever options there are: nothing follows `outfile`. `--help`
// shows the forms with options on lines of their own.
void print_usage(const char* program) {
  cout << "Usage: " << program << " infile outfile" << endl;
}

// Answers a lone `--help` or `--version`; false for any other single word,
// which gets the usage line like every other command line that is no merge.
bool answer_option(const char* word, const char* program) {
  if (std::strcmp(word, "--help") == 0) {
    print_usage(program);
    cout << "       " << program
         << " [-C DIR] [-I DIR]... [--depfile DEPFILE] infile outfile" << endl;
    cout << "       " << program << " --help | --version" << endl;
    cout << "Copies infile to outfile, each #include \"name\" line replaced "
            "by that file."
         << endl;
    cout << "-C DIR, --directory=DIR: runs as if started in DIR, from which "
            "every relative name is taken."
         << endl;
    cout << "-I DIR, --include-directory=DIR: a folder searched, after the "
            "current one and the folders before it, for a part that a "
            "directive names."
         << endl;
    cout << "--depfile: build mode; outfile is replaced only by a whole "
            "merge, and DEPFILE lists the files read, for make and Ninja."
         << endl;
    cout << "Manual page: man incmerge (incmerge.1 in the source tree)" << endl;
    return true;
  }
  if (std::strcmp(word, "--version") == 0) {
    cout << "incmerge " << version << endl;
    return true;
  }
  return false;
}

// The output file is opened without emptying it, since `infile` may turn out
// to be that very file under another name: refused then, with every byte
// kept. Only after that look is it emptied. False after the message.
bool make_output_ready(textio::ofstream& out, const char* infile,
                       const char* outfile) {
  if (out.fail()) {
    return report_unusable_output(outfile);
  }
  if (out.rdbuf()->same_file(infile)) {
    return report_output_as_input(infile);
  }
  out.truncate();
  return !out.fail() || report_unusable_output(outfile);
}

// The plain merge: the output is emptied and then written line by line, so
// that it can be watched as it grows.
int merge(const char* infile, const char* outfile, const search_path& search) {
  // Opening a FIFO for writing waits for its reader, and none comes when
  // `infile` is that FIFO: such names are compared before the open as well.
  if (textio::filebuf::same_pipe(infile, outfile)) {
    report_output_as_input(infile);
    return status_failure;
  }
  textio::ofstream out(outfile, textio::ios::out | textio::ios::keep,
                       textio::filebuf::openprot);
  if (!make_output_ready(out, infile, outfile)) {
    return status_failure;
  }
  // A stopped expansion has told why on the console; a build must still not
  // take the shortened output for a whole one.
  const bool expanded = expand_file(infile, out, nullptr, &search);
  // A lost line must not pass for success either: look before close()
  // clears the flags of a stream whose last hand-over succeeded.
  const bool write_failed = out.fail();
  out.close();
  if (write_failed || out.fail()) {
    report_unwritten_output(outfile);
    return status_failure;
  }
  return expanded ? status_success : status_failure;
}

// One option before the two file names, and how many words it takes.
struct option {
  enum class kind { unknown, folder, search, depfile };
  kind type = kind::unknown;
  const char* value = nullptr;
  int words = 1;
};

// Reads the option at `word`; its value may be the next word if that comes
// before `names`, where the file names start.
option read_option(char* const* word, char* const* names) {
  const std::string_view spelling = *word;
  const char* next = word + 1 < names ? word[1] : nullptr;
  if (spelling == "-C" || spelling == "--directory") {
    return next != nullptr ? option{option::kind::folder, next, 2} : option{};
  }
  if (spelling.starts_with(folder_option_prefix)) {
    return {option::kind::folder, *word + folder_option_prefix.size(), 1};
  }
  if (spelling == search_option || spelling == long_search_option) {
    return next != nullptr ? option{option::kind::search, next, 2} : option{};
  }
  if (spelling.starts_with(long_search_option_prefix)) {
    return {option::kind::search, *word + long_search_option_prefix.size(), 1};
  }
  if (spelling.starts_with(search_option)) {
    return {option::kind::search, *word + search_option.size(), 1};
  }
  if (spelling == "--depfile") {
    return next != nullptr ? option{option::kind::depfile, next, 2} : option{};
  }
  return {};
}

// A command line that runs a merge: options, then the two file names.
struct merge_request {
  char** options = nullptr;
  char** names = nullptr;
  const char* depfile = nullptr;  // build mode where set
  search_path search;             // the -I folders, in their order
};

// The last two words are always the file names, whatever they look like;
// every word before them must belong to an option, --depfile given once.
bool read_merge_request(int argc, char* argv[], merge_request* request) {
  if (argc < merge_words) {
    return false;
  }
  request->options = argv + 1;
  request->names = argv + argc - 2;
  for (char** word = request->options; word < request->names;) {
    const option read = read_option(word, request->names);
    if (read.type == option::kind::unknown ||
        (read.type == option::kind::depfile && request->depfile != nullptr)) {
      return false;
    }
    if (read.type == option::kind::depfile) {
      request->depfile = read.value;
    } else if (read.type == option::kind::search) {
      request->search.push_back(read.value);
    }
    word += read.words;
  }
  return true;
}

// Enters the folder of each -C in turn, so that a relative one is taken
// from the one before and a full one starts afresh. Before anything asks
// the current folder or opens a file: every name of the run is then taken
// from the last one. False after naming the first that cannot be entered.
bool enter_folders(const merge_request& request) {
  for (char** word = request.options; word < request.names;) {
    const option read = read_option(word, request.names);
    if (read.type == option::kind::folder &&
        !textio::os::change_folder(read.value)) {
      cout << "Can't change to folder: " << read.value << endl;
      if (*read.value == '\0') {
        cout << "The folder's name is empty." << endl;
      }
      return false;
    }
    word += read.words;
  }
  return true;
}

}  // namespace

int incmerge_main(int argc, char* argv[]) {
  // Signals, descriptors and limits: everything the program changes about
  // its own process, before the first file is opened.
  textio::prepare_process();
  merge_request request;
  if (read_merge_request(argc, argv, &request)) {
    if (!enter_folders(request)) {
      return status_failure;
    }
    const char* infile = request.names[0];
    const char* outfile = request.names[1];
    return request.depfile != nullptr
               ? build_merge(request.depfile, infile, outfile, request.search)
               : merge(infile, outfile, request.search);
  }
  const char* program =
      argc > 0 && argv[0] != nullptr ? argv[0] : default_program_name;
  if (argc == 2 && answer_option(argv[1], program)) {
    return status_success;
  }
  print_usage(program);
  return status_failure;
}
