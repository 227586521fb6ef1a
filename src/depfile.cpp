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

// A text read line by line, each line without its LF; a last line that
// has none is not read.
class line_reader {
 public:
  explicit line_reader(std::string_view text) : text_(text) {}

  bool next(std::string_view* line) {
    if (at_ >= text_.size()) {
      return false;
    }
    const char* begin = text_.data() + at_;
    const void* lf = std::memchr(begin, '\n', text_.size() - at_);
    if (lf == nullptr) {
      return false;
    }
    const auto length =
        static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    *line = std::string_view(begin, length);
    at_ += length + 1;
    return true;
  }
  /// Where the next line starts.
  std::size_t at() const { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// One line of a rule as contents() writes it: the target's (the first) or
// a part's, as written, escapes and all, and whether more lines follow.
// False when the line is not one contents() writes; escapes unchecked.
bool split_rule_line(std::string_view line, bool first, std::string_view* name,
                     bool* more) {
  constexpr std::string_view more_mark = " \\";
  constexpr std::string_view indent = "  ";
  *more = line.size() >= more_mark.size() &&
          line.substr(line.size() - more_mark.size()) == more_mark;
  if (*more) {
    line.remove_suffix(more_mark.size());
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
  *name = line;
  return !line.empty();
}

// The first rule of `text` as contents() writes it: its target and its
// prerequisites, as written, escapes and all. False when `text` does not
// start with such a rule.
bool read_rule(std::string_view text, std::string_view* target,
               std::vector<std::string_view>* parts) {
  line_reader lines(text);
  std::string_view line;
  std::string_view name;
  bool more = false;
  if (!lines.next(&line) || !split_rule_line(line, true, target, &more) ||
      !well_escaped(*target)) {
    return false;
  }
  while (more) {
    if (!lines.next(&line) || !split_rule_line(line, false, &name, &more) ||
        !well_escaped(name)) {
      return false;
    }
    parts->push_back(name);
  }
  return true;
}

// Where the first rule of `text` ends, its last LF included, when every
// line of it is one that contents() writes; 0 otherwise. Escapes are
// checked in the target only: the parts' are checked in their empty rules.
std::size_t end_of_rule(std::string_view text) {
  line_reader lines(text);
  std::string_view line;
  std::string_view name;
  bool more = false;
  if (!lines.next(&line) || !split_rule_line(line, true, &name, &more) ||
      !well_escaped(name)) {
    return 0;
  }
  while (more) {
    if (!lines.next(&line) || !split_rule_line(line, false, &name, &more)) {
      return 0;
    }
  }
  return lines.at();
}

// True when `text` holds at `at` the empty rule of the part `name`.
bool empty_rule_at(std::string_view text, std::size_t at,
                   std::string_view name) {
  return text.size() - at >= name.size() + 3 && text[at] == '\n' &&
         text.compare(at + 1, name.size(), name) == 0 &&
         text.compare(at + 1 + name.size(), 2, ":\n") == 0;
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
  if (!read_rule(text, &written_target, &written_parts)) {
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
// the empty rules after it are left to compare. In two walks over the rule
// rather than a list of its parts: a list of a large tree has thousands.
bool is_list(std::string_view text) {
  const std::size_t rule_end = end_of_rule(text);
  if (rule_end == 0) {
    return false;
  }
  line_reader rule(text.substr(0, rule_end));
  std::string_view line;
  std::string_view name;
  bool more = false;
  (void)rule.next(&line);  // the target's
  std::size_t at = rule_end;
  while (rule.next(&line)) {
    (void)split_rule_line(line, false, &name, &more);
    if (!empty_rule_at(text, at, name)) {
      return false;
    }
    at += name.size() + 3;
  }
  // The empty rules hold nothing but the parts and syntax without blanks or
  // backslashes: their escapes are the parts' escapes, checked at once.
  return at == text.size() && well_escaped(text.substr(rule_end));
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
