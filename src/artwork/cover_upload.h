#pragma once

// Upload of covers held only as data URLs to public file hosts: each image
// once per run, a failed one retried after UPLOAD_RETRY_AFTER, sequences
// spaced UPLOAD_SPACING apart.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artwork/artwork_types.h"

namespace tolvin {

struct AppState;

inline constexpr std::chrono::seconds UPLOAD_SPACING{3};
inline constexpr std::chrono::seconds UPLOAD_RETRY_AFTER{60};
inline constexpr std::string_view MULTIPART_BOUNDARY = "----TolvinPlayerBoundary7d3f9a2b1c";

enum class UploadAnswer { PlainUrl, JsonFiles };

struct FileHost {
  std::string_view url;
  std::vector<std::pair<std::string_view, std::string_view>> text_fields;
  std::string_view file_field;
  UploadAnswer answer;
};

// The hosts in the order they are tried.
const std::vector<FileHost>& file_hosts();

// An "image/..." data URL with Base64 payload, decoded; nothing when it is not
// one or its image is empty or larger than MAX_COVER_BYTES.
std::optional<CoverImage> decode_image_data_url(std::string_view url);

// SipHash-1-3 with keys 0 over the byte count (u64 little-endian) and the bytes.
std::uint64_t cover_hash(std::span<const std::uint8_t> bytes);

struct MultipartBody {
  std::string boundary;
  std::string body;
};

// multipart/form-data with the fixed boundary; names and values unescaped.
MultipartBody build_multipart_body(
    const std::vector<std::pair<std::string_view, std::string_view>>& text_fields,
    std::string_view file_field, std::string_view file_name, std::string_view mime_type,
    std::span<const std::uint8_t> bytes);

// The address a host serves the image under, or nothing. Blocks for the
// spacing and the uploads.
std::optional<std::string> upload_cover(AppState& state, const CoverImage& image);

}  // namespace tolvin
