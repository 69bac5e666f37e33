// SPDX-License-Identifier: BSD-3-Clause
// Test helper: a fresh directory under the system's temporary directory, removed with its
// files when the object goes.
#ifndef RC_TESTS_SUPPORT_TEMP_DIR_H
#define RC_TESTS_SUPPORT_TEMP_DIR_H

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace rc_test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / (prefix + std::to_string(seed()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        mPath = candidate.generic_string();
        return;
      }
    }
  }
  ~TempDir() {
    std::error_code error;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when no directory could be made.
  const std::string& Path() const { return mPath; }

  // The names of the files in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mPath, error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string mPath;
};

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_TEMP_DIR_H
