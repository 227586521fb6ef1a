// The dependency file of a merge, in the syntax that make and Ninja read.
#include "depfile.h"

#include <cstddef>

namespace depfile {
namespace {

// Bytes from here up: UTF-8 and the other 8-bit codes.
constexpr unsigned char first_8_bit_code = 0x80;

bool is_ascii_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What make, Ninja and CMake all read back as part of a name, a blank
// escaped. The others end a name or mean something to one of them (make:
// ':' ';' '=' '|' '%' '&' wildcards, a variable in '$'; Ninja: quotes, '<',
// '>', '^'), or lose their escape where CMake writes the names again for
// Ninja ('#', '$', a backslash).
bool plain_character(unsigned char c) {
  if (c >= first_8_bit_code || is_ascii_letter(c) || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
  case '+':
  case ',':
  case '-':
  case '.':
  case '/':
  case '_':
  case '@':
  case '!':
  case '{':
  case '}':
  case '(':
  case ')':
  case '~':
  case ' ':
    return true;
  default:
    return false;
  }
}

bool is_drive_letter(std::string_view name) {
  return name.size() >= 3 && name[1] == ':' && name[2] == '/' &&
         is_ascii_letter(static_cast<unsigned char>(name[0]));
}

}  // namespace

bool trackable(std::string_view name, bool drive_letters) {
  if (name.empty() || name.front() == '~' || name.back() == ' ') {
    return false;  // make expands a leading '~'; a last blank runs into " \"
  }
  // make takes "archive(member ...)" for members of an archive, and a word
  // that ends in ')' closes a '(' of any word before it.
  if (name.back() == ')') {
    return false;
  }
  std::size_t from = 0;
  if (drive_letters && is_drive_letter(name)) {
    from = 2;
  }
  for (std::size_t i = from; i < name.size(); ++i) {
    if (!plain_character(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

void append_name(std::string* text, std::string_view name) {
  for (const char c : name) {
    if (c == ' ') {
      *text += '\\';
    }
    *text += c;
  }
}

std::string untracked_placeholder(std::string_view output_path,
                                  bool drive_letters) {
  const std::string_view leaf = "incmerge-untracked";
  std::string below_output = std::string(output_path) + "/" + std::string(leaf);
  return !output_path.empty() && trackable(below_output, drive_letters)
             ? below_output
             : std::string(leaf);
}

std::string contents(std::string_view target,
                     const std::vector<std::string>& parts) {
  std::string text;
  append_name(&text, target);
  text += ':';
  for (const std::string& part : parts) {
    text += " \\\n  ";
    append_name(&text, part);
  }
  text += '\n';
  for (const std::string& part : parts) {
    text += '\n';
    append_name(&text, part);
    text += ":\n";
  }
  return text;
}

}  // namespace depfile
