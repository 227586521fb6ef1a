// A scripted operating-system layer for the fault tests, linked in place of
// the real one.
#include "fake_os_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace fake_os {
namespace {

using textio::os::handle;

// Pairs an open handle with the object it reaches and the offset of the next read; writes ignore
// the offset and always append.
struct open_object {
  object* target = nullptr;
  std::size_t position = 0;
};

// Handle 1 stands for standard output; it never enters the handle map, so close() reports failure
// for it and it stays usable after reset().
constexpr handle console_handle = 1;
// Handles for opened objects count up from 3 and are never reused, so a handle closed or dropped
// by reset() never reaches a later object.
constexpr handle first_handle = 3;

struct state {
  std::map<std::string, std::unique_ptr<object>> objects;
  std::map<handle, open_object> handles;
  object console;
  handle next_handle = first_handle;
  std::uint64_t next_index = 1;
  // One write script per file that create_new makes, taken in order; files made beyond the list
  // have no script.
  std::deque<std::deque<std::ptrdiff_t>> new_file_scripts;
  // Target names for which rename_new fails.
  std::vector<std::string> failing_renames;
  std::vector<std::string> folders_refusing;  // prefixes; "" for all
  // Counts calls to open_read, open_write and create_new, including those that fail and those that
  // go through open_existing_write.
  int open_calls = 0;
  int prepare_calls = 0;
  std::size_t prepared_open_files = 0;
};

// Never destroyed: the console stream uses it while static objects go away.
state& the_state() {
  static state* const s = new state;
  return *s;
}

open_object* find(handle h) {
  state& s = the_state();
  if (h == console_handle) {
    // The console entry is not in the map; its target is refreshed on each lookup, and its read
    // position carries over from one call to the next.
    static open_object console_entry;
    console_entry.target = &s.console;
    return &console_entry;
  }
  const auto it = s.handles.find(h);
  return it != s.handles.end() ? &it->second : nullptr;
}

void describe(const object& o, textio::os::file_info* info) {
  info->type = o.type;
  info->identified = true;
  info->volume = o.volume;
  // The second part of the index is always zero, so two objects share an identity only if they
  // share volume and index.
  info->index = {o.index, 0};
}

handle open_handle(object& o, textio::os::file_info* info) {
  state& s = the_state();
  describe(o, info);
  // The new handle starts reading at offset 0.
  const handle h = s.next_handle++;
  s.handles[h] = open_object{&o, 0};
  return h;
}

// The next limit of a script, or `fallback` once it is used up.
std::ptrdiff_t next_limit(std::deque<std::ptrdiff_t>& script,
                          std::ptrdiff_t fallback) {
  if (script.empty()) {
    // An unscripted call gets `fallback`, which the callers set to the full request size, so it
    // transfers everything; a negative entry makes the call fail.
    return fallback;
  }
  const std::ptrdiff_t limit = script.front();
  script.pop_front();
  return limit;
}

}  // namespace

void reset() {
  state& s = the_state();
  s.objects.clear();
  s.handles.clear();
  s.console = object{};
  s.new_file_scripts.clear();
  s.failing_renames.clear();
  s.folders_refusing.clear();
  // next_handle, next_index and the prepare counts are left as they are, so handles and indexes
  // keep growing across resets.
  s.open_calls = 0;
}

std::vector<std::string> names() {
  std::vector<std::string> all;
  // The map is ordered, so the names come back sorted.
  for (const auto& entry : the_state().objects) {
    all.push_back(entry.first);
  }
  return all;
}

void script_new_files(std::deque<std::deque<std::ptrdiff_t>> scripts) {
  the_state().new_file_scripts = std::move(scripts);
}

void refuse_new_files(const std::string& beside) {
  // A name is refused when it starts with the prefix: with `beside` "out", create_new refuses
  // ".out.17" but still accepts "out".
  the_state().folders_refusing.push_back(beside.empty() ? ""
                                                        : "." + beside + ".");
}

void fail_renames_to(const std::string& name) {
  the_state().failing_renames.push_back(name);
}

