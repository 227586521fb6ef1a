// A scratch directory for one test, removed with everything in it.
#include "temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// Draws up to 100 random names; create_directory returns false for a name that already exists, so
// a clash moves on to the next draw, while other filesystem errors throw from the call itself.
temp_dir::temp_dir() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / ("incmerge-textio-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be created");
}

temp_dir::~temp_dir() {
  std::error_code ignored;  // a leftover directory harms no later test
  // The error_code overload keeps the destructor from throwing when the removal fails.
  fs::remove_all(root_, ignored);
}

std::string temp_dir::path(const std::string& name) const {
  return (root_ / name).string();
}

std::string temp_dir::write(const std::string& name,
                            const std::string& bytes) const {
  const std::string full = path(name);
  // trunc replaces any earlier content; a failed open leaves the stream failed, so the flush check
  // below reports it along with a failed write.
  std::ofstream file(full, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + full);
  }
  return full;
}

std::vector<std::string> temp_dir::entries() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no order, so sorting lets two listings be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_bytes(const std::string& full_name) {
  std::ifstream file(full_name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}
