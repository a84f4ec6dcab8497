#pragma once

// The tray indicator takes its image from a file, so the image is written
// out: one file under a stable name, so that starts never pile files up.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tolvin::platform {

// Writes `png` as `file` through a temporary file and a rename, creating its
// folder private to the user; the error is the system's reason.
Status write_tray_image(const std::filesystem::path& file, std::string_view png);

// Removes the file; best effort, for the end of the process.
void remove_tray_image(const std::filesystem::path& file);

}  // namespace tolvin::platform
