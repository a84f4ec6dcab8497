#include "platform/desktop/tray_image.h"

#include <system_error>

#include "platform/files.h"

namespace tolvin::platform {

Status write_tray_image(const std::filesystem::path& file, std::string_view png) {
  if (Status made = create_private_directories(file.parent_path()); !made) return made;
  // Through a rename, so that the indicator never reads half an image.
  std::filesystem::path part = file;
  part += ".part";
  if (Status written = write_private_file_synced(part, png); !written) return written;
  Status renamed = rename_file(part, file);
  if (!renamed) remove_tray_image(part);
  return renamed;
}

void remove_tray_image(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tolvin::platform
