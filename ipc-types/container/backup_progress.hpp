/*
 * Declares the four frame kinds of a backup or restore stream, wraps them in one std::variant, and
 * gives each record a codec declaration with camelCase wire keys and every field required. The
 * union uses an inner tag, so a frame is a single JSON object whose "type" key names the kind and
 * whose other keys are that record's fields, e.g. {"type":"bytesWritten","bytes":4096}. Defaulted
 * equality compares the alternative index first, then the members.
 */
#pragma once
// Progress of a backup or a restore run, one value per stream frame. Both runs share the union,
// so a reader of either stream accepts every variant.

#include <cstdint>
#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// With current counted from 1, the third of five steps is current 3, total 5, so current/total
// gives 0.6 with no adjustment.
struct BackupProgressStage {
  std::string name{};
  std::uint32_t current{};  // counted from 1
  std::uint32_t total{};
  friend bool operator==(const BackupProgressStage&, const BackupProgressStage&) = default;
};

// Because bytes is a running total, a reader that drops frames still shows the right figure by
// keeping only the latest value; frames must not be summed.
struct BackupProgressBytesWritten {
  std::uint64_t bytes{};  // archive bytes written so far, not since the last frame
  friend bool operator==(const BackupProgressBytesWritten&,
                         const BackupProgressBytesWritten&) = default;
};

struct BackupProgressBackupCompleted {
  std::string path{};
  std::uint64_t size{};
  friend bool operator==(const BackupProgressBackupCompleted&,
                         const BackupProgressBackupCompleted&) = default;
};

struct BackupProgressRestoreCompleted {
  std::string container_id{};  // the new container
  friend bool operator==(const BackupProgressRestoreCompleted&,
                         const BackupProgressRestoreCompleted&) = default;
};

// A default-constructed frame holds the first alternative, a Stage with an empty name and zero
// counts, so a default value encodes as a stage.
struct ContainerBackupProgress {
  std::variant<BackupProgressStage, BackupProgressBytesWritten, BackupProgressBackupCompleted,
               BackupProgressRestoreCompleted>
      value{};
  friend bool operator==(const ContainerBackupProgress&, const ContainerBackupProgress&) = default;
};

template <>
struct RecordDecl<BackupProgressStage> {
  static constexpr std::string_view name = "BackupProgressStage";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &BackupProgressStage::name),
                           required("current", &BackupProgressStage::current),
                           required("total", &BackupProgressStage::total));
  }
};

template <>
struct RecordDecl<BackupProgressBytesWritten> {
  static constexpr std::string_view name = "BackupProgressBytesWritten";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("bytes", &BackupProgressBytesWritten::bytes));
  }
};

template <>
struct RecordDecl<BackupProgressBackupCompleted> {
  static constexpr std::string_view name = "BackupProgressBackupCompleted";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("path", &BackupProgressBackupCompleted::path),
                           required("size", &BackupProgressBackupCompleted::size));
  }
};

template <>
struct RecordDecl<BackupProgressRestoreCompleted> {
  static constexpr std::string_view name = "BackupProgressRestoreCompleted";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        required("containerId", &BackupProgressRestoreCompleted::container_id));
  }
};

template <>
struct UnionDecl<ContainerBackupProgress> {
  static constexpr std::string_view name = "ContainerBackupProgress";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // VariantName carries no type, so these entries pair with the std::variant alternatives by
  // position; reordering one list without the other would tag a record with another kind's name.
  static constexpr std::array variants = {
      VariantName{"stage", "Stage"},
      VariantName{"bytesWritten", "BytesWritten"},
      VariantName{"backupCompleted", "BackupCompleted"},
      VariantName{"restoreCompleted", "RestoreCompleted"},
  };
};

}  // namespace kestrelyn::ipc
