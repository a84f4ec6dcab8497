#pragma once

// Keeps one log record on one line whatever text it carries (titles, hosts,
// Discord's messages): line breaks and other control characters become
// visible escapes.

#include <string>
#include <string_view>

namespace tolvin {

// LF, CR and tab as \n, \r and \t, a backslash as \\, every other C0 or C1
// control, DEL, U+2028 and U+2029 as \u{hex}, and a byte that is not part of
// valid UTF-8 as \xHH. All other text, non-ASCII letters included, is kept.
std::string escape_log_text(std::string_view text);

}  // namespace tolvin
