/*
 * Returns share/tolvin-player beside the executable's parent directory when it exists, so
 * /usr/bin/player gives /usr/share/tolvin-player. Otherwise, or when the check fails, it returns
 * the build-time directory.
 */
#include <system_error>

#include "platform/desktop/desktop_app.h"

namespace tolvin::platform {

std::filesystem::path resource_dir_for(const std::filesystem::path& exe) {
  auto installed = exe.parent_path().parent_path() / "share" / "tolvin-player";
  std::error_code ec;
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return TOLVIN_BUILD_RESOURCE_DIR;
}

}  // namespace tolvin::platform
