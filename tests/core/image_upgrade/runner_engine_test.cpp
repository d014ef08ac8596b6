// Upgrade runs against the fixture engine and the TLS registries: a container of a published
// image is up to date, a newer image under the same name is reported once and batched into one
// notice per host, and a registry behind a login is read with the stored credentials.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <SQLiteCpp/Statement.h>

#include "base/text/base64.hpp"
#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/db_handle.hpp"
#include "core/docker/client.hpp"
#include "core/image_upgrade/runner.hpp"
#include "core/image_upgrade/store.hpp"
#include "base/time/clock.hpp"
#include "tests/core/image_upgrade/upgrade_engine_support.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace kestrelyn;
using namespace kestrelyn::image_upgrade;
using image_upgrade::testing::PublishedImage;

// The daemon's HTTPS clients trust the fixtures' authority the way the daemon is told to.
class TrustRegistryAuthority {
 public:
  // Sets OpenSSL's default CA file variable, overwriting any value, for the object's lifetime; the
  // destructor removes it, which the certificate test uses to withdraw trust mid-test.
  TrustRegistryAuthority() { ::setenv("SSL_CERT_FILE", test::registry_ca_file().c_str(), 1); }
  ~TrustRegistryAuthority() { ::unsetenv("SSL_CERT_FILE"); }
};

// Resolves only the local host, to the fixture engine.
class FixtureHosts final : public UpgradeHostResolver {
 public:
  asio::awaitable<std::expected<host_resolver::HostResolutionTarget, ImageUpgradeError>> load_host_target(
      std::filesystem::path, db::DaemonDbHandle, std::string host_id, async::CancellationToken) override {
    // Counts every load, including failed ones, so a test can check how many host resolutions a
    // run makes.
    ++loads;
    if (host_id != "LOCALHOST") co_return std::unexpected(ImageUpgradeError::other("no such host: " + host_id));
    co_return host_resolver::HostResolutionTarget{host_resolver::LocalTarget{}};
  }
  asio::awaitable<std::expected<host_resolver::ResolvedHostContext, ImageUpgradeError>> resolve_host_context(
      host_resolver::HostResolutionTarget target, async::CancellationToken) override {
    // Each resolution opens a new engine client on the fixture socket; a failure to open becomes a
    // docker-kind error.
    auto client = docker::DockerClient::open_unix(test::docker_fixture().socket);
    if (!client) co_return std::unexpected(ImageUpgradeError::docker(docker::describe(client.error())));
    host_resolver::ResolvedHostContext context;
    context.host_id = target.id();
    context.engine = engine::EngineHandle{*client};
    co_return context;
  }
  int loads = 0;
};

struct Notice {
  std::string channel, title, body;
};

// Stands in for the notification channels, which deliver elsewhere; records what it was given.
class RecordingChannels final : public NoticeDelivery {
 public:
  asio::awaitable<std::expected<ChannelOutcome, ImageUpgradeError>> deliver(std::string channel_id, std::string title,
                                                                             std::string body,
                                                                             async::CancellationToken) override {
    notices.push_back({channel_id, title, body});
    // Accepts every notice; a default-constructed outcome counts as delivered, as the
    // scripted-channel test also shows.
    co_return ChannelOutcome{};
  }
  std::vector<Notice> notices;
};

// Channels that answer as told: delivered, skipped (an application not running) or failed.
class ScriptedChannels final : public NoticeDelivery {
 public:
  asio::awaitable<std::expected<ChannelOutcome, ImageUpgradeError>> deliver(std::string channel_id, std::string,
                                                                             std::string,
                                                                             async::CancellationToken) override {
    // Every attempt is recorded in call order, including those for unknown channels.
    tried.push_back(channel_id);
    auto answer = answers.find(channel_id);
    // A channel with no scripted answer fails with a notifier error, whose text shows up in the
    // run's warnings.
    if (answer == answers.end()) co_return std::unexpected(ImageUpgradeError::notifier("no channel " + channel_id));
    co_return answer->second;
  }
  std::map<std::string, ChannelOutcome> answers;
  std::vector<std::string> tried;
};