object& add(const std::string& name, textio::os::kind type,
            const std::string& data) {
  auto o = std::make_unique<object>();
  o->type = type;
  o->data = data;
  // Each added object gets a fresh index, so replacing a name also changes the identity that
  // describe() reports for it.
  o->index = the_state().next_index++;
  object& added = *o;
  // An existing object under the same name is destroyed and the name maps to the new one.
  the_state().objects[name] = std::move(o);
  return added;
}

object& get(const std::string& name) {
  const auto it = the_state().objects.find(name);
  if (it == the_state().objects.end()) {
    // A missing name is a mistake in the test, not a scripted failure.
    throw std::logic_error("no fake object " + name);
  }
  return *it->second;
}

object& console() {
  return the_state().console;
}
int open_calls() {
  return the_state().open_calls;
}
int prepare_calls() {
  return the_state().prepare_calls;
}
std::size_t prepared_open_files() {
  return the_state().prepared_open_files;
}

}  // namespace fake_os

namespace textio::os {

using fake_os::find;
using fake_os::next_limit;
using fake_os::object;

std::size_t prepare_process(std::size_t open_files) {
  fake_os::state& s = fake_os::the_state();
  ++s.prepare_calls;
  s.prepared_open_files = open_files;
  // Records the request and grants it in full.
  return open_files;
}

// The scripted objects live in no folder: every name is the same from any.
bool change_folder(const char* /*name*/) {
  return true;
}

handle open_read(const char* name, file_info* info) {
  fake_os::state& s = fake_os::the_state();
  ++s.open_calls;
  const auto it = s.objects.find(name);
  if (it == s.objects.end()) {
    // A missing object fails the open without creating anything, but the call is still counted.
    return no_handle;
  }
  return fake_os::open_handle(*it->second, info);
}

handle open_write(const char* name, int /*protection*/, file_info* info) {
  fake_os::state& s = fake_os::the_state();
  ++s.open_calls;
  auto it = s.objects.find(name);
  if (it == s.objects.end()) {
    // A missing name becomes an empty regular file; an existing one is opened as it is, its
    // written bytes kept until truncate() is called.
    fake_os::add(name, kind::regular);
    it = s.objects.find(name);
  }
  return fake_os::open_handle(*it->second, info);
}

// Objects here have no permissions: an existing one opens as for reading.
handle open_existing_write(const char* name, file_info* info) {
  return open_read(name, info);
}

handle create_new(const char* name, int /*protection*/, bool* taken,
                  file_info* info) {
  fake_os::state& s = fake_os::the_state();
  ++s.open_calls;
  *taken = s.objects.count(name) != 0;
  const bool refused =
      std::any_of(s.folders_refusing.begin(), s.folders_refusing.end(),
                  [name](const std::string& prefix) {
                    return std::string_view(name).starts_with(prefix);
                  });
  // A taken name reports `*taken` as true; a refused one leaves it false, so callers can tell a
  // collision from a refusal.
  if (*taken || refused) {
    return no_handle;
  }
  object& created = fake_os::add(name, kind::regular);
  // Reads through a created file return what was written to it, not its `data`.
  created.reads_written = true;
  if (!s.new_file_scripts.empty()) {
    created.write_script = std::move(s.new_file_scripts.front());
    s.new_file_scripts.pop_front();
  }
  return fake_os::open_handle(created, info);
}

bool has_other_names(const char* name) {
  const auto it = fake_os::the_state().objects.find(name);
  return it != fake_os::the_state().objects.end() && it->second->links > 1;
}

presence open_present(const char* name, bool /*for_writing*/, handle* h,
                      file_info* info) {
  *h = no_handle;
  const auto it = fake_os::the_state().objects.find(name);
  if (it == fake_os::the_state().objects.end()) {
    return presence::nothing;
  }
  if (it->second->type != kind::regular) {
    // A non-regular object is reported without opening a handle, so `*h` stays no_handle.
    return presence::other;
  }
  *h = fake_os::open_handle(*it->second, info);
  return presence::file;
}

bool hold_as_writer(handle h) {
  return find(h) != nullptr;
}

bool carry_rights(handle model, handle fresh, rights_policy policy) {
  const fake_os::open_object* old = find(model);
  // With as_far_as_allowed any open `fresh` succeeds; otherwise the model must be open and its
  // object marked owner_givable.
  return find(fresh) != nullptr &&
         (policy == rights_policy::as_far_as_allowed ||
          (old != nullptr && old->target->owner_givable));
}

// The fake files have no set-id bits and no file capabilities.
privileges privileges_of(handle /*h*/) {
  return {};
}

bool give_back_set_id_bits(handle h, int /*bits*/) {
  return find(h) != nullptr;
}

bool claim_new(handle h) {
  return find(h) != nullptr;
}

std::vector<std::string> names_in_folder(const char* folder,
                                         std::string_view prefix) {
  const std::string start = std::string(folder) + std::string(prefix);
  std::vector<std::string> found;
  for (const std::string& name : fake_os::names()) {
    // Example: folder "d/", prefix ".a." takes "d/.a.x" as ".a.x" but skips "d/.a." (no longer
    // than the prefix) and "d/.a.x/y" (a slash past the folder).
    if (name.size() > start.size() &&
        name.compare(0, start.size(), start) == 0 &&
        name.find('/', std::strlen(folder)) == std::string::npos) {
      found.push_back(name.substr(std::strlen(folder)));
    }
  }
  return found;
}

bool remove_if_abandoned(const char* name) {
  const auto it = fake_os::the_state().objects.find(name);
  // An object marked in use is kept and reported as not removed.
  if (it == fake_os::the_state().objects.end() || it->second->in_use) {
    return false;
  }
  fake_os::the_state().objects.erase(it);
  return true;
}

bool rename_new(handle /*fresh*/, const char* from, const char* to) {
  fake_os::state& s = fake_os::the_state();
  const auto it = s.objects.find(from);
  if (it == s.objects.end() ||
      std::find(s.failing_renames.begin(), s.failing_renames.end(), to) !=
          s.failing_renames.end()) {
    return false;
  }
  // The object itself moves, so handles already open on it follow it to its new name; an object
  // already under `to` is destroyed.
  std::unique_ptr<object> moved = std::move(it->second);
  s.objects.erase(it);
  s.objects[to] = std::move(moved);
  return true;
}

bool remove(const char* name) {
  return fake_os::the_state().objects.erase(name) != 0;
}

void remove_on_signal(const char* /*name*/) {}
void keep_on_signal(const char* /*name*/) {}

std::string write_target(const char* name) {
  return name;
}

// Names here hold no links and no "..": the full name is the spelling.
bool write_location(const char* name, std::string* full) {
  *full = name[0] == '/' ? name : std::string("/fake/") + name;
  return true;
}

bool watched_path(const char* name, std::string* path,
                  std::vector<std::string>* link_folders) {
  if (link_folders != nullptr) {
    link_folders->clear();
  }
  return write_location(name, path);
}

bool same_full_name(const std::string& a, const std::string& b) {
  return a == b;
}

// The scripted objects are files; names hold no folders.
bool is_folder(const char* /*name*/) {
  return false;
}

bool is_full_name(const char* name) {
  return name[0] == '/';
}

bool is_another_users(const char* /*name*/) {
  return false;
}

bool is_null_device(const char* name) {
  const auto it = fake_os::the_state().objects.find(name);
  // Only an object that exists, is a device and is named exactly "/dev/null" counts; a device
  // under any other name does not.
  return it != fake_os::the_state().objects.end() &&
         it->second->type == kind::device &&
         std::string_view(name) == "/dev/null";
}

bool exists(const char* name) {
  return fake_os::the_state().objects.count(name) != 0;
}

std::size_t folder_length(const char* name) {
  const char* slash = std::strrchr(name, '/');
  // The length includes the last slash: "d/e/f" gives 4, "f" gives 0.
  return slash != nullptr ? static_cast<std::size_t>(slash - name) + 1 : 0;
}

std::string build_tool_name(const char* name) {
  return name;
}

bool names_have_drive_letters() {
  return false;
}

bool truncate(handle h) {
  fake_os::open_object* open = find(h);
  if (open == nullptr) {
    return false;
  }
  ++open->target->truncates;
  // Only the bytes written through handles are cleared; `data` stays as it was.
  open->target->written.clear();
  return true;
}

bool identify(const char* name, file_info* info) {
  const auto it = fake_os::the_state().objects.find(name);
  if (it == fake_os::the_state().objects.end()) {
    return false;
  }
  fake_os::describe(*it->second, info);
  return true;
}

std::ptrdiff_t read(handle h, void* buf, std::size_t n) {
  fake_os::open_object* open = find(h);
  if (open == nullptr) {
    return -1;
  }
  object& o = *open->target;
  // Every request size is recorded, including those that go on to fail.
  o.read_requests.push_back(n);
  const std::ptrdiff_t limit =
      next_limit(o.read_script, static_cast<std::ptrdiff_t>(n));
  if (limit < 0) {
    return -1;
  }
  const std::string& bytes = o.reads_written ? o.written : o.data;
  std::size_t end = bytes.size();
  // With reads_fail_after at 4 on "abcdef", reads stop short of offset 4 and any read starting
  // there fails; without it, offset 2 and n of 10 return 4 bytes.
  if (o.reads_fail_after >= 0) {
    end = std::min(end, static_cast<std::size_t>(o.reads_fail_after));
    if (open->position >= end) {
      return -1;
    }
  }
  const std::size_t left = end - std::min(open->position, end);
  // A scripted limit of 0 returns 0, which reads as the end of the input.
  const std::size_t count =
      std::min({n, static_cast<std::size_t>(limit), left});
  std::memcpy(buf, bytes.data() + open->position, count);
  open->position += count;
  return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t write(handle h, const void* buf, std::size_t n) {
  fake_os::open_object* open = find(h);
  if (open == nullptr) {
    return -1;
  }
  object& o = *open->target;
  const char* bytes = static_cast<const char*>(buf);
  // The call is recorded with all n bytes offered, even when the script accepts fewer or none.
  o.write_calls.emplace_back(bytes, n);
  const std::ptrdiff_t limit =
      next_limit(o.write_script, static_cast<std::ptrdiff_t>(n));
  if (limit < 0) {
    return -1;
  }
  const std::size_t count = std::min(n, static_cast<std::size_t>(limit));
  // Bytes are appended whatever the handle's read position; a limit smaller than n gives a short
  // write.
  o.written.append(bytes, count);
  return static_cast<std::ptrdiff_t>(count);
}

bool is_console(handle h) {
  const fake_os::open_object* open = find(h);
  return open != nullptr && open->target->shows_text;
}

bool write_console(handle h, const char* s, std::size_t n, bool utf8) {
  fake_os::open_object* open = find(h);
  if (open == nullptr || !open->target->shows_text) {
    return false;
  }
  object& o = *open->target;
  o.write_calls.emplace_back(s, n);
  o.text_is_utf8.push_back(utf8);
  // Console writes are all or nothing: a scripted limit below n fails the call and appends
  // nothing.
  if (next_limit(o.write_script, static_cast<std::ptrdiff_t>(n)) <
      static_cast<std::ptrdiff_t>(n)) {
    return false;
  }
  o.written.append(s, n);
  return true;
}

bool step_back(handle h) {
  fake_os::open_object* open = find(h);
  if (open == nullptr) {
    return false;
  }
  object& o = *open->target;
  // Every attempt is counted, including those that fail.
  ++o.step_backs;
  // Only a regular file not marked to fail can step back, and never before its first byte.
  if (o.type != kind::regular || o.step_back_fails || open->position == 0) {
    return false;
  }
  --open->position;
  return true;
}

bool touch(handle h) {
  return find(h) != nullptr;
}

bool rewind(handle h) {
  fake_os::open_object* open = find(h);
  if (open == nullptr || open->target->type != kind::regular) {
    return false;
  }
  open->position = 0;
  return true;
}

bool close(handle h) {
  fake_os::state& s = fake_os::the_state();
  const auto it = s.handles.find(h);
  if (it == s.handles.end()) {
    return false;
  }
  object& o = *it->second.target;
  ++o.closes;
  // The handle is gone even when close_fails makes the call report failure.
  s.handles.erase(it);
  return !o.close_fails;
}

handle standard_output() {
  return fake_os::console_handle;
}

}  // namespace textio::os
