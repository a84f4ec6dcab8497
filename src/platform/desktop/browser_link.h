#pragma once

// Links that the page asks to open in a new browsing context (the track
// link) belong in the user's browser, not in the program's window.

#include <string_view>

#include "common/result.h"

namespace tolvin::platform {

// True for an absolute https address with a host; every other scheme
// (javascript:, file:, data:, http:, the page's own) is refused.
bool is_browser_link(std::string_view uri);

// Hands a browser link to the desktop's opener (xdg-open, started without a
// shell). Errors: "not a browser link: {}", or the opener's start error.
Status open_browser_link(std::string_view uri);

}  // namespace tolvin::platform
