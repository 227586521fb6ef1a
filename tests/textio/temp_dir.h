// A scratch directory for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  /// The full name of `name` inside the directory, as a stream takes it.
  std::string path(const std::string& name) const;
  /// Creates `name` holding exactly `bytes`; returns its full name.
  std::string write(const std::string& name, const std::string& bytes) const;
  /// The names in the directory, sorted, to show what an open left behind.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path root_;
};

/// Every byte of a file, untranslated; empty when it cannot be read.
std::string read_bytes(const std::string& full_name);
