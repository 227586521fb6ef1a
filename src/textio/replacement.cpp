// Replacing a file whole, keeping all but its bytes.
#include "textio/replacement.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>

namespace textio {
namespace {

// The longest name a folder entry may have on the systems we know.
constexpr std::size_t longest_leaf = 255;
constexpr std::size_t suffix_digits = 16;
constexpr std::size_t hash_digits = 8;
constexpr std::string_view new_file_mark = ".incmerge-";

bool continues_utf8_character(char c) {
  constexpr unsigned continuation_mask = 0xC0U;
  constexpr unsigned continuation_bits = 0x80U;
  return (static_cast<unsigned char>(c) & continuation_mask) ==
         continuation_bits;
}

// FNV-1a: the 32 bits tell apart long names cut to the same start.
std::uint32_t name_hash(std::string_view name) {
  constexpr std::uint32_t basis = 2166136261U;
  constexpr std::uint32_t prime = 16777619U;
  return std::accumulate(
      name.begin(), name.end(), basis, [](std::uint32_t hash, char c) {
        return (hash ^ static_cast<unsigned char>(c)) * prime;
      });
}

bool is_new_file_suffix(std::string_view suffix) {
  return suffix.size() == suffix_digits &&
         suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Suffixes that differ between runs that may overlap: the clock and where
// the caller lives, stirred by Knuth's MMIX generator.
class suffixes {
 public:
  explicit suffixes(const void* caller)
      : seed_(static_cast<std::uint64_t>(
                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
              reinterpret_cast<std::uintptr_t>(caller)) {}

  std::array<char, suffix_digits + 1> next() {
    constexpr std::uint64_t multiplier = 6364136223846793005U;
    constexpr std::uint64_t increment = 1442695040888963407U;
    seed_ = seed_ * multiplier + increment;
    std::array<char, suffix_digits + 1> suffix{};
    (void)std::snprintf(suffix.data(), suffix.size(), "%016llx",
                        static_cast<unsigned long long>(seed_));
    return suffix;
  }

 private:
  std::uint64_t seed_;
};

// How often a taken name is met before the folder is given up on.
constexpr int attempts = 64;

// A new file of its own beside `target`, made by `create` under a name that
// it stores in `*name`, on the same file system, so that renaming it stays
// in one step. `create(name, &taken)` is true when it made the file and
// sets `taken` when the name was in use.
template <typename Create>
bool make_beside(const std::string& target, const void* caller,
                 std::string* name, Create create) {
  const std::size_t folder = os::folder_length(target.c_str());
  const std::string prefix =
      replacement::new_file_prefix(std::string_view(target).substr(folder));
  suffixes random(caller);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    *name = target.substr(0, folder) + prefix + random.next().data();
    bool taken = false;
    if (create(*name, &taken)) {
      return true;
    }
    if (!taken) {
      break;
    }
  }
  name->clear();
  return false;
}

// An empty file beside `target`, made with `protection` as any writer makes
// one: to learn the rights the folder gives a new file, or whether it takes
// one at all. Its rights are read through its handle, never by its name,
// which anyone who may write the folder could swap; marked as being written,
// so that no other merge removes it as abandoned. Removed when it goes.
class scratch_file {
 public:
  scratch_file(const std::string& target, int protection) {
    os::file_info info;
    made_ = make_beside(
        target, this, &name_, [&](const std::string& name, bool* taken) {
          h_ = os::create_new(name.c_str(), protection, taken, &info);
          if (h_ == os::no_handle) {
            return false;
          }
          os::remove_on_signal(name_.c_str());
          if (os::claim_new(h_)) {
            return true;
          }
          (void)os::close(h_);  // removed before the mark held: another
          h_ = os::no_handle;
          os::keep_on_signal(name_.c_str());
          *taken = true;
          return false;
        });
  }
  ~scratch_file() {
    if (made_) {
      (void)os::close(h_);  // only its rights were wanted
      (void)os::remove(name_.c_str());
      os::keep_on_signal(name_.c_str());
    }
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  bool made() const { return made_; }
  os::handle handle() const { return h_; }

 private:
  std::string name_;
  os::handle h_ = os::no_handle;
  bool made_ = false;
};

}  // namespace

// What every new file for `leaf` is called before its random suffix: hidden,
// telling whose file it is, and short enough that the whole name is one a
// folder takes. A leaf too long for that is cut at a character boundary and
// followed by a hash of the whole of it.
std::string replacement::new_file_prefix(std::string_view leaf) {
  const std::size_t overhead = 1 + new_file_mark.size() + suffix_digits;
  std::string prefix = ".";
  if (leaf.size() + overhead <= longest_leaf) {
    prefix += leaf;
  } else {
    std::size_t cut = longest_leaf - overhead - hash_digits;
    while (cut > 0 && continues_utf8_character(leaf[cut])) {
      --cut;
    }
    std::array<char, hash_digits + 1> hash{};
    (void)std::snprintf(hash.data(), hash.size(), "%08lx",
                        static_cast<unsigned long>(name_hash(leaf)));
    prefix.append(leaf.substr(0, cut)).append(hash.data());
  }
  prefix += new_file_mark;
  return prefix;
}

bool replacement::folder_takes_new_files(const char* name) {
  return scratch_file(os::write_target(name), os::private_protection).made();
}

replacement::start replacement::open(const char* name, int protection,
                                     bool every_right) {
  discard();
  replaced_ = os::file_info{};
  before_in_place_ = os::privileges{};
  dropped_ = false;
  target_ = os::write_target(name);
  protection_ = protection;
  every_right_ = every_right;
  os::file_info existing;
  if (os::identify(target_.c_str(), &existing)) {
    if (existing.type != os::kind::regular) {
      // A whole file never goes into a FIFO, which would hold the writer
      // until someone reads it: anyone who may write the folder can put
      // one in its place.
      if (!every_right && existing.type == os::kind::pipe) {
        return start::failed;
      }
      target_.clear();
      return file_->open_write(name, protection) ? start::direct
                                                 : start::failed;
    }
    // The file keeps its bytes, but a run that could not write it in place
    // must not replace it either.
    const os::handle probe =
        os::open_existing_write(target_.c_str(), &existing);
    if (probe == os::no_handle) {
      return start::failed;
    }
    (void)os::close(probe);
    replaced_ = existing;
  } else if (os::exists(target_.c_str())) {
    return start::failed;  // a folder, or an object no file can replace
  }
  if (!(every_right && os::has_other_names(target_.c_str())) &&
      open_new_beside()) {
    return start::new_file;
  }
  if (!every_right) {
    return start::failed;
  }
  return open_in_place(protection) ? start::in_place : start::failed;
}

// Held as its writer in place through a handle of its own, which lives
// until the replacement goes: after the file is closed, its list is still
// to be written, and a merge that empties the file before then could stop
// half way and leave a whole list beside an empty file.
bool replacement::open_in_place(int protection) {
  if (!file_->open_write(target_.c_str(), protection)) {
    return false;
  }
  os::file_info info;
  if (os::open_present(target_.c_str(), false, &held_, &info) ==
          os::presence::file &&
      file_->same_file(info) && os::hold_as_writer(held_)) {
    before_in_place_ = os::privileges_of(held_);  // before the merge writes

    return true;
  }
  release_held();
  (void)file_->close();
  return false;
}

void replacement::release_held() {
  if (held_ != os::no_handle) {
    (void)os::close(held_);  // only held as a lock, or written and flushed
    held_ = os::no_handle;
  }
}

// Copies that a merge left when it could not remove them (killed outright,
// or the power went): every one whose writer is gone.
void replacement::remove_abandoned_copies(const std::string& folder,
                                          const std::string& prefix) {
  for (const std::string& leaf : os::names_in_folder(folder.c_str(), prefix)) {
    if (is_new_file_suffix(std::string_view(leaf).substr(prefix.size()))) {
      (void)os::remove_if_abandoned((folder + leaf).c_str());
    }
  }
}

// Made private, since the merge's bytes are nobody else's until they are
// the file's; marked as being written, so that no other merge takes it for
// an abandoned copy.
bool replacement::open_new_beside() {
  const std::size_t folder = os::folder_length(target_.c_str());
  remove_abandoned_copies(
      target_.substr(0, folder),
      new_file_prefix(std::string_view(target_).substr(folder)));
  filebuf* file = file_;
  return make_beside(
      target_, this, &temporary_, [file](const std::string& made, bool* taken) {
        if (!file->open_new(made.c_str(), os::private_protection, taken)) {
          return false;
        }
        os::remove_on_signal(made.c_str());
        if (os::claim_new(file->handle())) {
          return true;
        }
        // Taken for an abandoned copy and removed before the mark held.
        (void)file->close();
        os::keep_on_signal(made.c_str());
        *taken = true;
        return false;
      });
}

// The rights of `present`, the file that has the name now; those of a file
// made anew where none has it.
bool replacement::give_rights(os::handle present) {
  const os::rights_policy policy = every_right_
                                       ? os::rights_policy::every_right
                                       : os::rights_policy::as_far_as_allowed;
  if (present != os::no_handle) {
    return os::carry_rights(present, file_->handle(), policy);
  }
  const scratch_file model(target_, protection_);
  return model.made() &&
         os::carry_rights(model.handle(), file_->handle(), policy);
}

// True when the file `present` still has the name: after a refused rename
// (a mount point, a sticky folder) it can still be written in place, and a
// copy in place went into the file that the name opens.
bool replacement::still_named(const os::file_info& present) const {
  os::handle now = os::no_handle;
  os::file_info info;
  const bool same = os::open_present(target_.c_str(), false, &now, &info) ==
                        os::presence::file &&
                    filebuf::same_object(present, info);
  if (now != os::no_handle) {
    (void)os::close(now);  // only looked at
  }
  return same;
}

// The file replaced is the one that has the name when the merge is whole
// (a concurrent merge may have put it there, or a user made it meanwhile),
// opened itself: its rights are read through a handle on it, and a copy in
// place goes only into that very file, never through a name that anyone who
// may write the folder could have swapped for a link since. A link or a
// folder in its place is not replaced.
replacement::outcome replacement::commit() {
  if (temporary_.empty()) {
    const bool closed = file_->close();
    if (closed && held_ != os::no_handle) {
      note_privileges_dropped();
    }
    return closed ? outcome::replaced : outcome::failed;
  }
  // Rights after the last byte: a write clears set-id bits.
  if (!file_->sync()) {
    return fail();
  }
  os::file_info present;
  release_held();
  if (os::open_present(target_.c_str(), false, &held_, &present) ==
      os::presence::other) {
    return fail();
  }
  const bool may_copy = every_right_ && held_ != os::no_handle;
  if (!give_rights(held_)) {
    return may_copy ? leave_to_copy(present) : fail();
  }
  // Some systems refuse to rename over a file that is open. Renamed while
  // the new file is still open, so that the mark holds until it has its
  // name.
  release_held();
  if (!os::rename_new(file_->handle(), temporary_.c_str(), target_.c_str())) {
    return may_copy && still_named(present) ? leave_to_copy(present) : fail();
  }
  os::keep_on_signal(temporary_.c_str());
  temporary_.clear();
  if (stamp_) {
    (void)os::touch(file_->handle());  // at worst as old as the folder
  }
  return file_->close() ? outcome::replaced : outcome::failed;
}

// Whole, but kept open and marked as being written under its own name until
// copied, so that no other merge takes it for abandoned. The file it is to
// be copied over is opened for writing only if it is still the one whose
// rights were read, and held as its writer in place from now on.
replacement::outcome replacement::leave_to_copy(const os::file_info& present) {
  release_held();
  os::file_info again;
  if (os::open_present(target_.c_str(), true, &held_, &again) ==
          os::presence::file &&
      filebuf::same_object(present, again) && os::hold_as_writer(held_)) {
    held_info_ = again;
    before_in_place_ = os::privileges_of(held_);
    return outcome::left_to_copy;
  }
  return fail();
}

replacement::outcome replacement::fail() {
  discard();
  return outcome::failed;
}

// From the new file's own handle to the held one: neither is opened by
// name again. The replaced file stays held until the replacement goes.
bool replacement::copy_in_place(char* buffer, std::size_t size) {
  const os::handle from = file_->handle();
  const os::handle to = held_;
  bool copied = !temporary_.empty() && file_->is_open() &&
                to != os::no_handle && os::rewind(from) && os::truncate(to);
  while (copied) {
    const std::ptrdiff_t got = os::read(from, buffer, size);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = os::write(to, buffer, static_cast<std::size_t>(got)) == got;
  }
  if (copied) {
    note_privileges_dropped();
  }
  drop_new_file();
  // Written, but no longer the file the name opens (a link or another file
  // took the name meanwhile): the output is not what the merge made.
  copied = copied && still_named(held_info_);
  if (copied && stamp_) {
    (void)os::touch(to);  // at worst as old as the folder
  }
  return copied;
}

// Written in place, the file lost what the system drops at a write: set-id
// bits are given back where the system lets this process, a file
// capability never (new content has earned none). What is lost is noted
// for the caller to tell.
void replacement::note_privileges_dropped() {
  const bool set_id_kept =
      os::give_back_set_id_bits(held_, before_in_place_.set_id_bits);
  const bool capability_kept =
      !before_in_place_.capability || os::privileges_of(held_).capability;
  dropped_ = !set_id_kept || !capability_kept;
}

void replacement::discard() {
  release_held();
  drop_new_file();
}

void replacement::drop_new_file() {
  if (temporary_.empty()) {
    return;
  }
  if (file_->is_open()) {
    (void)file_->close();
  }
  (void)os::remove(temporary_.c_str());
  os::keep_on_signal(temporary_.c_str());
  temporary_.clear();
}

}  // namespace textio
