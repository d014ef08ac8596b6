/*
 * Holds the two migration chains as constant SQL texts, each with a version and a name, and hands
 * them out as spans. The baseline array lists versions 1 to 17 and the forward array 18 to 27;
 * reconcile runs each in array order, executing a text only when its version has no recorded row.
 * The recorded checksum is the SHA-384 of these exact bytes, so changing any character of a text
 * already applied, even whitespace, makes every database that recorded it fail with a checksum
 * mismatch. Schema changes therefore go in a new migration appended with a new version.
 */
#include "core/db/migrations.hpp"

#include <array>

namespace kestrelyn::db {

namespace {

// Version 1. Plain CREATE TABLE and CREATE INDEX without IF NOT EXISTS, so this text succeeds only
// on a file that has none of these objects. auth_type accepts just 'password' or 'key', port
// defaults to 22, and each credential row names its connection with a cascading delete.
constexpr std::string_view create_ssh_connections_table = R"sql(
CREATE TABLE ssh_connections (
    id TEXT PRIMARY KEY NOT NULL,
    icon TEXT NOT NULL,
    label TEXT NOT NULL,
    username TEXT NOT NULL,
    address TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    auth_type TEXT NOT NULL CHECK (auth_type IN ('password', 'key')),
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ssh_credentials (
    id TEXT PRIMARY KEY NOT NULL,
    connection_id TEXT NOT NULL,
    credential TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (connection_id) REFERENCES ssh_connections(id) ON DELETE CASCADE
);

CREATE INDEX idx_ssh_connections_label ON ssh_connections(label);
CREATE INDEX idx_ssh_credentials_connection ON ssh_credentials(connection_id);
)sql";

// Version 2. Every statement carries IF NOT EXISTS, so running it on a file that already has
// build_records changes nothing. status is limited to 'running', 'success' and 'error';
// error_message and duration_ms may stay NULL.
constexpr std::string_view create_build_records_table = R"sql(
CREATE TABLE IF NOT EXISTS build_records (
    id TEXT PRIMARY KEY NOT NULL,
    image_tag TEXT NOT NULL,
    build_params TEXT NOT NULL,
    build_logs TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('running', 'success', 'error')),
    error_message TEXT,
    duration_ms INTEGER,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_build_records_image_tag ON build_records(image_tag);
CREATE INDEX IF NOT EXISTS idx_build_records_status ON build_records(status);
CREATE INDEX IF NOT EXISTS idx_build_records_created_at ON build_records(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_build_records_updated_at ON build_records(updated_at DESC);
)sql";

// Version 3. SQLite's ALTER TABLE ADD COLUMN has no IF NOT EXISTS form, so this text fails if the
// column is already there; the recorded row is what keeps it from running twice. Existing builds
// read NULL in the new column.
constexpr std::string_view build_records_with_host = R"sql(
ALTER TABLE build_records ADD COLUMN ssh_connection_id TEXT
    REFERENCES ssh_connections(id) ON DELETE CASCADE ON UPDATE CASCADE;

CREATE INDEX IF NOT EXISTS idx_build_records_ssh_connection_id
    ON build_records(ssh_connection_id);
)sql";

// Version 4. SQLite gives rows that already exist the column's default, so every stored connection
// reads the default socket path.
constexpr std::string_view add_socket_path_to_ssh_connections = R"sql(
ALTER TABLE ssh_connections ADD COLUMN socket_path TEXT DEFAULT '/var/run/docker.sock';
)sql";

