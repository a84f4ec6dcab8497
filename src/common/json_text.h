#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tolvin {

// Compact JSON text, non-ASCII written as itself; a malformed UTF-8 byte
// becomes U+FFFD instead of throwing.
template <typename Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tolvin
