/*
 * Downloads a cover from an allowed host and returns it as a data URL, marking whether a missing
 * result holds for the rest of the run.
 */
#include "artwork/cover_download.h"

#include "artwork/allow_list.h"
#include "artwork/artwork_types.h"
#include "artwork/base64.h"
#include "platform/http_client.h"
#include "platform/unicode.h"

namespace tolvin {

CoverDownload fetch_cover_data_url(HttpClient& client, std::string_view url) {
  // A refused address counts as lasting, because a retry would be refused again.
  if (!is_allowed_artwork_url(url)) return {};
  auto response = client.get(std::string(url), MAX_COVER_BYTES);
  if (!response) return {std::nullopt, !response.error().transient};
  const HttpResponse& answer = response.value();

  std::string type = "text/plain";
  if (auto content_type = answer.header("Content-Type")) {
    std::string_view value(*content_type);
    // Parameters after ';' are dropped, so "image/png; q=1" becomes "image/png"; without the
    // header the type stays text/plain.
    type = unicode::trim(value.substr(0, value.find(';')));
  }
  if (answer.body.empty()) return {};
  return {"data:" + type + ";base64," + base64_encode(answer.body)};
}

}  // namespace tolvin
