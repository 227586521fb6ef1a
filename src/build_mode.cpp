// Build mode: a merge for a build tool, whole or not at all, with the list
// of the files it read.
#include "build_mode.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "depfile.h"
#include "expand.h"
#include "messages.h"
#include "textio/filebuf.h"
#include "textio/fstream.h"
#include "textio/os_file.h"
#include "textio/ostream.h"
#include "textio/replacement.h"

using textio::cout;
using textio::endl;

namespace {

// The files a merge read, each under the full name a build tool finds it
// by, once, in the order of their first reading; those that cannot be named
// so; and whether one of them is the file that the list is to be written
// to. Each name is worked out and checked as it is read, in buffers that
// serve every part.
class parts_log : public read_log {
 public:
  parts_log(const char* depfile, const char* outfile)
      : depfile_exists_(textio::os::identify(depfile, &depfile_)),
        drive_letters_(textio::os::names_have_drive_letters()),
        output_folder_(folder_of(outfile)),
        depfile_folder_(folder_of(depfile)) {
    // Most parts lie below the current folder: its name is checked once.
    if (textio::os::watched_path(".", &here_) &&
        depfile::trackable(here_, drive_letters_)) {
      if (here_.back() != '/') {
        here_ += '/';
      }
    } else {
      here_.clear();
    }
  }

  void file_read(const char* name, const textio::filebuf& file) override {
    read_depfile_ =
        read_depfile_ || (depfile_exists_ && file.same_file(depfile_));
    if (!textio::os::watched_path(name, &path_, &link_folders_)) {
      watch(name, name, false);
      return;
    }
    const std::size_t known_plain =
        path_.compare(0, here_.size(), here_) == 0 ? here_.size() : 0;
    watch(name, path_, depfile::trackable(path_, drive_letters_, known_plain));
    // Pointing a link the name goes through elsewhere changes what the name
    // opens, and the time of the folder that holds the link: that folder is
    // listed too. The output's and the list's own folders change with every
    // build (the new files are renamed into them, Ninja removes the list):
    // a link there has its part merged on every build, as one that cannot
    // be named.
    for (const std::string& folder : link_folders_) {
      watch(name, folder,
            folder != output_folder_ && folder != depfile_folder_ &&
                depfile::trackable(folder, drive_letters_));
    }
  }
  // A file `name` that appears in `folder` later would be read in the stead
  // of the part found after it. Making it makes an entry in the deepest
  // folder on the way to it that exists: every folder from `folder` down to
  // that one is listed, so that a folder made, renamed or removed on the way
  // is noticed too. A search folder that does not exist is watched through
  // the nearest one above it that does.
  void not_found(const char* folder, const char* name) override {
    const std::string shadow = *folder != '\0' ? in_folder(folder, name) : name;
    const nearest& place = nearest_folder(folder);
    if (place.name.empty()) {
      return;  // nothing on the way exists, nothing can appear there
    }
    watch_folder(place.name, shadow);
    if (!place.itself) {
      return;  // the search folder itself is missing
    }
    for (const std::string& below : folders_on_the_way(name)) {
      const std::string next =
          *folder != '\0' ? in_folder(folder, below.c_str()) : below;
      if (!textio::os::is_folder(next.c_str())) {
        break;
      }
      watch_folder(next, shadow);
    }
  }

  const depfile::name_list& watched() const { return watched_; }
  /// True when the list names the output's own folder, whose time each
  /// build changes: the output must be made newer than it.
  bool watches_output_folder() const { return watches_output_folder_; }
  /// The parts that cannot be named, as they were written, each once.
  const std::vector<std::string>& untracked() const { return untracked_; }
  bool read_depfile() const { return read_depfile_; }

 private:
  // The full name of the folder that a write to `name` lands in.
  static std::string folder_of(const char* name) {
    std::string full;
    if (!textio::os::write_location(name, &full)) {
      return "";
    }
    full.resize(full.rfind('/') == 0 ? 1 : full.rfind('/'));
    return full;
  }

  // `folder` without a separator at its end, which a root keeps: a list
  // names each folder one way.
  static std::string without_end_separator(std::string folder) {
    while (folder.size() > 1 &&
           textio::os::folder_length(folder.c_str()) == folder.size() &&
           folder[folder.size() - 2] != ':') {
      folder.pop_back();
    }
    return folder;
  }

  // The folder above `folder`, by its name; `folder` itself for a root or
  // the current folder.
  static std::string parent_of(const std::string& folder) {
    const std::size_t length = textio::os::folder_length(folder.c_str());
    if (length == 0) {
      return folder == "." ? folder : ".";
    }
    std::string parent = folder.substr(0, length - 1);
    if (parent.empty() || parent.back() == ':') {
      parent = folder.substr(0, length);  // a root keeps its separator
    }
    return parent;
  }

