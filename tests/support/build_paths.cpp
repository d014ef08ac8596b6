/*
 * Returns each build location as a string made once from a macro given to this file's compilation,
 * so the other test files need not carry those paths.
 */
#include "tests/support/build_paths.hpp"

namespace kestrelyn::test {

const std::string& daemon_binary() {
  // A function-local static is initialised once, even when first called from several threads at
  // the same time, so the returned reference stays valid until the program ends.
  static const std::string path = KESTRELYN_DAEMON_BIN;
  return path;
}

const std::string& test_daemon_binary() {
  static const std::string path = KESTRELYN_TEST_DAEMON_BIN;
  return path;
}

const std::string& cli_binary() {
  static const std::string path = KESTRELYN_CLI_BIN;
  return path;
}

const std::string& fake_trivy_binary() {
  static const std::string path = KESTRELYN_FAKE_TRIVY_BIN;
  return path;
}

const std::string& fake_cloudflared_binary() {
  static const std::string path = KESTRELYN_FAKE_CLOUDFLARED_BIN;
  return path;
}

const std::string& source_dir() {
  static const std::string path = KESTRELYN_SOURCE_DIR;
  return path;
}

const std::string& fake_container_dir() {
  static const std::string path = KESTRELYN_FAKE_CONTAINER_DIR;
  return path;
}

}  // namespace kestrelyn::test
