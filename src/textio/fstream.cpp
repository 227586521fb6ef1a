// File streams: ifstream reads line pieces, ofstream writes a file.
#include "textio/fstream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <string_view>

namespace textio {

ifstream::ifstream(const char* name) {
  if (!file_.open_read(name)) {
    setstate(failbit);
  }
}

ifstream& ifstream::getline(char* s, int n, char delim) {
  if (rdstate() != goodbit || n <= 0) {
    setstate(failbit);
    if (n > 0) {
      s[0] = '\0';
    }
    piece_length_ = 0;
    return *this;
  }
  const auto room = static_cast<std::size_t>(n - 1);
  std::size_t stored = 0;
  bool may_hold_nul = false;
  while (stored < room) {
    if (file_.in_avail() == 0 && !file_.underflow()) {
      setstate(stored == 0 ? eofbit | failbit : eofbit);
      break;
    }
    const char* from = file_.gptr();
    const std::size_t span = std::min(file_.in_avail(), room - stored);
    const auto* end = static_cast<const char*>(std::memchr(from, delim, span));
    const std::size_t len =
        end != nullptr ? static_cast<std::size_t>(end - from) : span;
    std::memcpy(s + stored, from, len);
    stored += len;
    may_hold_nul = may_hold_nul || file_.nul_before(from + len);
    if (end != nullptr) {
      file_.gbump(len + 1);  // the delimiter is consumed, not stored
      break;
    }
    file_.gbump(len);
  }
  s[stored] = '\0';
  piece_length_ = may_hold_nul ? std::strlen(s) : stored;
  return *this;
}

void ifstream::close() {
  if (file_.close()) {
    clear();
  } else {
    setstate(failbit);
  }
}

ofstream::ofstream(const char* name, unsigned mode, int protection)
    : ostream(&file_) {
  bool opened = false;
  if ((mode & ios::replace) != 0) {
    opened = (mode & ios::out) != 0 && open_replacing(name, protection);
  } else {
    opened = (mode & ios::out) != 0 && file_.open_write(name, protection);
    if (opened && (mode & ios::keep) == 0) {
      truncate();
    }
  }
  if (!opened) {
    setstate(failbit);
  }
}

ofstream::~ofstream() {
  discard();
}

bool ofstream::open_replacing(const char* name, int protection) {
  target_ = os::write_target(name);
  os::file_info existing;
  os::handle replaced = os::no_handle;
  if (os::identify(target_.c_str(), &existing)) {
    if (existing.type != os::kind::regular) {
      target_.clear();
      return file_.open_write(name, protection);
    }
    // The file keeps its bytes, but a run that could not write it in place
    // must not replace it either.
    replaced = os::open_existing_write(target_.c_str(), &existing);
    if (replaced == os::no_handle) {
      return false;
    }
    replaced_ = existing;
  } else if (os::exists(target_.c_str())) {
    return false;  // a folder, or an object no file can replace
  }
  block_.reset(new (std::nothrow) char[block_size]);
  if (block_ != nullptr) {
    file_.use_storage(block_.get(), block_size);
  }
  hold_lines();
  const bool opened =
      open_new_beside(protection, replaced) || open_in_place(protection);
  if (replaced != os::no_handle) {
    (void)os::close(replaced);
  }
  return opened;
}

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

}  // namespace

