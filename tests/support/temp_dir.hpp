#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when
// the test ends.

#include <filesystem>

namespace kestrelyn::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrelyn::testing
