// The dependency file of a merge, in the syntax that make and Ninja read.
#include "depfile.h"

#include <cstddef>
#include <cstdint>

namespace depfile {
namespace {

std::uint64_t hash_of(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325U;  // FNV-1a, 64 bits
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3U;
  }
  return hash;
}

constexpr std::size_t first_table_size = 64;

// Reads one name as append_name() wrote it, from `*at` up to a blank or a
// line end; a target also ends at a colon that one of them follows. False
// on a backslash that escapes no blank.
bool read_name(std::string_view text, std::size_t* at, bool target,
               std::string* name) {
  name->clear();
  std::size_t i = *at;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size() || text[i + 1] != ' ') {
        return false;
      }
      *name += ' ';
      ++i;
    } else if (c == ' ' || c == '\n') {
      break;
    } else if (c == ':' && target &&
               (i + 1 == text.size() || text[i + 1] == ' ' ||
                text[i + 1] == '\n')) {
      break;
    } else {
      *name += c;
    }
  }
  *at = i;
  return true;
}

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

std::string contents(std::string_view target, const name_list& parts) {
  std::string text;
  append_name(&text, target);
  text += ':';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += " \\\n  ";
    append_name(&text, parts[i]);
  }
  text += '\n';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += '\n';
    append_name(&text, parts[i]);
    text += ":\n";
  }
  return text;
}

bool parse(std::string_view text, std::string* target, name_list* parts) {
  std::size_t at = 0;
  std::string name;
  if (!read_name(text, &at, true, &name) || name.empty() || at == text.size() ||
      text[at] != ':') {
    return false;
  }
  *target = name;
  ++at;
  const std::string_view next_part = " \\\n  ";
  while (text.substr(at, next_part.size()) == next_part) {
    at += next_part.size();
    if (!read_name(text, &at, false, &name) || name.empty()) {
      return false;
    }
    (void)parts->insert(name);  // a name twice is caught by is_list()
  }
  return at < text.size() && text[at] == '\n';
}

bool is_list(std::string_view text) {
  std::string target;
  name_list parts;
  return parse(text, &target, &parts) && contents(target, parts) == text;
}

bool name_list::insert(std::string_view name) {
  if ((size() + 1) * 2 > slots_.size()) {
    grow();
  }
  const std::size_t slot = slot_of(name, hash_of(name));
  if (slots_[slot] != 0) {
    return false;
  }
  text_.append(name);
  ends_.push_back(text_.size());
  slots_[slot] = static_cast<std::uint32_t>(size());
  return true;
}

bool name_list::contains(std::string_view name) const {
  return !slots_.empty() && slots_[slot_of(name, hash_of(name))] != 0;
}

std::string_view name_list::operator[](std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

// Open addressing with linear probing; the table is kept at most half full.
std::size_t name_list::slot_of(std::string_view name,
                               std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  while (slots_[slot] != 0 && (*this)[slots_[slot] - 1] != name) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void name_list::grow() {
  slots_.assign(slots_.empty() ? first_table_size : slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < size(); ++i) {
    std::size_t slot = static_cast<std::size_t>(hash_of((*this)[i])) & mask;
    while (slots_[slot] != 0) {
      slot = (slot + 1) & mask;
    }
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace depfile