  // The folders that `name` goes through, outermost first: "a/b/c.txt"
  // goes through "a" and "a/b".
  static std::vector<std::string> folders_on_the_way(const char* name) {
    std::vector<std::string> folders;
    std::string rest = name;
    for (std::size_t length = textio::os::folder_length(rest.c_str());
         length > 1; length = textio::os::folder_length(rest.c_str())) {
      rest.resize(length - 1);
      folders.insert(folders.begin(), rest);
    }
    return folders;
  }

  // Watched by its time, under the full name of the folder itself. The
  // list's folder changes after every build (the list is renamed into it,
  // and Ninja removes it once read), so a place there cannot be watched
  // without merging on every build, and is named as one that cannot be
  // tracked. The output's folder can, once the output is made newer than
  // it after taking its name.
  // The search place `folder` ("" for the current folder) without an end
  // separator, or the nearest folder above it that exists; "" when none
  // does. Every part searched there asks again: looked at once.
  struct nearest {
    std::string name;     // "" when no folder on the way exists
    bool itself = false;  // the search place, not one above it
  };
  const nearest& nearest_folder(const char* folder) {
    const auto [found, added] = nearest_folders_.try_emplace(folder);
    if (added) {
      nearest& place = found->second;
      place.name = *folder != '\0' ? without_end_separator(folder) : ".";
      place.itself = true;
      while (!textio::os::is_folder(place.name.c_str())) {
        std::string parent = parent_of(place.name);
        place.itself = false;
        if (parent == place.name) {
          place.name.clear();
          break;
        }
        place.name = std::move(parent);
      }
    }
    return found->second;
  }

  // Each folder looked at once, however many parts it could shadow; each
  // shadow that cannot be watched is named once.
  void watch_folder(const std::string& folder, const std::string& shadow) {
    const auto [known, added] = watchable_folders_.try_emplace(folder, false);
    if (added) {
      known->second = watchable(folder);
    }
    if (!known->second && unwatched_.insert(shadow)) {
      untracked_.push_back(shadow);
    }
  }

  bool watchable(const std::string& folder) {
    std::string path;
    // The folder itself, links resolved, as the output's and the list's.
    const std::string real = folder_of(in_folder(folder.c_str(), "x").c_str());
    const bool named =
        textio::os::watched_path(folder.c_str(), &path) && !real.empty();
    const bool lists_folder =
        named && textio::os::same_full_name(real, depfile_folder_);
    if (named && textio::os::same_full_name(real, output_folder_)) {
      watches_output_folder_ = true;
    }
    if (named && !lists_folder && depfile::trackable(path, drive_letters_)) {
      (void)watched_.insert(path);
      return true;
    }
    return false;
  }

  void watch(const char* name, std::string_view path, bool trackable) {
    if (trackable) {
      (void)watched_.insert(path);
    } else if (unwatched_.insert(path)) {
      untracked_.emplace_back(name);
    }
  }

  textio::os::file_info depfile_;
  bool depfile_exists_;
  bool drive_letters_;
  bool read_depfile_ = false;
  bool watches_output_folder_ = false;
  std::unordered_map<std::string, nearest> nearest_folders_;
  std::unordered_map<std::string, bool> watchable_folders_;
  std::string output_folder_;
  std::string depfile_folder_;
  std::string here_;  // the current folder, ending in '/'; "" if untrackable
  std::string path_;
  std::vector<std::string> link_folders_;
  depfile::name_set watched_;
  depfile::name_set unwatched_;
  std::vector<std::string> untracked_;
};

bool same_object(const char* a, const textio::os::file_info& b) {
  textio::os::file_info info;
  return textio::os::identify(a, &info) &&
         textio::filebuf::same_object(info, b);
}

// Writing the dependency file over a file the merge reads or writes would
// lose that file, or the list: the same file by identity where it exists,
// or by where a write to either name lands, however spelled.
bool is_merged_file(const char* depfile, const char* infile,
                    const char* outfile) {
  textio::os::file_info info;
  if (textio::os::identify(depfile, &info) &&
      (same_object(infile, info) || same_object(outfile, info))) {
    return true;
  }
  std::string depfile_location;
  std::string outfile_location;
  return textio::os::write_location(depfile, &depfile_location) &&
         textio::os::write_location(outfile, &outfile_location) &&
         textio::os::same_full_name(depfile_location, outfile_location);
}

// The whole of a file, read into memory sized by the file's own size, left
// uninitialised until read: the list of a large tree is a megabyte or more,
// which neither growing a string nor filling it first should copy again.
class whole_file {
 public:
  bool read(const char* name) {
    const textio::os::handle h = textio::os::open_read(name, &info_);
    if (h == textio::os::no_handle) {
      return false;
    }
    // One byte more than the size tells, so that the end is seen without
    // growing when the file did not change.
    make_room(static_cast<std::size_t>(info_.size) + 1);
    std::ptrdiff_t got = 0;
    while ((got = textio::os::read(h, bytes_.get() + size_, room_ - size_)) >
           0) {
      size_ += static_cast<std::size_t>(got);
      if (size_ == room_) {
        make_room(2 * room_);  // it grew since
      }
    }
    return textio::os::close(h) && got == 0;
  }
  std::string_view bytes() const { return {bytes_.get(), size_}; }
  /// True when what was read is `text` and the file `name` still holds it:
  /// replaced, removed or written over since, it does not. Read again, since
  /// a write in place keeps the file what it was.
  bool still_holds(const char* name, std::string_view text) const {
    if (bytes() != text) {
      return false;
    }
    // Looked at before it is opened: whatever took its place (a FIFO would
    // hold the read until someone wrote to it) is not the list read.
    textio::os::file_info there;
    if (!textio::os::identify(name, &there) ||
        !textio::filebuf::same_object(there, info_)) {
      return false;
    }
    whole_file now;
    return now.read(name) && now.bytes() == text &&
           textio::filebuf::same_object(now.info_, info_);
  }