// Version 5. Folders form a tree through parent_id: deleting a folder is declared to delete its
// subfolders, while templates inside it get folder_id set to NULL. The timestamps are TEXT columns
// without defaults, so inserts must supply them.
constexpr std::string_view create_templates_tables = R"sql(
CREATE TABLE IF NOT EXISTS template_folders (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    parent_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (parent_id) REFERENCES template_folders(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS templates (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    category TEXT,
    tags TEXT,
    folder_id TEXT,
    pinned INTEGER DEFAULT 0,
    deploy_count INTEGER DEFAULT 0,
    last_used_at TEXT,
    config TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (folder_id) REFERENCES template_folders(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_templates_folder_id ON templates(folder_id);
CREATE INDEX IF NOT EXISTS idx_templates_category ON templates(category);
CREATE INDEX IF NOT EXISTS idx_templates_pinned ON templates(pinned);
CREATE INDEX IF NOT EXISTS idx_template_folders_parent_id ON template_folders(parent_id);
)sql";

// Version 6. The templates layout without folders, with compose_content and services required.
constexpr std::string_view create_stack_templates_table = R"sql(
CREATE TABLE IF NOT EXISTS stack_templates (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    category TEXT,
    tags TEXT,
    pinned INTEGER DEFAULT 0,
    deploy_count INTEGER DEFAULT 0,
    last_used_at TEXT,
    compose_content TEXT NOT NULL,
    services TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_stack_templates_category ON stack_templates(category);
CREATE INDEX IF NOT EXISTS idx_stack_templates_pinned ON stack_templates(pinned);
)sql";

// Version 7. The CHECK on type accepts only the seven listed values. SQLite cannot change a CHECK
// in place, so accepting another type means rebuilding the table, as version 22 does for
// template_sources.
constexpr std::string_view create_registries_tables = R"sql(
CREATE TABLE registries (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('dockerhub', 'quay', 'azure_cr', 'ghcr', 'gitlab_cr', 'aws_ecr', 'custom')),
    url TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE registry_credentials (
    id TEXT PRIMARY KEY,
    registry_id TEXT NOT NULL,
    username TEXT NOT NULL,
    credential TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (registry_id) REFERENCES registries(id) ON DELETE CASCADE
);

CREATE INDEX idx_registries_type ON registries(type);
CREATE INDEX idx_registry_credentials_registry ON registry_credentials(registry_id);
)sql";

// Version 10; the baseline array has no versions 8 and 9. created_at defaults to SQLite's
// datetime('now'), UTC text.
constexpr std::string_view create_upgrade_backups_table = R"sql(
CREATE TABLE upgrade_backups (
    id TEXT PRIMARY KEY NOT NULL,
    new_container_id TEXT NOT NULL,
    backup_container_id TEXT NOT NULL,
    original_name TEXT NOT NULL,
    was_running INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_upgrade_backups_new_container ON upgrade_backups(new_container_id);
)sql";

// Version 11. SQLite requires a NOT NULL column added by ALTER TABLE to carry a non-NULL default,
// and rows already present take that default.
constexpr std::string_view add_host_id_to_upgrade_backups = R"sql(
ALTER TABLE upgrade_backups ADD COLUMN host_id TEXT NOT NULL DEFAULT '';

CREATE INDEX idx_upgrade_backups_host ON upgrade_backups(host_id);
)sql";

// Version 12. Existing connections read 'auto', and the CHECK limits every value to the three
// listed.
constexpr std::string_view add_runtime_preference_to_ssh_connections = R"sql(
ALTER TABLE ssh_connections ADD COLUMN runtime_preference TEXT NOT NULL DEFAULT 'auto'
    CHECK (runtime_preference IN ('auto', 'docker', 'podman'));
)sql";

