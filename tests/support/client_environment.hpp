#pragma once
// An isolated per-user directory for client code running inside a test process: HOME and
// XDG_CONFIG_HOME point into a fresh temporary folder and KESTRELYN_HOST is unset; everything is
// put back when the object goes.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {

class ClientEnvironment {
 public:
  ClientEnvironment();
  ~ClientEnvironment();
  ClientEnvironment(const ClientEnvironment&) = delete;
  ClientEnvironment& operator=(const ClientEnvironment&) = delete;

  // The client's data directory: XDG_CONFIG_HOME/app.kestrelyn (not created).
  std::filesystem::path data_dir() const { return root_.path() / "app.kestrelyn"; }
  const std::filesystem::path& root() const { return root_.path(); }

  // Sets or unsets a variable for the rest of this object's life.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  TempDir root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kestrelyn::test
