#pragma once

// Where this build put its programs and where its sources are. Kept behind functions so only one
// file carries the absolute paths: every other test file compiles the same in any checkout and
// the compiler cache can share it between them.

#include <string>

namespace kestrelyn::test {

const std::string& daemon_binary();
// The daemon plus the hooks only tests may switch on; it never leaves the build folder.
const std::string& test_daemon_binary();
const std::string& cli_binary();
const std::string& source_dir();
// A stand-in for the trivy scanner: answers --version and scans images of an engine.
const std::string& fake_trivy_binary();
// A stand-in for cloudflared: answers --version and plays a quick tunnel.
const std::string& fake_cloudflared_binary();
// The folder holding the stand-in for Apple's `container` tool, named `container`.
const std::string& fake_container_dir();

}  // namespace kestrelyn::test