struct RunSetup {
  test::TempDir dir;
  std::shared_ptr<FixtureHosts> hosts = std::make_shared<FixtureHosts>();
  std::shared_ptr<RecordingChannels> channels = std::make_shared<RecordingChannels>();
  // Tests may swap delivery for other channels; channels then stays a separate recorder that
  // receives nothing.
  std::shared_ptr<NoticeDelivery> delivery = channels;
  std::vector<std::string> warnings;
};

// The schema is reconciled before the handle opens, so the watch and settings tables exist.
asio::awaitable<std::expected<db::DaemonDbHandle, db::DbError>> open_db(std::filesystem::path path) {
  EXPECT_TRUE(db::reconcile(path).has_value());
  auto opened = co_await db::DaemonDbHandle::open(path);
  co_return opened;
}

asio::awaitable<std::expected<RunCounts, ImageUpgradeError>> run_once(RunSetup* setup, db::DaemonDbHandle db) {
  // Each run gets a fresh registry client, the system clock and a token that is never cancelled.
  ScheduledRunContext context{setup->dir.path(), db, setup->hosts, std::make_shared<RegistryClient>(),
                              base::time::system_clock(), async::CancellationToken{}};
  ScheduledRunDelivery delivery{setup->delivery, [setup](std::string warning) { setup->warnings.push_back(warning); }};
  auto run = run_with_delivery(std::move(context), std::move(delivery));
  auto counts = co_await std::move(run);
  co_return counts;
}

template <class F>
asio::awaitable<void> with_connection(db::DaemonDbHandle db, F work) {
  auto done = co_await db.call(std::move(work));
  EXPECT_TRUE(done.has_value());
}

// Returns the first column of the first row; "<no row>" and "<null>" keep a missing row apart from
// a NULL value.
std::string column(SQLite::Database& connection, const std::string& sql) {
  SQLite::Statement query(connection, sql);
  if (!query.executeStep()) return "<no row>";
  auto value = query.getColumn(0);
  return value.isNull() ? "<null>" : value.getString();
}

asio::awaitable<void> newer_image_reported_once(RunSetup* setup, PublishedImage* image) {
  auto opened = co_await open_db(setup->dir / "kestrelyn.db");
  EXPECT_TRUE(opened.has_value());
  if (!opened) co_return;
  auto db = std::move(*opened);
  auto container = image->run_container();
  auto watching = [reference = image->reference()](SQLite::Database& connection) {
    SQLite::Statement insert(connection,
                             "INSERT INTO image_upgrade_watches (id, host_id, image_ref) VALUES ('w1', 'LOCALHOST', ?1)");
    insert.bind(1, reference);
    insert.exec();
  };
  co_await with_connection(db, watching);

  auto first = co_await run_once(setup, db);
  // The first run finds the container on the published digest: no notice, and the watch records
  // up_to_date with an empty error.
  EXPECT_EQ(first, (RunCounts{1, 0})) << (first ? "" : describe(first.error()));
  std::string status, digest, affected;
  auto reading = [&status, &digest, &affected](SQLite::Database& connection) {
    // coalesce turns a NULL error into "", so an up-to-date watch reads as "up_to_date " with a
    // trailing space.
    status = column(connection, "SELECT last_status || ' ' || coalesce(last_error_message, '') FROM image_upgrade_watches");
    digest = column(connection, "SELECT last_remote_digest FROM image_upgrade_watches");
    affected = column(connection, "SELECT last_affected_containers_json FROM image_upgrade_watches");
  };
  co_await with_connection(db, reading);
  EXPECT_EQ(status, "up_to_date ");
  EXPECT_EQ(digest, image->first_digest());
  EXPECT_NE(affected.find("\"name\":\"" + container + "\""), std::string::npos) << affected;
  EXPECT_TRUE(setup->channels->notices.empty());

  auto second_digest = image->publish_second_image();
  EXPECT_NE(second_digest, image->first_digest());

  auto second = co_await run_once(setup, db);
  // After a second image is published under the same tag, the run delivers one notice to the
  // default channel, and the second count rises to 1.
  EXPECT_EQ(second, (RunCounts{1, 1})) << (second ? "" : describe(second.error()));
  EXPECT_EQ(setup->channels->notices.size(), 1u);
  if (setup->channels->notices.size() == 1) {
    const auto& notice = setup->channels->notices.front();
    EXPECT_EQ(notice.channel, "system-default");
    EXPECT_EQ(notice.title, "1 image update available on Localhost");
    // substr(7, 6) skips the seven-character "sha256:" prefix and takes six characters, matching
    // the notice's short digest.
    EXPECT_EQ(notice.body, "- " + image->reference() + " -> " + second_digest.substr(7, 6) + " (1 container: " +
                               container + ")\n\nOpen Kestrelyn: kestrelyn://");
  }

  auto third = co_await run_once(setup, db);
  // With the digest unchanged, the check is stored as upgrade_available but not notified again,
  // because last_notified_digest already holds it.
  EXPECT_EQ(third, (RunCounts{1, 0})) << "the same digest is announced once";
  EXPECT_EQ(setup->channels->notices.size(), 1u);
  std::string history, cursor;
  auto looking = [&history, &cursor](SQLite::Database& connection) {
    // The inner ORDER BY puts the checks in time order before they are joined into one string.
    history = column(connection, "SELECT group_concat(status || ':' || notified, ' ') FROM "
                                 "(SELECT status, notified FROM image_upgrade_checks ORDER BY checked_at)");
    cursor = column(connection, "SELECT last_notified_digest FROM image_upgrade_watches");
  };
  co_await with_connection(db, looking);
  EXPECT_EQ(history, "up_to_date:0 upgrade_available:1 upgrade_available:0");
  EXPECT_EQ(cursor, second_digest);
  // Three runs make three host loads: one resolution per run, not one per watch.
  EXPECT_EQ(setup->hosts->loads, 3) << "one host resolution per run";
}