 private:
  void make_room(std::size_t room) {
    std::unique_ptr<char[]> more(new char[room]);
    std::copy_n(bytes_.get(), size_, more.get());
    bytes_ = std::move(more);
    room_ = room;
  }

  textio::os::file_info info_;
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

bool report_unwritable_depfile(const char* depfile) {
  cout << "Can't write dependency file: " << depfile << endl;
  return false;
}

// A list never goes where it cannot be kept: the user is told what is
// there and what to name instead.
bool report_no_place_for_list(const char* depfile, const char* what) {
  cout << "Can't write dependency file " << what << ": " << depfile << endl;
  cout << "Name a file for the list, or the null device for none." << endl;
  return false;
}

// Only a list that build mode wrote is ever written over: a regular file of
// any other kind under that name is someone's source or notes. An empty file
// holds nothing to lose (and a power cut may leave a new list so). The null
// device means no list, as compilers take it; a FIFO would hold the build
// until someone read it, and a folder or another device cannot keep a list.
// `*old_list` receives the list found there, kept to tell whether it changes.
bool may_replace_depfile(const char* depfile, whole_file* old_list) {
  textio::os::file_info info;
  if (!textio::os::identify(depfile, &info)) {
    // Nothing there yet, or a link to where nothing is yet: the list is made
    // there. What the system cannot describe as a file (a folder) is
    // refused now, before the merge, not when the list is written.
    const std::string target = textio::os::write_target(depfile);
    if (!textio::os::exists(target.c_str())) {
      return true;
    }
    return report_no_place_for_list(
        depfile, textio::os::is_folder(target.c_str()) ? "over a folder"
                                                       : "over that object");
  }
  if (info.type == textio::os::kind::pipe) {
    return report_no_place_for_list(depfile, "into a FIFO");
  }
  if (info.type == textio::os::kind::device) {
    return textio::os::is_null_device(depfile) ||
           report_no_place_for_list(depfile, "into a device");
  }
  if (old_list->read(depfile) &&
      (old_list->bytes().empty() || depfile::is_list(old_list->bytes()))) {
    return true;
  }
  cout << "Can't write dependency file over a file that is not a dependency "
          "list: "
       << depfile << endl;
  cout << "Move that file away, or name another dependency file." << endl;
  return false;
}

bool report_depfile_clash(const char* depfile) {
  cout << "Can't write dependency file over input or output file: " << depfile
       << endl;
  return false;
}

// A notice, not a failure: the system drops these at any write in place,
// as it does for the plain merge and for any editor.
bool report_dropped_privileges(const textio::ofstream& out,
                               const char* outfile) {
  if (out.privileges_dropped()) {
    cout << "Output file written in place lost its set-id bits or file "
            "capability: "
         << outfile << endl;
  }
  return true;
}

bool report_untrackable_output(const char* outfile) {
  cout << "Can't name output file in dependency file: " << outfile << endl;
  return false;
}

// The folder part of `name`, without the separator that ends it unless it
// is a root; "." for the current folder.
std::string folder_named_in(const char* name) {
  const std::string target = textio::os::write_target(name);
  const std::size_t length = textio::os::folder_length(target.c_str());
  if (length == 0) {
    return ".";
  }
  const std::string folder = target.substr(0, length - 1);
  const bool root = folder.empty() || folder.back() == ':';
  return root ? target.substr(0, length) : folder;
}

// Always whole: a list cut by a full disk or a kill would stop make at once
// or hide a part from it. Where its folder takes no new file, nothing has
// changed yet (the list goes before the output), and the user is told where
// the list cannot live. LF line ends, as build tools read.
bool write_depfile(const char* name, const std::string& text) {
  textio::ofstream file(
      name, textio::ios::out | textio::ios::replace | textio::ios::whole,
      textio::filebuf::openprot);
  if (file.fail() && !textio::replacement::folder_takes_new_files(name)) {
    cout << "Can't create dependency file in this folder, choose one you may "
            "write: "
         << folder_named_in(name).c_str() << endl;
    return false;
  }
  file.write_bytes(text.data(), text.size());
  if (file.commit()) {
    return true;
  }
  report_unwritable_depfile(name);
  // Another user's list, in a folder that lets only a file's owner take its
  // name (a sticky folder such as /tmp), can never be replaced.
  if (textio::os::is_another_users(textio::os::write_target(name).c_str())) {
    cout << "It is another user's file: remove it, or name another "
            "dependency file."
         << endl;
  }
  return false;
}

// Stands for parts that cannot be named: a file below the output, never
// made, so that a build tool finds the output out of date.
depfile::name_list placeholder_list(const char* outfile) {
  std::string output_path;
  (void)textio::os::watched_path(outfile, &output_path);
  depfile::name_list list;
  list.append(depfile::untracked_placeholder(
      output_path, textio::os::names_have_drive_letters()));
  return list;
}

// The list while the output is written in place: its only part is a file
// that is never made, so that a build tool finds a merge that stopped half
// way out of date and merges again.
bool write_guard_list(const char* depfile, const char* outfile,
                      const std::string& target) {
  return write_depfile(depfile,
                       depfile::contents(target, placeholder_list(outfile)));
}

// Checks what can be checked before the output is opened.
bool usable_names(const char* depfile, const char* infile, const char* outfile,
                  const std::string& target, whole_file* old_list) {
  if (textio::filebuf::same_pipe(infile, outfile)) {
    return report_output_as_input(infile);
  }
  if (!depfile::trackable(target, textio::os::names_have_drive_letters())) {
    return report_untrackable_output(outfile);
  }
  if (is_merged_file(depfile, infile, outfile)) {
    return report_depfile_clash(depfile);
  }
  return may_replace_depfile(depfile, old_list);
}

// After a whole merge: the dependency file first, so that a build tool
// never finds a new output beside an old list of its parts.
bool finish(const char* depfile, const char* outfile, const std::string& target,
            const parts_log& log, const whole_file& old_list,
            textio::ofstream* out) {
  // The output's last block goes to the system before any list is written:
  // a list must never describe an output whose write failed.
  if (out->flush().fail()) {
    return report_unwritten_output(outfile);
  }
  if (log.read_depfile()) {
    return report_depfile_clash(depfile);
  }
  for (const std::string& name : log.untracked()) {
    cout << "Can't track file, merging on every build: " << name.c_str()
         << endl;
  }
  if (log.watches_output_folder()) {
    out->stamp_when_done();
  }
  const std::string list =
      log.untracked().empty()
          ? depfile::contents(target, log.watched())
          : depfile::contents(target, placeholder_list(outfile));
  if (out->writes_in_place()) {
    return (out->commit() || report_unwritten_output(outfile)) &&
           report_dropped_privileges(*out, outfile) &&
           write_depfile(depfile, list);
  }
  // A list that comes out as it was, as on a rebuild after an edit that
  // named no new part, stays as it is where nothing replaced it since it was
  // read. Build tools compare the output's time with the parts', never the
  // list's, and read the list again only when they took it away (Ninja).
  if (!old_list.still_holds(depfile, list) && !write_depfile(depfile, list)) {
    return false;
  }
  if (out->commit()) {
    return true;
  }
  if (!out->must_copy_in_place()) {
    // The new list no longer describes the output that stays: a part that
    // only the old output held could be missed. The guard list has the next
    // build merge again.
    (void)write_guard_list(depfile, outfile, target);
    return report_unwritten_output(outfile);
  }
  // The copy in place is not whole until it is done: the guard list stands
  // in the meantime.
  return write_guard_list(depfile, outfile, target) &&
         (out->commit_in_place() || report_unwritten_output(outfile)) &&
         report_dropped_privileges(*out, outfile) &&
         write_depfile(depfile, list);
}

}  // namespace

int build_merge(const char* depfile, const char* infile, const char* outfile,
                const search_path& search) {
  const std::string target = textio::os::build_tool_name(outfile);
  whole_file old_list;
  if (!usable_names(depfile, infile, outfile, target, &old_list)) {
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
  parts_log log(depfile, outfile);
  // A stopped merge has told why; the new file goes with `out`.
  if (!expand_file(infile, out, &log, &search)) {
    return status_failure;
  }
  return finish(depfile, outfile, target, log, old_list, &out) ? status_success
                                                               : status_failure;
}
