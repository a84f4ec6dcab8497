#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class HttpClient;

// What a download gave, and whether that holds for the rest of the run: not
// after a failure that may pass (no answer, a time-out, 5xx, 408, 429).
struct CoverDownload {
  std::optional<std::string> data_url;
  bool lasting = true;
};

// Downloads an image from an allowed host as "data:<type>;base64,<bytes>",
// reading at most MAX_COVER_BYTES of it. No data URL for a refused address, a
// failed request or an empty body; no request for a refused address.
CoverDownload fetch_cover_data_url(HttpClient& client, std::string_view url);

}  // namespace tolvin
