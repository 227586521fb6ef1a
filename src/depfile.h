// The dependency file of a merge, in the syntax that make and Ninja read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace depfile {

/// Names in order, kept end to end in one buffer, so that a list of many
/// does not allocate per name.
class name_list {
 public:
  void append(std::string_view name);
  std::size_t size() const { return ends_.size(); }
  /// The bytes of all names together.
  std::size_t bytes() const { return text_.size(); }
  std::string_view operator[](std::size_t i) const;

 private:
  std::string text_;               // every name, end to end
  std::vector<std::size_t> ends_;  // where each name ends in text_
};

/// A name_list that holds each name once, found through a table of
/// positions rather than a set of strings.
class name_set : public name_list {
 public:
  /// Adds `name` unless it is held already; true when it was added.
  bool insert(std::string_view name);
  bool contains(std::string_view name) const;

 private:
  // The slot where `name`, of hash `hash`, is or would go.
  std::size_t slot_of(std::string_view name, std::uint32_t hash) const;
  void grow();

  std::vector<std::uint64_t> slots_;  // hash and index + 1; 0 when free
};

/// True when every reader of a dependency file (GNU make, Ninja, CMake)
/// takes `name`, written by append_name(), back as this very name: no
/// character that one of them reads as syntax it has no escape for. A
/// drive letter and its colon may start the name where `drive_letters`.
/// The first `known_plain` bytes are taken as checked: they begin a name
/// already found trackable, such as the folder that `name` lies in.
bool trackable(std::string_view name, bool drive_letters,
               std::size_t known_plain = 0);

/// Appends `name` to `text` with the escape that every reader undoes, a
/// blank as "\ ". Only for trackable names.
void append_name(std::string* text, std::string_view name);

/// Stands for the parts of a merge that cannot be named: a file that is
/// never made, so that every reader finds the target out of date. Below
/// the output file, given its full path, where no file can ever be;
/// relative to where the reader works otherwise.
std::string untracked_placeholder(std::string_view output_path,
                                  bool drive_letters);

/// The whole file, lines ended by LF: `target` and its prerequisites, each
/// of `parts` in their order, then an empty rule for each part, so that
/// make does not fail on a part that is gone by the next build.
std::string contents(std::string_view target, const name_list& parts);

/// Reads the first rule of `text` as contents() writes it: its target and
/// its prerequisites. False when `text` does not start with such a rule.
bool parse(std::string_view text, std::string* target, name_list* parts);

/// True when `text` is exactly what contents() writes for some target and
/// parts: a list that build mode may write over. An empty text is none.
bool is_list(std::string_view text);

}  // namespace depfile
