// The dependency file of a merge, in the syntax that make and Ninja read.
#include "depfile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace depfile {
namespace {

// Eight bytes at a time: names are long and mostly alike at the start.
std::uint64_t hash_of(std::string_view name) {
  constexpr std::uint64_t spread = 0x9e3779b97f4a7c15U;
  constexpr std::uint64_t mix = 0xff51afd7ed558ccdU;
  constexpr int half = 32;
  std::uint64_t hash = name.size() * spread;
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= name.size();
       at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, sizeof word);
    hash = (hash ^ word) * mix;
    hash ^= hash >> half;
  }
  std::uint64_t rest = 0;
  if (at < name.size()) {
    std::memcpy(&rest, name.data() + at, name.size() - at);
  }
  hash = (hash ^ rest) * mix;
  return hash ^ (hash >> half);
}

constexpr std::size_t first_table_size = 64;
constexpr int index_bits = 32;
constexpr std::uint64_t index_mask = 0xffffffffU;

std::uint32_t short_hash(std::string_view name) {
  return static_cast<std::uint32_t>(hash_of(name));
}
constexpr std::size_t character_codes = 256;

// True when `written` is a name as append_name() writes it: every blank
// escaped by the backslash before it, and no other backslash.
bool well_escaped(std::string_view written) {
  std::size_t escapes = 0;
  for (std::size_t at = written.find('\\'); at != std::string_view::npos;
       at = written.find('\\', at + 2)) {
    if (at + 1 == written.size() || written[at + 1] != ' ') {
      return false;
    }
    ++escapes;
  }
  std::size_t blanks = 0;
  for (std::size_t at = written.find(' '); at != std::string_view::npos;
       at = written.find(' ', at + 1)) {
    ++blanks;
  }
  return blanks == escapes;
}

// The name that append_name() wrote as `written`.
void unescape(std::string_view written, std::string* name) {
  name->clear();
  std::size_t from = 0;
  for (std::size_t escape = written.find('\\');
       escape != std::string_view::npos; escape = written.find('\\', from)) {
    name->append(written, from, escape - from);
    from = escape + 1;  // the blank after it stays
  }
  name->append(written, from);
}

// The first rule of `text` as contents() writes it: its target and its
// prerequisites, as written, escapes and all. `*end` is where its last line
// ends. False when `text` does not start with such a rule.
bool read_rule(std::string_view text, std::string_view* target,
               std::vector<std::string_view>* parts, std::size_t* end) {
  const std::string_view more = " \\";
  const std::string_view indent = "  ";
  std::size_t at = 0;
  bool first = true;
  bool more_follow = true;
  while (more_follow) {
    const std::size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) {
      return false;
    }
    std::string_view line = text.substr(at, line_end - at);
    more_follow = line.size() >= more.size() &&
                  line.substr(line.size() - more.size()) == more;
    if (more_follow) {
      line.remove_suffix(more.size());
    }
    if (first) {
      if (line.empty() || line.back() != ':') {
        return false;
      }
      line.remove_suffix(1);
    } else if (line.substr(0, indent.size()) != indent) {
      return false;
    } else {
      line.remove_prefix(indent.size());
    }
    if (line.empty() || !well_escaped(line)) {
      return false;
    }
    if (first) {
      *target = line;
    } else {
      parts->push_back(line);
    }
    first = false;
    *end = line_end;
    at = line_end + 1;
  }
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

bool trackable(std::string_view name, bool drive_letters,
               std::size_t known_plain) {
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
  static const std::array<bool, character_codes> plain = [] {
    std::array<bool, character_codes> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
      table[c] = plain_character(static_cast<unsigned char>(c));
    }
    return table;
  }();
  for (std::size_t i = std::max(from, known_plain); i < name.size(); ++i) {
    if (!plain[static_cast<unsigned char>(name[i])]) {
      return false;
    }
  }
  return true;
}

void append_name(std::string* text, std::string_view name) {
  std::size_t from = 0;
  for (std::size_t blank = name.find(' '); blank != std::string_view::npos;
       blank = name.find(' ', from)) {
    text->append(name, from, blank - from);
    *text += "\\ ";
    from = blank + 1;
  }
  text->append(name, from);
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
  // Room for every name twice, each blank escaped, and the syntax between.
  constexpr std::size_t syntax_per_part = 8;
  std::string text;
  text.reserve(
      2 * (target.size() + 2 * parts.bytes() + syntax_per_part * parts.size()));
  append_name(&text, target);
  text += ':';
  // Each part escaped once; its empty rule copies it from the first rule.
  const std::string_view between_parts = " \\\n  ";
  std::vector<std::size_t> written(parts.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += between_parts;
    written[i] = text.size();
    append_name(&text, parts[i]);
  }
  written[parts.size()] = text.size() + between_parts.size();
  text += '\n';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += '\n';
    text.append(text, written[i],
                written[i + 1] - between_parts.size() - written[i]);
    text += ":\n";
  }
  return text;
}

bool parse(std::string_view text, std::string* target, name_list* parts) {
  std::string_view written_target;
  std::vector<std::string_view> written_parts;
  std::size_t end = 0;
  if (!read_rule(text, &written_target, &written_parts, &end)) {
    return false;
  }
  unescape(written_target, target);
  std::string name;
  for (const std::string_view written : written_parts) {
    unescape(written, &name);
    parts->append(name);
  }
  return true;
}

// What contents() would write for the rule read, without writing it: a
// rule that reads back is written as it stands, escapes and all, so only
// the empty rules after it are left to compare.
bool is_list(std::string_view text) {
  std::string_view target;
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  if (!read_rule(text, &target, &parts, &at)) {
    return false;
  }
  ++at;  // the rule's line end
  for (const std::string_view part : parts) {
    if (text.size() - at < part.size() + 3 || text[at] != '\n' ||
        text.compare(at + 1, part.size(), part) != 0 ||
        text.compare(at + 1 + part.size(), 2, ":\n") != 0) {
      return false;
    }
    at += part.size() + 3;
  }
  return at == text.size();
}

void name_list::append(std::string_view name) {
  text_.append(name);
  ends_.push_back(text_.size());
}

bool name_set::insert(std::string_view name) {
  if ((size() + 1) * 2 > slots_.size()) {
    grow();
  }
  const std::uint32_t hash = short_hash(name);
  const std::size_t slot = slot_of(name, hash);
  if (slots_[slot] != 0) {
    return false;
  }
  append(name);
  slots_[slot] = (std::uint64_t{hash} << index_bits) | size();
  return true;
}

bool name_set::contains(std::string_view name) const {
  return !slots_.empty() && slots_[slot_of(name, short_hash(name))] != 0;
}

std::string_view name_list::operator[](std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

// Open addressing with linear probing; the table is kept at most half full.
// A slot holds a name's hash beside its index + 1 (0 when free): most
// names that are not the one sought are told apart without reading them,
// and a bigger table is filled without hashing a name again.
std::size_t name_set::slot_of(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint64_t held = slots_[slot];
    if ((held >> index_bits) == hash &&
        (*this)[(held & index_mask) - 1] == name) {
      break;
    }
  }
  return slot;
}

void name_set::grow() {
  std::vector<std::uint64_t> old(
      slots_.empty() ? first_table_size : slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t held : old) {
    if (held == 0) {
      continue;
    }
    std::size_t slot = (held >> index_bits) & mask;
    while (slots_[slot] != 0) {
      slot = (slot + 1) & mask;
    }
    slots_[slot] = held;
  }
}

}  // namespace depfile
