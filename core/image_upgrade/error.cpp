/*
 * Renders an image-upgrade error as text, putting the kind in front of the text. Other is given as
 * the bare text, and Cancelled drops the text entirely.
 */
#include "core/image_upgrade/error.hpp"

namespace kestrelyn::image_upgrade {

std::string describe(const ImageUpgradeError& error) {
  switch (error.kind) {
    case ImageUpgradeErrorKind::Cancelled: return "cancelled";
    case ImageUpgradeErrorKind::Database: return "database: " + error.text;
    case ImageUpgradeErrorKind::Docker: return "docker: " + error.text;
    case ImageUpgradeErrorKind::Notifier: return "notifier: " + error.text;
    case ImageUpgradeErrorKind::Other: return error.text;
  }
  return error.text;
}

}  // namespace kestrelyn::image_upgrade
