#pragma once

// The window's commands, each on the AppState it works on, so they run the
// same inside the dispatcher and in tests without a window.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/settings.h"
#include "state/app_state.h"

namespace tolvin {

// Argument readers; their errors are the dispatcher's own texts and name the
// key and the command.
Result<std::string> read_string_arg(const nlohmann::json& args, std::string_view key,
                                    std::string_view command);
// Absent and null both give nothing.
Result<std::optional<std::string>> read_optional_string_arg(const nlohmann::json& args,
                                                            std::string_view key,
                                                            std::string_view command);
Result<Settings> read_settings_arg(const nlohmann::json& args, std::string_view key,
                                   std::string_view command);

// Every stored session, sorted by id in byte order, written as records.
nlohmann::ordered_json list_sessions(AppState& state);

// Sets the pin and clears the active session and the switch candidate.
void pin_session(AppState& state, std::optional<std::string> session_id);

// The eleven keys in declaration order.
nlohmann::ordered_json get_settings(AppState& state);

// Normalises and stores `received`, saves, and re-targets the Discord client
// when the application id changed. Errors: the id rule, or the save's text.
Status set_settings(AppState& state, const Settings& received);

// Clears the activity; a failure is ignored. May wait for Discord for as long
// as an exchange takes, so the dispatcher runs it on a worker.
void clear_presence(AppState& state);

// The new token; the save's text when it could not be written (the shared
// token then keeps the old value).
Result<std::string> regenerate_extension_token(AppState& state);

inline constexpr std::chrono::milliseconds kMediaControlTimeout{5000};

// Blocks until the media adapter answers or `timeout` passes.
Result<bool> media_control(AppState& state, std::string_view action, const std::string& session_id,
                           std::chrono::milliseconds timeout = kMediaControlTimeout);

}  // namespace tolvin
