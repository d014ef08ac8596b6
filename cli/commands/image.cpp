#include "cli/commands/image.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::image {

// FIXME: the image handlers are not built yet; each reports that through the shared path.

Result list(output::Output&, Host, bool) { return std::unexpected(not_available("image list")); }
Result inspect(output::Output&, std::string, Host, bool) {
  return std::unexpected(not_available("image inspect"));
}
Result remove(output::Output&, std::string, bool, bool, Host, bool, bool) {
  return std::unexpected(not_available("image remove"));
}
Result tag(output::Output&, std::string, std::string, std::optional<std::string>, Host, bool) {
  return std::unexpected(not_available("image tag"));
}
Result history(output::Output&, std::string, Host, bool) {
  return std::unexpected(not_available("image history"));
}
Result search(output::Output&, std::string, Host, bool) {
  return std::unexpected(not_available("image search"));
}
Result prune(output::Output&, std::vector<std::string>, Host, bool, bool) {
  return std::unexpected(not_available("image prune"));
}
Result export_image(output::Output&, std::string, std::string, Host, bool) {
  return std::unexpected(not_available("image export"));
}
Result import_image(output::Output&, std::string, std::optional<bool>, Host, bool) {
  return std::unexpected(not_available("image import"));
}
Result pull(output::Output&, ImagePullCommand, Host) {
  return std::unexpected(not_available("image pull"));
}
Result push(output::Output&, ImagePushCommand, Host) {
  return std::unexpected(not_available("image push"));
}
Result build(output::Output&, ImageBuildCommand, Host) {
  return std::unexpected(not_available("image build"));
}

}  // namespace kestrelyn::cli::commands::image
