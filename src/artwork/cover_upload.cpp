/*
 * Uploads cover images held as data URLs to public file hosts and remembers the address each one
 * got. decode_image_data_url turns the URL into a type and bytes, and cover_hash keys the upload
 * cache on those bytes. upload_cover tries the hosts from file_hosts in order, building a
 * multipart body for each and reading the answer in that host's format. Every attempt, success or
 * failure, is stored with its time, so a stored address comes back at once and a failure blocks
 * new tries until UPLOAD_RETRY_AFTER has passed.
 */
#include "artwork/cover_upload.h"

#include <nlohmann/json.hpp>

#include "artwork/siphash.h"
#include "artwork/spacing.h"
#include "common/log.h"
#include "platform/http_client.h"
#include "platform/unicode.h"
#include "state/app_state.h"

namespace tolvin {

namespace {

constexpr std::string_view LOG_TARGET = "tolvin_player_lib::artwork";

// Returns the index of a character in the standard Base64 alphabet, or -1 for any other character,
// padding included.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> plain_url_answer(const std::string& body) {
  std::string url = unicode::trim(body);
  // After trimming, the body must be a single https address; anything else counts as no answer.
  if (url.size() < 8 || !starts_with(url, "https://")) return std::nullopt;
  return url;
}

std::optional<std::string> json_files_answer(const std::string& body) {
  // Parsing without exceptions yields a discarded value on bad JSON, which then fails the object
  // check.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto files = parsed.find("files");
  if (files == parsed.end() || !files->is_array() || files->empty()) return std::nullopt;
  // Only the first file's url is used.
  const auto& first = (*files)[0];
  if (!first.is_object()) return std::nullopt;
  auto url = first.find("url");
  if (url == first.end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace

const std::vector<FileHost>& file_hosts() {
  // Built once on first use. The order matters, because upload_cover stops at the first host that
  // answers with an address.
  static const std::vector<FileHost> hosts = {
      {"https://catbox.moe/user/api.php",
       {{"reqtype", "fileupload"}},
       "fileToUpload",
       UploadAnswer::PlainUrl},
      {"https://uguu.se/upload?output=json", {}, "files[]", UploadAnswer::JsonFiles},
      {"https://litterbox.catbox.moe/resources/internals/api.php",
       {{"reqtype", "fileupload"}, {"time", "72h"}},
       "fileToUpload",
       UploadAnswer::PlainUrl},
  };
  return hosts;
}

std::optional<CoverImage> decode_image_data_url(std::string_view url) {
  if (url.size() < 5 || !starts_with(url, "data:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  std::size_t marker = rest.find(";base64,");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, marker);
  std::string_view payload = rest.substr(marker + 8);
  // The type is the header part before its first ';', so "image/png;charset=x;base64,..." gives
  // "image/png".
  std::string_view type = header.substr(0, header.find(';'));
  if (type.size() < 6 || !starts_with(type, "image/")) return std::nullopt;
  if (payload.empty()) return std::nullopt;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(payload.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : payload) {
    // Decoding stops at the first '=' or line break, and nothing after it is read.
    if (c == '=' || c == '\r' || c == '\n') break;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // Each character adds 6 bits, and a byte is taken out once 8 are held while the rest are kept:
    // "TWE=" gives 18 bits, 2 bytes, and 2 leftover bits that are dropped.
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
    // Stop early once the image is already too large.
    if (bytes.size() > MAX_COVER_BYTES) return std::nullopt;
  }
  // A payload of a single valid character yields no byte, and so nothing.
  if (bytes.empty()) return std::nullopt;
  return CoverImage{std::string(type), std::move(bytes)};
}

std::uint64_t cover_hash(std::span<const std::uint8_t> bytes) {
  SipHasher<1, 3> hasher(0, 0);
  // The length is hashed before the bytes.
  hasher.write_u64_le(bytes.size());
  hasher.write(bytes);
  return hasher.finish();
}

MultipartBody build_multipart_body(
    const std::vector<std::pair<std::string_view, std::string_view>>& text_fields,
    std::string_view file_field, std::string_view file_name, std::string_view mime_type,
    std::span<const std::uint8_t> bytes) {
  MultipartBody out{std::string(MULTIPART_BOUNDARY), {}};
  std::string& body = out.body;
  body.reserve(bytes.size() + 512);
  for (const auto& [name, value] : text_fields) {
    body.append("--").append(MULTIPART_BOUNDARY).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
    body.append(value).append("\r\n");
  }
  body.append("--").append(MULTIPART_BOUNDARY).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"").append(file_field).append("\"; filename=\"");
  body.append(file_name).append("\"\r\n");
  body.append("Content-Type: ").append(mime_type).append("\r\n\r\n");
  body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The closing boundary carries the trailing "--".
  body.append("\r\n--").append(MULTIPART_BOUNDARY).append("--\r\n");
  return out;
}

std::optional<std::string> upload_cover(AppState& state, const CoverImage& image) {
  std::uint64_t key = cover_hash(image.bytes);
  MonotonicClock& clock = state.artwork_clock;
  if (auto entry = state.upload_cache.get(key)) {
    if (entry->uploaded_url) return entry->uploaded_url;
    Instant now = clock.now();
    // A clock reading earlier than the attempt counts as zero elapsed. A failure at t blocks until
    // t + 60 s, so a call at t + 30 s gives nothing.
    auto elapsed = now > entry->attempted_at ? now - entry->attempted_at : Instant::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < UPLOAD_RETRY_AFTER) return std::nullopt;
  }

  // Spacing comes after the cache check, so cached answers never wait.
  wait_for_spacing(state.last_upload, UPLOAD_SPACING, state.artwork_clock);

  // The file name takes the subtype: "image/png" gives "cover.png".
  std::string file_name = "cover." + image.mime_type.substr(image.mime_type.rfind('/') + 1);
  std::vector<HttpHeader> headers = {
      {"Content-Type", "multipart/form-data; boundary=" + std::string(MULTIPART_BOUNDARY)}};
  std::optional<std::string> address;
  for (const FileHost& host : file_hosts()) {
    MultipartBody multipart =
        build_multipart_body(host.text_fields, host.file_field, file_name, image.mime_type, image.bytes);
    auto response = state.web_client->post(std::string(host.url), headers, multipart.body);
    // A failed request, like an answer with no usable address, moves on to the next host.
    if (!response) continue;
    const std::string& body = response.value().body;
    address = host.answer == UploadAnswer::PlainUrl ? plain_url_answer(body) : json_files_answer(body);
    if (address) break;
  }

  if (address) TP_LOG_DEBUG(LOG_TARGET, "cover uploaded: {}", *address);
  // The entry is stored even when every host failed, with the attempt time that drives the retry
  // wait.
  state.upload_cache.insert(key, UploadEntry{address, clock.now()});
  return address;
}

}  // namespace tolvin
