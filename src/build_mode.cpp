// Build mode: a merge for a build tool, whole or not at all, with the list
// of the files it read.
#include "build_mode.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "depfile.h"
#include "expand.h"
#include "messages.h"
#include "textio/filebuf.h"
#include "textio/fstream.h"
#include "textio/os_file.h"
#include "textio/ostream.h"

using textio::cout;
using textio::endl;

namespace {

// The files a merge read, each once, in the order of their first reading;
// and whether one of them is the file that the list is to be written to.
class parts_log : public read_log {
 public:
  explicit parts_log(const char* depfile)
      : depfile_exists_(textio::os::identify(depfile, &depfile_)) {}

  void file_read(const char* name, const textio::filebuf& file) override {
    if (seen_.insert(name).second) {
      names_.emplace_back(name);
    }
    read_depfile_ =
        read_depfile_ || (depfile_exists_ && file.same_file(depfile_));
  }
  const std::vector<std::string>& names() const { return names_; }
  bool read_depfile() const { return read_depfile_; }

 private:
  textio::os::file_info depfile_;
  bool depfile_exists_;
  bool read_depfile_ = false;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> names_;
};

// The parts under the names a build tool finds them by, each once. False,
// with `*untracked` naming the first, when a name cannot be written so that
// every reader of the file takes it back.
bool watched_names(const std::vector<std::string>& names,
                   std::vector<std::string>* watched, std::string* untracked) {
  const bool drive_letters = textio::os::names_have_drive_letters();
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    std::string path;
    if (!textio::os::watched_path(name.c_str(), &path) ||
        !depfile::trackable(path, drive_letters)) {
      *untracked = name;
      return false;
    }
    if (seen.insert(path).second) {
      watched->push_back(std::move(path));
    }
  }
  return true;
}

bool same_object(const char* a, const textio::os::file_info& b) {
  textio::os::file_info info;
  return textio::os::identify(a, &info) &&
         textio::filebuf::same_object(info, b);
}

// Writing the dependency file over a file the merge reads or writes would
// lose that file, or the list.
bool is_merged_file(const char* depfile, const char* infile,
                    const char* outfile) {
  textio::os::file_info info;
  if (textio::os::identify(depfile, &info)) {
    return same_object(infile, info) || same_object(outfile, info);
  }
  std::string depfile_path;
  std::string outfile_path;
  return textio::os::watched_path(depfile, &depfile_path) &&
         textio::os::watched_path(outfile, &outfile_path) &&
         textio::os::same_full_name(depfile_path, outfile_path);
}

bool report_depfile_clash(const char* depfile) {
  cout << "Can't write dependency file over input or output file: " << depfile
       << endl;
  return false;
}

bool report_untrackable_output(const char* outfile) {
  cout << "Can't name output file in dependency file: " << outfile << endl;
  return false;
}

// Whole or not at all, like the output, where a new file can replace it;
// LF line ends, as build tools read.
bool write_depfile(const char* name, const std::string& text) {
  textio::ofstream file(name, textio::ios::out | textio::ios::replace,
                        textio::filebuf::openprot);
  if (file.writes_in_place()) {
    file.truncate();
  }
  file.write_bytes(text.data(), text.size());
  if (file.commit() || (file.rename_refused() && file.commit_in_place())) {
    return true;
  }
  cout << "Can't write dependency file: " << name << endl;
  return false;
}

// The list while the output is written in place: its only part is a file
// that is never made, so that a build tool finds a merge that stopped half
// way out of date and merges again.
bool write_guard_list(const char* depfile, const char* outfile,
                      const std::string& target) {
  std::string output_path;
  (void)textio::os::watched_path(outfile, &output_path);
  return write_depfile(
      depfile,
      depfile::contents(
          target, {depfile::untracked_placeholder(
                      output_path, textio::os::names_have_drive_letters())}));
}

// Checks what can be checked before the output is opened.
bool usable_names(const char* depfile, const char* infile, const char* outfile,
                  const std::string& target) {
  if (textio::filebuf::same_pipe(infile, outfile)) {
    return report_output_as_input(infile);
  }
  if (!depfile::trackable(target, textio::os::names_have_drive_letters())) {
    return report_untrackable_output(outfile);
  }
  return !is_merged_file(depfile, infile, outfile) ||
         report_depfile_clash(depfile);
}

// After a whole merge: the dependency file first, so that a build tool
// never finds a new output beside an old list of its parts.
bool finish(const char* depfile, const char* outfile, const std::string& target,
            const parts_log& log, textio::ofstream* out) {
  if (out->fail()) {
    return report_unwritten_output(outfile);
  }
  if (log.read_depfile()) {
    return report_depfile_clash(depfile);
  }
  std::vector<std::string> watched;
  std::string untracked;
  if (!watched_names(log.names(), &watched, &untracked)) {
    cout << "Can't track file, merging on every build: " << untracked.c_str()
         << endl;
    std::string output_path;
    (void)textio::os::watched_path(outfile, &output_path);
    watched = {depfile::untracked_placeholder(
        output_path, textio::os::names_have_drive_letters())};
  }
  const std::string list = depfile::contents(target, watched);
  if (out->writes_in_place()) {
    return (out->commit() || report_unwritten_output(outfile)) &&
           write_depfile(depfile, list);
  }
  if (!write_depfile(depfile, list)) {
    return false;
  }
  if (out->commit()) {
    return true;
  }
  if (!out->rename_refused()) {
    return report_unwritten_output(outfile);
  }
  // The copy in place is not whole until it is done: the guard list stands
  // in the meantime.
  return write_guard_list(depfile, outfile, target) &&
         (out->commit_in_place() || report_unwritten_output(outfile)) &&
         write_depfile(depfile, list);
}

}  // namespace

int build_merge(const char* depfile, const char* infile, const char* outfile) {
  const std::string target = textio::os::build_tool_name(outfile);
  if (!usable_names(depfile, infile, outfile, target)) {
    return status_failure;
  }
  textio::ofstream out(outfile, textio::ios::out | textio::ios::replace,
                       textio::filebuf::openprot);
  if (out.fail()) {
    report_unusable_output(outfile);
    return status_failure;
  }
  if (out.writes_to(infile)) {
    report_output_as_input(infile);
    return status_failure;
  }
  if (out.writes_in_place()) {
    // The old output goes before the merge starts: the list first says that
    // a new one is coming.
    if (!write_guard_list(depfile, outfile, target)) {
      return status_failure;
    }
    out.truncate();
  }
  parts_log log(depfile);
  // A stopped merge has told why; the new file goes with `out`.
  if (!expand_file(infile, out, &log)) {
    return status_failure;
  }
  return finish(depfile, outfile, target, log, &out) ? status_success
                                                     : status_failure;
}