TEST(ImageUpgradeRunEngine, NewerImageUnderTheWatchedTagIsReportedOnce) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("tls-registry");
  TrustRegistryAuthority trust;
  PublishedImage image(test::tls_registry_fixture(), "1");
  RunSetup setup;
  test::run_awaitable(newer_image_reported_once(&setup, &image));
  EXPECT_TRUE(setup.warnings.empty()) << setup.warnings.front();
}

asio::awaitable<void> channel_outcomes(RunSetup* setup, PublishedImage* image, ScriptedChannels* channels) {
  auto opened = co_await open_db(setup->dir / "kestrelyn.db");
  EXPECT_TRUE(opened.has_value());
  if (!opened) co_return;
  auto db = std::move(*opened);
  auto container = image->run_container();
  auto preparing = [reference = image->reference()](SQLite::Database& connection) {
    SQLite::Statement insert(connection,
                             "INSERT INTO image_upgrade_watches (id, host_id, image_ref) VALUES ('w1', 'LOCALHOST', ?1)");
    insert.bind(1, reference);
    insert.exec();
    // Sets the settings value to three channel ids; channels are tried in this order.
    connection.exec(R"(UPDATE image_upgrade_settings SET value_json = '["broken","desktop","missing"]')");
  };
  co_await with_connection(db, preparing);
  image->publish_second_image();

  channels->answers = {{"broken", {ChannelOutcomeKind::Failed, "answered 500"}},
                       {"desktop", {ChannelOutcomeKind::Skipped, "the application is not running"}}};
  // A failed, a skipped and an unknown channel deliver nothing, so the second count stays 0 and
  // each channel gives its own warning.
  auto unreached = co_await run_once(setup, db);
  EXPECT_EQ(unreached, (RunCounts{1, 0})) << "no channel took the notice";
  EXPECT_EQ(setup->warnings, (std::vector<std::string>{
                                 "image_upgrade dispatch failed for host LOCALHOST channel broken: answered 500",
                                 "image_upgrade dispatch skipped for host LOCALHOST channel desktop: the application "
                                 "is not running",
                                 "image_upgrade dispatch failed for host LOCALHOST channel missing: notifier: no "
                                 "channel missing",
                             }));

  setup->warnings.clear();
  channels->answers["desktop"] = ChannelOutcome{};
  auto partial = co_await run_once(setup, db);
  // Because the earlier run notified nobody, the same upgrade is offered again and now counts as
  // delivered.
  EXPECT_EQ(partial, (RunCounts{1, 1})) << "the same upgrade is offered again and now reaches a channel";
  EXPECT_EQ(setup->warnings.size(), 3u);
  // Guards the index below, so a wrong count fails the expectation without reading past the end.
  if (setup->warnings.size() != 3) co_return;
  // Only the failed channels are named in the summary, and the batch is still marked delivered.
  EXPECT_EQ(setup->warnings[2],
            "image_upgrade partial delivery for host LOCALHOST: 2/3 channels failed (broken, missing); batch marked "
            "delivered via remaining channels");
  // Every channel is tried on both runs, so a failing channel never stops the ones after it.
  EXPECT_EQ(channels->tried, (std::vector<std::string>{"broken", "desktop", "missing", "broken", "desktop", "missing"}));
}

