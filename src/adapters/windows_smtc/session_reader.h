#pragma once

// Turns one system media session into a MediaSession record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/media_sessions.h"
#include "state/media_session.h"

namespace tolvin::adapters::windows_smtc {

inline constexpr const char* kLogTarget = "tolvin_player_lib::adapters::windows_smtc";

struct SourcePrefix {
  std::string_view key;
  std::string_view display_name;
};

// Checked in this order, case-sensitively, against the identifier's base.
inline constexpr std::array<SourcePrefix, 8> SOURCE_PREFIXES = {{
    {"Chrome", "Chrome"},
    {"Msedge", "Microsoft Edge"},
    {"Brave", "Brave"},
    {"Firefox", "Firefox"},
    {"Opera", "Opera"},
    {"Spotify", "Spotify"},
    {"Yandex", "Yandex"},
    {"AppleInc.AppleMusic", "Apple Music"},
}};

// The display name of a player from its application identifier alone (the
// empty text for an unreadable or blank identifier). Never fails.
std::string derive_source_name(std::string_view identifier);

// Nothing when the media properties or the playback information cannot be
// read; every other failure only leaves a field out. Logs nothing.
std::optional<MediaSession> read_session(platform::SystemSession& session);

// A duration in 100-ns units as milliseconds; negative counts as 0.
std::uint64_t duration_ticks_to_ms(std::int64_t ticks);
// A point in time in 100-ns units since 1601 as Unix milliseconds; 0 before 1970.
std::uint64_t filetime_ticks_to_unix_ms(std::int64_t ticks);
// The precise system time (100-ns units since 1601) as Unix milliseconds.
std::uint64_t system_time_ticks_to_unix_ms(std::int64_t ticks);

}  // namespace tolvin::adapters::windows_smtc
