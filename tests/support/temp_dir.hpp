#pragma once

#include <filesystem>
#include <string_view>

namespace kestrelyn::test {

// A fresh directory under the system's temporary folder, removed with everything in it when
// the object goes away. Names stay short: Unix socket paths inside it must fit in 108 bytes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kt");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (replacing it) and sets its permission bits; returns `path`.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content,
                                 std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kestrelyn::test

// Older spelling, kept so existing tests compile.
namespace kestrelyn::testing {
using kestrelyn::test::TempDir;
}  // namespace kestrelyn::testing
