/*
 * Implements the window's commands on AppState: argument readers that build the dispatcher's error
 * texts, session listing and pinning under the media lock, and reading and writing settings with
 * normalisation and a save. It also regenerates the extension token and runs media control.
 * Settings and token changes are written to memory and saved inside one settings call; only after
 * a successful save do they reach the Discord client or the shared extension token.
 */
#include "lib/commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json_text.h"
#include "discord/client/discord_client.h"
#include "platform/unicode.h"

namespace tolvin {

namespace {

// Signed and unsigned integers are both named "integer"; arrays read as "sequence", objects as
// "map".
std::string json_type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The command and key appear twice, e.g. "invalid args `id` for command `pin_session`: command
// pin_session missing required key id".
std::string missing_key(std::string_view key, std::string_view command) {
  return invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
}

std::string wrong_type(std::string_view key, std::string_view command, const nlohmann::json& v,
                       std::string_view expected) {
  return invalid_args(key, command,
                      fmt::format("invalid type: {} `{}`, expected {}", json_type_name(v), compact_json(v),
                                  expected));
}

// An empty id is accepted; otherwise it must be 17 to 20 ASCII digits, so "12345678901234567"
// passes and a 16-digit or signed id fails.
bool valid_client_id(const std::string& id) {
  return id.empty() ||
         (id.size() >= 17 && id.size() <= 20 &&
          std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

Result<std::string> read_string_arg(const nlohmann::json& args, std::string_view key,
                                    std::string_view command) {
  auto it = args.find(key);
  if (it == args.end()) return Result<std::string>::err(missing_key(key, command));
  if (!it->is_string()) return Result<std::string>::err(wrong_type(key, command, *it, "a string"));
  return Result<std::string>::ok(it->get<std::string>());
}

Result<std::optional<std::string>> read_optional_string_arg(const nlohmann::json& args,
                                                            std::string_view key,
                                                            std::string_view command) {
  using R = Result<std::optional<std::string>>;
  auto it = args.find(key);
  // A present null counts as absent rather than as a wrong type.
  if (it == args.end() || it->is_null()) return R::ok(std::nullopt);
  if (!it->is_string()) return R::err(wrong_type(key, command, *it, "a string"));
  return R::ok(it->get<std::string>());
}

Result<Settings> read_settings_arg(const nlohmann::json& args, std::string_view key,
                                   std::string_view command) {
  auto it = args.find(key);
  if (it == args.end()) return Result<Settings>::err(missing_key(key, command));
  // The value is written back to compact JSON text and parsed by parse_settings, whose error text
  // is wrapped with the key and command.
  auto parsed = parse_settings(compact_json(*it));
  if (!parsed) return Result<Settings>::err(invalid_args(key, command, parsed.error()));
  return parsed;
}

nlohmann::ordered_json list_sessions(AppState& state) {
  // Sessions are cloned and sorted inside the media lock; the records are built after it is
  // released.
  std::vector<MediaSession> sessions = state.media.with([](MediaState& media) {
    std::vector<MediaSession> copies;
    copies.reserve(media.sessions.size());
    for (const auto& [id, session] : media.sessions) copies.push_back(clone_session(session));
    // std::string compares as unsigned bytes, a proper prefix first.
    std::sort(copies.begin(), copies.end(),
              [](const MediaSession& a, const MediaSession& b) { return a.session_id < b.session_id; });
    return copies;
  });
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : sessions) list.push_back(session_record_json(s));
  return list;
}

void pin_session(AppState& state, std::optional<std::string> session_id) {
  state.media.with([&](MediaState& media) {
    // A new pin, even nothing, also drops the active session and any pending switch candidate with
    // its start time.
    media.pinned_session_id = std::move(session_id);
    media.active_session_id.reset();
    media.switch_candidate_id.reset();
    media.switch_candidate_since.reset();
  });
}

nlohmann::ordered_json get_settings(AppState& state) {
  Settings copy = state.settings.get();
  return settings_to_json(copy);
}

Status set_settings(AppState& state, const Settings& v) {
  Status saved = state.settings.with([&](Settings& s) -> Status {
    // An unknown theme falls back to "tolvin", and any language other than "ru" becomes "en".
    s.theme = (v.theme == "milk" || v.theme == "silver" || v.theme == "indigo") ? v.theme : "tolvin";
    // The id is trimmed before the check and stored trimmed.
    std::string id = unicode::trim(v.discord_client_id);
    if (!valid_client_id(id)) return Status::err("Discord Application ID must be 17 to 20 digits");
    s.discord_enabled = v.discord_enabled;
    s.discord_client_id = id;
    s.upload_covers = v.upload_covers;
    s.presence_suspended = v.presence_suspended;
    // The interval is clamped to 15000..300000 ms, so 5000 becomes 15000; a port below 1024, such
    // as 80, becomes 1024.
    s.min_update_interval_ms = std::clamp<std::uint64_t>(v.min_update_interval_ms, 15000, 300000);
    s.language = v.language == "ru" ? "ru" : "en";
    s.diagnostics_enabled = v.diagnostics_enabled;
    s.extension_enabled = v.extension_enabled;
    s.extension_port = std::max<std::uint16_t>(v.extension_port, 1024);
    // The save runs inside with(), and its Status is what with() returns.
    return save_settings(s);
  });
  if (!saved) return saved;
  // The stored id is read back after the save and passed to the Discord client on every successful
  // call.
  std::string id = state.settings.with([](Settings& s) { return s.discord_client_id; });
  state.discord->set_client_id(id);
  return Status::ok();
}

void clear_presence(AppState& state) { (void)state.discord->set_activity(std::nullopt); }

Result<std::string> regenerate_extension_token(AppState& state) {
  std::string token = generate_extension_token();
  Status saved = state.settings.with([&](Settings& s) {
    s.extension_token = token;
    return save_settings(s);
  });
  if (!saved) return Result<std::string>::err(saved.error());
  // The shared token changes only after the save succeeds, so a failed save leaves it at the old
  // value.
  state.extension_token->set(token);
  return Result<std::string>::ok(token);
}

Result<bool> media_control(AppState& state, std::string_view action, const std::string& session_id,
                           std::chrono::milliseconds timeout) {
  using R = Result<bool>;
  MediaAction mapped;
  if (action == "playPause") mapped = MediaAction::PlayPause;
  else if (action == "next") mapped = MediaAction::Next;
  else if (action == "previous") mapped = MediaAction::Previous;
  else return R::err("unknown action");

  // An empty id or an extension session is answered false without contacting the media adapter.
  if (session_id.empty() || is_extension_session_id(session_id)) return R::ok(false);

  auto sender = state.adapter_tx.get();
  if (!sender) return R::err("media adapter is not running");
  auto [reply_tx, reply_rx] = oneshot<ControlReply>();
  // A send that returns a value means the adapter's receiver is gone; otherwise the reply comes
  // back through the oneshot sent along.
  if (sender->send(AdapterCommandControl{std::move(reply_tx), session_id, mapped}))
    return R::err("media adapter stopped");
  auto answer = reply_rx.recv_until(std::chrono::steady_clock::now() + timeout);
  // Any status other than Ok, or an Ok without a value, gives "source did not respond".
  if (answer.status != RecvStatus::Ok || !answer.value) return R::err("source did not respond");
  return std::move(*answer.value);
}

}  // namespace tolvin
