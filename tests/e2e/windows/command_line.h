// Test helpers' command lines: words quoted for the C run-time of the
// program they start.
#pragma once

#include <string>

namespace test_command_line {

/// Appends `word` to `line`, quoted so that the C run-time's start-up splits
/// it back out unchanged: backslashes double only where a double quote
/// follows them.
inline void append_word(std::string& line, const char* word) {
  if (!line.empty()) {
    line += ' ';
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    line.append(*p == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += *p;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace test_command_line
