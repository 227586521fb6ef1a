// The console lines that both ways of running a merge print.
#pragma once

#include "textio/ostream.h"

/// "Can't open output file: NAME". False, for the caller to return.
inline bool report_unusable_output(const char* outfile) {
  textio::cout << "Can't open output file: " << outfile << textio::endl;
  return false;
}

/// "Can't include output file: NAME", for `infile` naming the output.
inline bool report_output_as_input(const char* infile) {
  textio::cout << "Can't include output file: " << infile << textio::endl;
  return false;
}

/// "Can't write output file: NAME".
inline bool report_unwritten_output(const char* outfile) {
  textio::cout << "Can't write output file: " << outfile << textio::endl;
  return false;
}

constexpr int status_success = 0;
constexpr int status_failure = 1;