// Version 13. Creates seven tables. Raw samples are indexed by host, container and newest
// timestamp first. The five-minute table's unique index allows one row per host, container and
// bucket_start, so a plain INSERT for a bucket already present fails. Deleting a task or an alert
// rule is declared to delete its runs or events.
constexpr std::string_view create_homelab_phase1_tables = R"sql(
CREATE TABLE tasks (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    schedule_json TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    config_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE task_runs (
    id TEXT PRIMARY KEY NOT NULL,
    task_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    status TEXT NOT NULL,
    message TEXT,
    FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE CASCADE
);

CREATE INDEX idx_task_runs_task_started_at ON task_runs(task_id, started_at DESC);

CREATE TABLE stats_samples_raw (
    id TEXT PRIMARY KEY NOT NULL,
    host_id TEXT NOT NULL,
    container_id TEXT NOT NULL,
    ts TEXT NOT NULL,
    cpu_percent REAL NOT NULL,
    mem_percent REAL NOT NULL,
    net_rx_bytes INTEGER NOT NULL,
    net_tx_bytes INTEGER NOT NULL,
    blk_read_bytes INTEGER NOT NULL,
    blk_write_bytes INTEGER NOT NULL
);

CREATE INDEX idx_stats_samples_raw_lookup ON stats_samples_raw(host_id, container_id, ts DESC);

CREATE TABLE stats_samples_5m (
    id TEXT PRIMARY KEY NOT NULL,
    host_id TEXT NOT NULL,
    container_id TEXT NOT NULL,
    bucket_start TEXT NOT NULL,
    cpu_percent REAL NOT NULL,
    mem_percent REAL NOT NULL,
    net_rx_bytes INTEGER NOT NULL,
    net_tx_bytes INTEGER NOT NULL,
    blk_read_bytes INTEGER NOT NULL,
    blk_write_bytes INTEGER NOT NULL
);

CREATE UNIQUE INDEX idx_stats_samples_5m_bucket
    ON stats_samples_5m(host_id, container_id, bucket_start);

CREATE TABLE notification_channels (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    shoutrrr_url_redacted TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE alert_rules (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    scope TEXT NOT NULL,
    target_ids_json TEXT NOT NULL,
    params_json TEXT NOT NULL,
    cooldown_seconds INTEGER NOT NULL DEFAULT 0,
    silence_windows_json TEXT NOT NULL DEFAULT '[]',
    severity TEXT NOT NULL,
    channels_json TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE alert_events (
    id TEXT PRIMARY KEY NOT NULL,
    rule_id TEXT NOT NULL,
    host_id TEXT NOT NULL,
    triggered_at TEXT NOT NULL,
    context_json TEXT NOT NULL,
    delivered_channels_json TEXT NOT NULL,
    FOREIGN KEY (rule_id) REFERENCES alert_rules(id) ON DELETE CASCADE
);

CREATE INDEX idx_alert_events_rule_triggered_at ON alert_events(rule_id, triggered_at DESC);
)sql";

// Version 14. Depends on tasks from version 13, into which it inserts a default task with
// interval_seconds 21600, six hours. UNIQUE (host_id, image_ref) allows one watch per image on
// each host, and checks are deleted with their watch. "trigger" is quoted because TRIGGER is an
// SQL keyword. It also seeds one settings row keyed 'default_channels' with an empty JSON list.
constexpr std::string_view image_upgrade_watch = R"sql(
CREATE TABLE image_upgrade_watches (
    id TEXT PRIMARY KEY NOT NULL,
    host_id TEXT NOT NULL,
    image_ref TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    last_status TEXT,
    last_checked_at TEXT,
    last_remote_digest TEXT,
    last_error_message TEXT,
    last_affected_containers_json TEXT,
    last_excluded_by_watchtower_json TEXT,
    last_notified_digest TEXT,
    last_notified_at TEXT,
    retry_after_until TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (host_id, image_ref)
);

CREATE INDEX idx_image_upgrade_watches_host ON image_upgrade_watches(host_id);
CREATE INDEX idx_image_upgrade_watches_enabled ON image_upgrade_watches(enabled);

CREATE TABLE image_upgrade_checks (
    id TEXT PRIMARY KEY NOT NULL,
    watch_id TEXT NOT NULL,
    checked_at TEXT NOT NULL,
    "trigger" TEXT NOT NULL,
    status TEXT NOT NULL,
    remote_digest TEXT,
    error_message TEXT,
    notified INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (watch_id) REFERENCES image_upgrade_watches(id) ON DELETE CASCADE
);

CREATE INDEX idx_image_upgrade_checks_watch ON image_upgrade_checks(watch_id);
CREATE INDEX idx_image_upgrade_checks_checked_at ON image_upgrade_checks(checked_at);

CREATE TABLE image_upgrade_settings (
    key TEXT PRIMARY KEY NOT NULL,
    value_json TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO image_upgrade_settings (key, value_json) VALUES ('default_channels', '[]');

INSERT INTO tasks (id, kind, schedule_json, enabled, config_json) VALUES
    ('image-upgrade-check-default', 'image_upgrade_check',
     '{"kind":"interval_seconds","value":21600}', 1, '{}');
)sql";

// Version 15. Seeds two tasks at 300 and 3600 seconds; their ids are fixed primary keys, so the
// text fails on a file that already holds either row.
constexpr std::string_view seed_stats_scheduler_tasks = R"sql(
INSERT INTO tasks (id, kind, schedule_json, enabled, config_json) VALUES
    ('stats-aggregation-default', 'stats_aggregation',
     '{"kind":"interval_seconds","value":300}', 1, '{}'),
    ('stats-retention-prune-default', 'stats_retention_prune',
     '{"kind":"interval_seconds","value":3600}', 1, '{}');
)sql";

// Version 16. Adds is_builtin, existing rules reading 0, then inserts two presets with is_builtin
// 1 and enabled 0, so neither starts enabled. The first carries params count 3 and windowSeconds
// 300 with a 600-second cooldown.
constexpr std::string_view preset_alert_rules = R"sql(
ALTER TABLE alert_rules ADD COLUMN is_builtin INTEGER NOT NULL DEFAULT 0;

INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, cooldown_seconds,
                         silence_windows_json, severity, channels_json, enabled, is_builtin)
