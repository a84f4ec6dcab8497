#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolvin {

// The persisted settings; field order is the file's key order.
struct Settings {
  std::string theme = "tolvin";
  bool discord_enabled = true;
  std::string discord_client_id;
  bool presence_suspended = false;
  std::uint64_t min_update_interval_ms = 15000;
  std::string language = "en";
  bool diagnostics_enabled = false;
  bool extension_enabled = true;
  std::uint16_t extension_port = 45615;
  std::string extension_token;
  bool upload_covers = false;

  bool operator==(const Settings&) const = default;
};

// Full path of settings.json; nothing when there is no configuration folder.
std::optional<std::filesystem::path> settings_path();

// diagnostics.log next to settings.json; nothing when there is no folder.
std::optional<std::filesystem::path> diagnostics_log_path();

// Never fails: any problem gives the defaults.
Settings load_settings();

// Reads a Settings record by the file's rules (also used for what the window
// sends); the error text names "struct Settings" where a record is expected.
Result<Settings> parse_settings(std::string_view text);

// The exact file text (13 lines, no final line break).
std::string serialize_settings(const Settings& settings);

// Writes settings.json through settings.json.tmp and a rename.
Status save_settings(const Settings& settings);

// 64 lower-case hex characters from the system's random source; stops the
// program when no random source works.
std::string generate_extension_token();

// The record as a JSON object in the file's key order (for the window).
nlohmann::ordered_json settings_to_json(const Settings& settings);

}  // namespace tolvin
