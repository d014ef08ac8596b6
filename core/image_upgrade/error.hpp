#pragma once
// The failure of an upgrade run or of one of its store calls. A single watch's check never fails
// this way: its problems become a result with status "error" (see check.hpp).

#include <string>

namespace kestrelyn::image_upgrade {

enum class ImageUpgradeErrorKind {
  Cancelled,  // "cancelled"
  Database,   // "database: {text}"
  Docker,     // "docker: {text}"
  Notifier,   // "notifier: {text}"
  Other,      // the text itself
};

struct ImageUpgradeError {
  ImageUpgradeErrorKind kind{ImageUpgradeErrorKind::Other};
  std::string text;

  static ImageUpgradeError cancelled() { return {ImageUpgradeErrorKind::Cancelled, {}}; }
  static ImageUpgradeError database(std::string text) { return {ImageUpgradeErrorKind::Database, std::move(text)}; }
  static ImageUpgradeError docker(std::string text) { return {ImageUpgradeErrorKind::Docker, std::move(text)}; }
  static ImageUpgradeError notifier(std::string text) { return {ImageUpgradeErrorKind::Notifier, std::move(text)}; }
  static ImageUpgradeError other(std::string text) { return {ImageUpgradeErrorKind::Other, std::move(text)}; }
  friend bool operator==(const ImageUpgradeError&, const ImageUpgradeError&) = default;
};

std::string describe(const ImageUpgradeError& error);

}  // namespace kestrelyn::image_upgrade
