// The incmerge command: merges a text file with the files it includes.
#include "main.h"

#include <cstring>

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

// The words of a plain merge and of build mode, the program's name
// included.
constexpr int merge_words = 3;
constexpr int build_mode_words = 5;

void print_usage(const char* program) {
  cout << "Usage: " << program << " infile outfile" << endl;
}

// Answers a lone `--help` or `--version`; false for any other single word,
// which gets the usage line like every wrong count of words.
bool answer_option(const char* word, const char* program) {
  if (std::strcmp(word, "--help") == 0) {
    print_usage(program);
    cout << "       " << program << " --depfile DEPFILE infile outfile" << endl;
    cout << "Copies infile to outfile, each #include \"name\" line replaced "
            "by that file."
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
int merge(const char* infile, const char* outfile) {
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
  const bool expanded = expand_file(infile, out);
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

}  // namespace

int incmerge_main(int argc, char* argv[]) {
  // Signals, descriptors and limits: everything the program changes about
  // its own process, before the first file is opened.
  textio::prepare_process();
  if (argc == merge_words) {
    return merge(argv[1], argv[2]);
  }
  if (argc == build_mode_words && std::strcmp(argv[1], "--depfile") == 0) {
    return build_merge(argv[2], argv[3], argv[4]);
  }
  const char* program =
      argc > 0 && argv[0] != nullptr ? argv[0] : default_program_name;
  if (argc == 2 && answer_option(argv[1], program)) {
    return status_success;
  }
  print_usage(program);
  return status_failure;
}
