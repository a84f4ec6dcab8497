#pragma once

#include <memory>
#include <string_view>

#include "platform/media_sessions.h"

namespace tolvin::platform {

// The cover behind a file:// address with an empty or "localhost" host;
// null for any other address. Opening it fails unless the file is a regular
// file that starts with a PNG, JPEG, GIF or WebP signature.
std::unique_ptr<Thumbnail> file_thumbnail(std::string_view url);

}  // namespace tolvin::platform
