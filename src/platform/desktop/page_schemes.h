#pragma once

// The page's URL schemes: tolvin:// serves the embedded page set, asset://
// the files inside the asset scope. Every answer carries the window's
// content security policy.

#include <webkit2/webkit2.h>

#include "platform/desktop/app_context.h"

namespace tolvin::platform {

// Registers both schemes with `web_context` (the page's one as secure, both
// as CORS-enabled); `context` must outlive it.
void register_page_schemes(WebKitWebContext* web_context, const AppContext& context);

}  // namespace tolvin::platform
