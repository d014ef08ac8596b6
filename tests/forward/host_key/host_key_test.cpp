/*
 * Checks that HostKeyPolicy accepts only an exact match of algorithm and fingerprint, reporting
 * untrusted or mismatched keys with both keys attached, and that PresentedHostKey reads a libssh
 * public key into the same algorithm name and fingerprint that ssh-keygen -l prints, for ed25519,
 * rsa and ecdsa keys.
 */
#include "forward/host_key/host_key.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::forward::host_key {
namespace {

using error::ForwardError;

TEST(HostKeyPolicy, Verdicts) {
  const PresentedHostKey presented{"ssh-ed25519", "SHA256:abcDEF"};
  struct Case {
    const char* name;
    HostKeyPolicy policy;
    std::expected<void, ForwardError> verdict;
  };
  // Comparison is exact: letter case, a trailing blank and the algorithm each make a mismatch,
  // whose error carries the stored key first and the presented one second.
  const Case cases[] = {
      {"the stored key", HostKeyPolicy::expect("ssh-ed25519", "SHA256:abcDEF"), {}},
      {"nothing stored", HostKeyPolicy::untrusted(),
       std::unexpected(ForwardError::host_key_untrusted({"ssh-ed25519", "SHA256:abcDEF"}))},
      {"fingerprint differs in case", HostKeyPolicy::expect("ssh-ed25519", "SHA256:abcdef"),
       std::unexpected(ForwardError::host_key_mismatch({"ssh-ed25519", "SHA256:abcdef"}, {"ssh-ed25519", "SHA256:abcDEF"}))},
      {"fingerprint with a trailing blank", HostKeyPolicy::expect("ssh-ed25519", "SHA256:abcDEF "),
       std::unexpected(ForwardError::host_key_mismatch({"ssh-ed25519", "SHA256:abcDEF "}, {"ssh-ed25519", "SHA256:abcDEF"}))},
      {"right fingerprint, other algorithm", HostKeyPolicy::expect("ssh-rsa", "SHA256:abcDEF"),
       std::unexpected(ForwardError::host_key_mismatch({"ssh-rsa", "SHA256:abcDEF"}, {"ssh-ed25519", "SHA256:abcDEF"}))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.policy.verify(presented), c.verdict) << c.name;
}

// The fingerprint is the one OpenSSH's own tool prints for the key, for each kind of key.
TEST(PresentedHostKey, MatchesWhatSshKeygenPrints) {
  test::TempDir dir;
  struct Case {
    const char* type;
    const char* bits;
    const char* algorithm;
  };
  const Case cases[] = {{"ed25519", "256", "ssh-ed25519"}, {"rsa", "2048", "ssh-rsa"}, {"ecdsa", "256", "ecdsa-sha2-nistp256"}};
  for (const auto& c : cases) {
    auto file = dir / (std::string("key_") + c.type);
    // -N "" writes the key without a passphrase and -q suppresses ssh-keygen's chatter.
    auto made = test::run_process({"ssh-keygen", "-q", "-t", c.type, "-b", c.bits, "-N", "", "-f", file.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto printed = test::run_process({"ssh-keygen", "-lf", file.string() + ".pub"});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    // "256 SHA256:... comment (ED25519)"
    auto first = printed.out.find(' ');
    // Takes the text between the first and second spaces, the "SHA256:..." field.
    auto fingerprint = printed.out.substr(first + 1, printed.out.find(' ', first + 1) - first - 1);

    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file((file.string() + ".pub").c_str(), &key), SSH_OK);
    auto presented = PresentedHostKey::from_public_key(key);
    ssh_key_free(key);
    EXPECT_EQ(presented.algorithm, c.algorithm);
    EXPECT_EQ(presented.fingerprint, fingerprint) << c.type;
    // 50 is "SHA256:" (7 characters) plus 43 base64 characters of a 32-byte digest without
    // padding.
    EXPECT_EQ(presented.fingerprint.size(), 50u);
  }
}

}  // namespace
}  // namespace kestrelyn::forward::host_key