VALUES
    ('preset-restart-loop', 'Restart loop', 'restart_burst', 'all_containers', '[]',
     '{"count":3,"windowSeconds":300}', 600, '[]', 'warning', '["system-default"]', 0, 1),
    ('preset-container-crash', 'Container crash (non-zero exit)', 'container_exit_non_zero',
     'all_containers', '[]', '{}', 300, '[]', 'warning', '["system-default"]', 0, 1);
)sql";

// Version 17. Touches at most the two listed rule ids, and only where cooldown_seconds is 0 or
// negative, setting it to 300. On a file without those rows it updates nothing and still succeeds.
constexpr std::string_view normalize_legacy_notification_cooldown = R"sql(
UPDATE alert_rules
SET cooldown_seconds = 300
WHERE id IN ('legacy-notification:container_exit_non_zero', 'legacy-notification:health_unhealthy')
  AND cooldown_seconds <= 0;
)sql";

// Version 18, the first forward migration. Existing rules read NULL in both time columns and 0 in
// fire_count.
constexpr std::string_view alert_rule_evaluation_state = R"sql(
ALTER TABLE alert_rules ADD COLUMN last_fired_at TEXT;
ALTER TABLE alert_rules ADD COLUMN last_evaluated_at TEXT;
ALTER TABLE alert_rules ADD COLUMN fire_count INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 19. Creates four tables and seeds one source row with id 'official'. Catalogue rows are
// deleted with their source and are unique per source and external id. An installed app keeps its
// row when its source is deleted, with template_source_id set to NULL, and (host_id, project_name)
// is unique. The format CHECK here is the one version 22 removes by rebuilding template_sources.
constexpr std::string_view app_marketplace = R"sql(
CREATE TABLE template_sources (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('official', 'external')),
    url TEXT NOT NULL,
    format TEXT NOT NULL CHECK (format IN ('kestrelyn', 'portainer-v2')),
    enabled INTEGER NOT NULL DEFAULT 1,
    etag TEXT,
    last_modified TEXT,
    last_synced_at TIMESTAMP,
    last_success_at TIMESTAMP,
    sync_error TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE source_templates (
    id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL REFERENCES template_sources(id) ON DELETE CASCADE,
    external_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('container', 'stack')),
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    icon_url TEXT,
    category TEXT,
    tags_json TEXT NOT NULL DEFAULT '[]',
    note_text TEXT,
    config_json TEXT NOT NULL,
    compose_content TEXT,
    variables_json TEXT NOT NULL DEFAULT '[]',
    raw_json TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    compat_warnings_json TEXT,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (source_id, external_id)
);