// What every new file for `leaf` is called before its random suffix: hidden,
// telling whose file it is, and short enough that the whole name is one a
// folder takes. A leaf too long for that is cut at a character boundary and
// followed by a hash of the whole of it.
std::string ofstream::new_file_prefix(std::string_view leaf) {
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

// Copies that a merge left when it could not remove them (killed outright,
// or the power went): every one whose writer is gone.
void ofstream::remove_abandoned_copies(const std::string& prefix) const {
  const std::string folder =
      target_.substr(0, os::folder_length(target_.c_str()));
  for (const std::string& leaf : os::names_in_folder(folder.c_str(), prefix)) {
    const std::string_view suffix =
        std::string_view(leaf).substr(prefix.size());
    if (suffix.size() == suffix_digits &&
        suffix.find_first_not_of("0123456789abcdef") ==
            std::string_view::npos) {
      (void)os::remove_if_abandoned((folder + leaf).c_str());
    }
  }
}

// A name of its own in the target's folder, so that the renaming stays on
// one file system. The suffix only has to differ between runs that may
// overlap; the open refuses a taken name, and another suffix is tried. False
// when the new file could not be made or could not take over what the
// replaced file has besides its bytes.
bool ofstream::open_new_beside(int protection, os::handle replaced) {
  constexpr std::uint64_t multiplier = 6364136223846793005U;  // Knuth's MMIX
  constexpr std::uint64_t increment = 1442695040888963407U;
  constexpr int attempts = 64;
  const std::size_t folder = os::folder_length(target_.c_str());
  const std::string prefix = new_file_prefix(target_.substr(folder));
  remove_abandoned_copies(prefix);
  std::uint64_t seed =
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<std::uintptr_t>(this);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    seed = seed * multiplier + increment;
    std::array<char, suffix_digits + 1> suffix{};
    (void)std::snprintf(suffix.data(), suffix.size(), "%016llx",
                        static_cast<unsigned long long>(seed));
    temporary_ = target_.substr(0, folder) + prefix + suffix.data();
    bool taken = false;
    if (!file_.open_new(temporary_.c_str(), protection, &taken)) {
      if (!taken) {
        break;
      }
      continue;
    }
    os::remove_on_signal(temporary_.c_str());
    if (!os::claim_new(file_.handle())) {
      // Taken for an abandoned copy and removed before the mark held.
      (void)file_.close();
      os::keep_on_signal(temporary_.c_str());
      continue;
    }
    if (replaced != os::no_handle &&
        !os::carry_over(replaced, file_.handle())) {
      discard();
      return false;
    }
    return true;
  }
  temporary_.clear();
  return false;
}

// Where no new file can replace the target, the target itself is written.
bool ofstream::open_in_place(int protection) {
  in_place_ = true;
  return file_.open_write(target_.c_str(), protection);
}

void ofstream::truncate() {
  if (!file_.truncate()) {
    setstate(failbit);
  }
}

void ofstream::close() {
  if (file_.close()) {
    clear();
  } else {
    setstate(failbit);
  }
}

bool ofstream::commit() {
  const bool written = !fail();
  close();
  if (!written || fail()) {
    setstate(failbit);
    discard();
    return false;
  }
  if (temporary_.empty()) {
    return true;
  }
  if (!os::rename_replacing(temporary_.c_str(), target_.c_str())) {
    setstate(failbit);
    // Where the file to replace is still there, the system refused to have
    // it replaced (a mount point, a sticky folder): it can still be written.
    os::file_info now;
    rename_refused_ = replaced_.identified &&
                      os::identify(target_.c_str(), &now) &&
                      filebuf::same_object(replaced_, now);
    if (!rename_refused_) {
      discard();
    }
    return false;
  }
  os::keep_on_signal(temporary_.c_str());
  temporary_.clear();
  return true;
}

bool ofstream::commit_in_place() {
  const bool copied = rename_refused_ && copy_new_file_over_target();
  rename_refused_ = false;
  discard();
  if (copied) {
    clear();
  } else {
    setstate(failbit);
  }
  return copied;
}

bool ofstream::copy_new_file_over_target() {
  os::file_info info;
  const os::handle from = os::open_read(temporary_.c_str(), &info);
  if (from == os::no_handle) {
    return false;
  }
  const os::handle to = os::open_existing_write(target_.c_str(), &info);
  bool copied = to != os::no_handle && os::truncate(to);
  char* buffer = block_ != nullptr ? block_.get() : storage_;
  const std::size_t size = block_ != nullptr ? block_size : sizeof storage_;
  while (copied) {
    const std::ptrdiff_t got = os::read(from, buffer, size);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = os::write(to, buffer, static_cast<std::size_t>(got)) == got;
  }
  if (to != os::no_handle) {
    copied = os::close(to) && copied;
  }
  (void)os::close(from);
  return copied;
}

void ofstream::discard() {
  if (temporary_.empty()) {
    return;
  }
  if (file_.is_open()) {
    (void)file_.close();
  }
  (void)os::remove(temporary_.c_str());
  os::keep_on_signal(temporary_.c_str());
  temporary_.clear();
}

bool ofstream::writes_to(const filebuf& reader) const {
  return reader.same_file(file_) ||
         (replaced_.identified && reader.same_file(replaced_));
}

bool ofstream::writes_to(const char* name) const {
  if (file_.same_file(name)) {
    return true;
  }
  os::file_info named;
  return replaced_.identified && os::identify(name, &named) &&
         filebuf::same_object(replaced_, named);
}

}  // namespace textio
