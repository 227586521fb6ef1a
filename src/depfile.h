// The dependency file of a merge, in the syntax that make and Ninja read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace depfile {

/// True when every reader of a dependency file (GNU make, Ninja, CMake)
/// takes `name`, written by append_name(), back as this very name: no
/// character that one of them reads as syntax it has no escape for. A
/// drive letter and its colon may start the name where `drive_letters`.
bool trackable(std::string_view name, bool drive_letters);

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
/// of `parts` in the order given, then an empty rule for each part, so that
/// make does not fail on a part that is gone by the next build.
std::string contents(std::string_view target,
                     const std::vector<std::string>& parts);

}  // namespace depfile