TEST(ImageUpgradeRunEngine, NoticeCountsAsDeliveredOnceAChannelTookIt) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("tls-registry");
  TrustRegistryAuthority trust;
  PublishedImage image(test::tls_registry_fixture(), "1");
  RunSetup setup;
  auto channels = std::make_shared<ScriptedChannels>();
  // Delivery goes to the scripted channels; setup.channels is left in place but receives nothing.
  setup.delivery = channels;
  test::run_awaitable(channel_outcomes(&setup, &image, channels.get()));
}

std::expected<std::string, RegistryError> digest_of(const std::string& reference,
                                                    std::optional<ipc::RegistryCredentialParams> credentials) {
  auto parsed = parse_image_reference(reference);
  EXPECT_TRUE(parsed) << parsed.error();
  RegistryClient client;
  // A default client against the real fixture registry; no options are set.
  return test::run_awaitable(client.get_remote_digest(*parsed, std::move(credentials), {}));
}

TEST(ImageUpgradeRunEngine, LoginRegistryIsReadWithTheStoredCredentials) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("tls-auth-registry");
  TrustRegistryAuthority trust;
  const auto registry = test::tls_auth_registry_fixture();
  PublishedImage image(registry, "1");

  test::TempDir dir;
  ASSERT_TRUE(db::reconcile(dir / "kestrelyn.db"));
  auto connection = db::open_connection(dir / "kestrelyn.db");
  ASSERT_TRUE(connection);
  SQLite::Statement stored(*connection, "INSERT INTO registries (id, name, type, url) VALUES ('r', 'r', 'custom', ?1)");
  // The stored registry URL is the fixture address with an https scheme, which is how
  // resolve_registry_credentials links the login to the image reference.
  stored.bind(1, "https://" + registry.address);
  stored.exec();
  SQLite::Statement login(*connection,
                          "INSERT INTO registry_credentials (id, registry_id, username, credential) VALUES ('l', 'r', ?1, ?2)");
  login.bind(1, registry.user);
  // The stored credential is base64, as the digest client expects it.
  login.bind(2, base::text::base64_encode(registry.password));
  login.exec();

  auto credentials = store::resolve_registry_credentials(*connection, image.reference());
  // The outer check is the lookup succeeding, the inner one is a login actually being found.
  ASSERT_TRUE(credentials && *credentials) << "the stored login belongs to this registry";
  auto read = digest_of(image.reference(), *credentials);
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_EQ(*read, image.first_digest());

  auto anonymous = digest_of(image.reference(), std::nullopt);
  ASSERT_FALSE(anonymous);
  // Without the stored login the fixture refuses the manifest read with 401.
  EXPECT_EQ(describe(anonymous.error()), "Registry returned 401 Unauthorized: ");
}

TEST(ImageUpgradeRunEngine, RegistryCertificatesAreVerified) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("tls-registry");
  PublishedImage image(test::tls_registry_fixture(), "1");
  {
    TrustRegistryAuthority trust;
    auto trusted = digest_of(image.reference(), std::nullopt);
    ASSERT_TRUE(trusted) << describe(trusted.error());
  }
  auto untrusted = digest_of(image.reference(), std::nullopt);
  ASSERT_FALSE(untrusted) << "a certificate of an authority nobody trusts is refused";
  // The refused certificate shows up as an Http-kind error, not as a registry answer.
  EXPECT_EQ(untrusted.error().kind, RegistryErrorKind::Http);
}

}  // namespace