CREATE INDEX idx_source_templates_source ON source_templates(source_id);
CREATE INDEX idx_source_templates_category ON source_templates(category);

CREATE TABLE installed_apps (
    id TEXT PRIMARY KEY,
    host_id TEXT NOT NULL,
    project_name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'deploying' CHECK (status IN ('deploying', 'active', 'failed')),
    template_source_id TEXT REFERENCES template_sources(id) ON DELETE SET NULL,
    template_external_id TEXT NOT NULL,
    template_name TEXT NOT NULL,
    template_content_hash TEXT NOT NULL,
    rendered_compose_hash TEXT NOT NULL,
    compose_yaml TEXT NOT NULL,
    override_yaml TEXT NOT NULL,
    env_json TEXT NOT NULL,
    config_json TEXT NOT NULL,
    last_error TEXT,
    installed_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (host_id, project_name)
);

CREATE INDEX idx_installed_apps_host ON installed_apps(host_id);
CREATE INDEX idx_installed_apps_status ON installed_apps(status);

CREATE TABLE host_app_settings (
    host_id TEXT PRIMARY KEY,
    apps_data_root TEXT NOT NULL,
    data_root_confirmed_at TIMESTAMP,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO template_sources (id, name, kind, url, format) VALUES
    ('official', 'Kestrelyn Official', 'official',
     'https://catalog.kestrelyn.app/v1/templates.json', 'kestrelyn');
)sql";

// Version 20; existing catalogue rows read NULL.
constexpr std::string_view app_template_website = R"sql(
ALTER TABLE source_templates ADD COLUMN website TEXT;
)sql";

// Version 21. Three nullable columns, NULL on every existing connection until set.
constexpr std::string_view ssh_host_key_pinning = R"sql(
ALTER TABLE ssh_connections ADD COLUMN host_key_fingerprint TEXT;
ALTER TABLE ssh_connections ADD COLUMN host_key_algorithm TEXT;
ALTER TABLE ssh_connections ADD COLUMN host_key_trusted_at TIMESTAMP;
)sql";

// Dropping template_sources with foreign keys on deletes its catalogue rows and unlinks the
// installed applications, so both are saved first and put back after the rename.
constexpr std::string_view drop_template_source_format_check = R"sql(
CREATE TEMP TABLE _bak_source_templates AS SELECT * FROM source_templates;

CREATE TEMP TABLE _bak_links AS
    SELECT id, template_source_id FROM installed_apps WHERE template_source_id IS NOT NULL;

CREATE TABLE template_sources_new (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('official', 'external')),
    url TEXT NOT NULL,
    format TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    etag TEXT,
    last_modified TEXT,
    last_synced_at TIMESTAMP,
    last_success_at TIMESTAMP,
    sync_error TEXT,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO template_sources_new SELECT * FROM template_sources;

DROP TABLE template_sources;

ALTER TABLE template_sources_new RENAME TO template_sources;

INSERT INTO source_templates SELECT * FROM _bak_source_templates;

UPDATE installed_apps
SET template_source_id = (
    SELECT b.template_source_id FROM _bak_links b WHERE b.id = installed_apps.id
)
WHERE id IN (SELECT id FROM _bak_links);

DROP TABLE _bak_source_templates;
DROP TABLE _bak_links;
)sql";

// Version 23. Creates seeded_default_sources empty and deletes the source row seeded by version
// 19. With foreign keys enforced, the declared actions also delete that source's catalogue rows
// and set NULL in installed apps linked to it.
constexpr std::string_view retire_official_source = R"sql(
CREATE TABLE seeded_default_sources (
    id TEXT PRIMARY KEY,
    seeded_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

DELETE FROM template_sources WHERE id = 'official';
)sql";

// Version 24. There is no WHERE clause, so both columns are cleared on every source row;
// updated_at is left unchanged.
constexpr std::string_view invalidate_template_sync_cache = R"sql(
UPDATE template_sources SET etag = NULL, last_modified = NULL;
)sql";

