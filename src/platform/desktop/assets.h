#pragma once

// The window's page, embedded at build time as brotli streams.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::platform {

// The file's bytes, decompressed anew on every call; nothing when the path is
// not in the set or its stream does not decompress.
std::optional<std::string> get_asset(std::string_view path);

// Every path of the set, each beginning with "/".
std::vector<std::string_view> asset_paths();

// CSP sources ("'sha256-...'") of the set's script files.
std::vector<std::string_view> script_hashes();

// CSP sources of the inline scripts of one HTML document of the set.
std::vector<std::string_view> inline_script_hashes(std::string_view document);

// A build input embedded as it is (configuration file, icon); nothing when
// the build did not embed that name.
std::optional<std::string_view> embedded_blob(std::string_view name);

// Decompresses one brotli stream in 4096-byte steps; nothing when it is not
// a complete, valid stream.
std::optional<std::string> brotli_decompress(std::string_view stream);

}  // namespace tolvin::platform
