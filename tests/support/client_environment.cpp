/*
 * Points the user-directory variables at a temporary folder. It also records each variable's value
 * before the object first changed it, and puts those values back on destruction.
 */
#include "tests/support/client_environment.hpp"

#include <cstdlib>

namespace kestrelyn::test {

ClientEnvironment::ClientEnvironment() {
  set("HOME", root_.path().string());
  set("XDG_CONFIG_HOME", root_.path().string());
  set("KESTRELYN_HOST", std::nullopt);
}

ClientEnvironment::~ClientEnvironment() {
  // A variable that had no value before is unset again rather than set to an empty string.
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ClientEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name records its earlier value, so setting a name twice still
  // restores the value from before this object.
  if (!saved_.contains(name)) {
    const char* before = std::getenv(name.c_str());
    saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace kestrelyn::test