// Version 25. Existing catalogue rows read 0 in the new column.
constexpr std::string_view template_normalizer_version = R"sql(
ALTER TABLE source_templates ADD COLUMN normalizer_version INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 26. Both statements carry IF NOT EXISTS, and the composite primary key keeps one result
// per image per host.
constexpr std::string_view image_scan_results = R"sql(
CREATE TABLE IF NOT EXISTS image_scan_results (
    host_id TEXT NOT NULL,
    image_ref TEXT NOT NULL,
    scanned_at TEXT NOT NULL,
    target TEXT NOT NULL,
    summary_json TEXT NOT NULL,
    vulnerabilities_json TEXT NOT NULL,
    PRIMARY KEY (host_id, image_ref)
);

CREATE INDEX IF NOT EXISTS idx_image_scan_results_scanned_at ON image_scan_results(scanned_at);
)sql";

// Version 27, the last in the forward chain. Existing connections read 'ssh', and the CHECK allows
// only 'ssh' or 'tcp'.
constexpr std::string_view host_connection_type = R"sql(
ALTER TABLE ssh_connections ADD COLUMN connection_type TEXT NOT NULL DEFAULT 'ssh'
    CHECK (connection_type IN ('ssh', 'tcp'));
)sql";

// Versions are matched by number, not position, so array order only sets the order of execution on
// a file that lacks them. A duplicated version would be checked against the row its first entry
// inserted, failing unless both carry identical SQL. Rows recorded for versions missing here, such
// as 8 and 9, are never read.
constexpr std::array baseline{
    Migration{1, "create_ssh_connections_table", create_ssh_connections_table},
    Migration{2, "create_build_records_table", create_build_records_table},
    Migration{3, "build_records_with_host", build_records_with_host},
    Migration{4, "add_socket_path_to_ssh_connections", add_socket_path_to_ssh_connections},
    Migration{5, "create_templates_tables", create_templates_tables},
    Migration{6, "create_stack_templates_table", create_stack_templates_table},
    Migration{7, "create_registries_tables", create_registries_tables},
    Migration{10, "create_upgrade_backups_table", create_upgrade_backups_table},
    Migration{11, "add_host_id_to_upgrade_backups", add_host_id_to_upgrade_backups},
    Migration{12, "add_runtime_preference_to_ssh_connections",
              add_runtime_preference_to_ssh_connections},
    Migration{13, "create_homelab_phase1_tables", create_homelab_phase1_tables},
    Migration{14, "image_upgrade_watch", image_upgrade_watch},
    Migration{15, "seed_stats_scheduler_tasks", seed_stats_scheduler_tasks},
    Migration{16, "preset_alert_rules", preset_alert_rules},
    Migration{17, "normalize_legacy_notification_cooldown", normalize_legacy_notification_cooldown},
};

// A new migration is appended here with the next version number. A file recording a forward
// version absent from this array is not refused; reconcile returns that version as unknown.
constexpr std::array forward{
    Migration{18, "alert_rule_evaluation_state", alert_rule_evaluation_state},
    Migration{19, "app_marketplace", app_marketplace},
    Migration{20, "app_template_website", app_template_website},
    Migration{21, "ssh_host_key_pinning", ssh_host_key_pinning},
    Migration{22, "drop_template_source_format_check", drop_template_source_format_check},
    Migration{23, "retire_official_source", retire_official_source},
    Migration{24, "invalidate_template_sync_cache", invalidate_template_sync_cache},
    Migration{25, "template_normalizer_version", template_normalizer_version},
    Migration{26, "image_scan_results", image_scan_results},
    Migration{27, "host_connection_type", host_connection_type},
};

}  // namespace

// Both spans view the namespace-scope arrays, so they stay valid for the whole program.
std::span<const Migration> baseline_migrations() { return baseline; }

std::span<const Migration> forward_migrations() { return forward; }

}  // namespace kestrelyn::db
