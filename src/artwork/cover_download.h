#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class HttpClient;

// Downloads an image from an allowed host as "data:<type>;base64,<bytes>",
// reading at most MAX_COVER_BYTES of it. Nothing for a refused address, a
// failed request or an empty body; no request for a refused address.
std::optional<std::string> fetch_cover_data_url(HttpClient& client, std::string_view url);

}  // namespace tolvin
