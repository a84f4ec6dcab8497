/*
 * Reads, writes and locates the settings record, kept as settings.json in the user's configuration
 * folder. parse_settings feeds nlohmann's SAX events into SettingsReader. The reader accepts an
 * object keyed by the kFields names or an array in kFields order. It checks each value's kind,
 * rejects duplicate keys, skips unknown keys with their nested values and leaves missing fields at
 * their defaults. serialize_settings writes the fixed text form, save_settings puts it in place
 * through a synced temporary file and a rename, and load_settings falls back to defaults on any
 * problem.
 */
#include "settings/settings.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>

#include "common/log.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/unicode.h"

namespace tolvin {

namespace {

constexpr std::string_view kFolderName = "tolvin-player";
constexpr std::string_view kExpected = "struct Settings";
// kFields, seen_ and the array-length check all depend on this count.
constexpr std::size_t kFieldCount = 11;

enum class FieldKind { Text, Bool, U64, U16 };

struct FieldInfo {
  std::string_view key;
  FieldKind kind;
};

// Declaration order: the file's key order and the array form's element order.
constexpr std::array<FieldInfo, kFieldCount> kFields = {{
    {"theme", FieldKind::Text},
    {"discordEnabled", FieldKind::Bool},
    {"discordClientId", FieldKind::Text},
    {"presenceSuspended", FieldKind::Bool},
    {"minUpdateIntervalMs", FieldKind::U64},
    {"language", FieldKind::Text},
    {"diagnosticsEnabled", FieldKind::Bool},
    {"extensionEnabled", FieldKind::Bool},
    {"extensionPort", FieldKind::U16},
    {"extensionToken", FieldKind::Text},
    {"uploadCovers", FieldKind::Bool},
}};

// Maps a Text-kind index of kFields to its member and gives null for any other index, so callers
// check the kind first, as the scalar callbacks do.
std::string* text_field(Settings& s, std::size_t i) {
  switch (i) {
    case 0: return &s.theme;
    case 2: return &s.discord_client_id;
    case 5: return &s.language;
    case 9: return &s.extension_token;
  }
  return nullptr;
}

bool* bool_field(Settings& s, std::size_t i) {
  switch (i) {
    case 1: return &s.discord_enabled;
    case 3: return &s.presence_suspended;
    case 6: return &s.diagnostics_enabled;
    case 7: return &s.extension_enabled;
    case 10: return &s.upload_covers;
  }
  return nullptr;
}

// The words for the expected type in error texts, as in "expected u16".
std::string_view expected_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "a string";
    case FieldKind::Bool: return "a boolean";
    case FieldKind::U64: return "u64";
    case FieldKind::U16: return "u16";
  }
  return "";
}

using Json = nlohmann::json;

// Reads the record straight from the parser's events, so that a key given
// twice is seen (the tree parser keeps only the last one).
class SettingsReader {
 public:
  // Filled field by field as events arrive; fields the input never mentions keep the Settings
  // defaults.
  Settings settings;
  // The first error message; sax_parse stops as soon as a callback returns false.
  std::string error;

  bool null() { return scalar([] { return std::string("null"); }, [](FieldKind) { return Fit::WrongType; }); }

  bool boolean(bool v) {
    return scalar([&] { return fmt::format("boolean `{}`", v); }, [&](FieldKind kind) {
      if (kind != FieldKind::Bool) return Fit::WrongType;
      *bool_field(settings, field_) = v;
      return Fit::Ok;
    });
  }

  // Every field kind rejects it, e.g. "invalid type: integer `-5`, expected u64 for field
  // `minUpdateIntervalMs`".
  bool number_integer(Json::number_integer_t v) {
    // The parser reports only numbers written with a minus sign here.
    return scalar([&] { return fmt::format("integer `{}`", v); }, [](FieldKind) { return Fit::WrongType; });
  }

  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar([&] { return fmt::format("integer `{}`", v); }, [&](FieldKind kind) {
      if (kind == FieldKind::U64) {
        settings.min_update_interval_ms = v;
        return Fit::Ok;
      }
      if (kind == FieldKind::U16) {
        // Example: 70000 for extensionPort exceeds 65535 and gives "invalid value: integer
        // `70000`, expected u16 for field `extensionPort`".
        if (v > std::numeric_limits<std::uint16_t>::max()) return Fit::OutOfRange;
        settings.extension_port = static_cast<std::uint16_t>(v);
        return Fit::Ok;
      }
      return Fit::WrongType;
    });
  }

  bool number_float(Json::number_float_t, const Json::string_t& raw) {
    // Also the form an integer beyond u64 takes.
    return scalar([&] { return fmt::format("floating point `{}`", raw); },
                  [](FieldKind) { return Fit::WrongType; });
  }

  bool string(Json::string_t& v) {
    return scalar([&] { return fmt::format("string \"{}\"", v); }, [&](FieldKind kind) {
      if (kind != FieldKind::Text) return Fit::WrongType;
      *text_field(settings, field_) = std::move(v);
      return Fit::Ok;
    });
  }

  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  // Objects and arrays are handled alike; the flag only decides the record's top-level form.
  bool start_object(std::size_t) { return open("map", true); }
  bool start_array(std::size_t) { return open("sequence", false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    // Keys inside a skipped nested object are ignored.
    if (skip_depth_ > 0) return true;
    // An unknown key leaves field_ at kSkip, so its value is skipped however deeply it nests.
    field_ = kSkip;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kFields[i].key != k) continue;
      // Example: {"theme":"a","theme":"b"} fails here with duplicate field `theme` instead of
      // keeping the last value.
      if (seen_[i]) return fail(fmt::format("duplicate field `{}`", k));
      seen_[i] = true;
      field_ = i;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A message that a callback already set is kept.
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  static constexpr std::size_t kSkip = static_cast<std::size_t>(-1);
  enum class Top { None, Object, Array, Done };
  enum class Fit { Ok, WrongType, OutOfRange };

  // Valid only while field_ names a field, never while it is kSkip.
  std::string where() const {
    return fmt::format(" for field `{}`", kFields[field_].key);
  }

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  // Chooses the field an array element fills; false past the last one.
  bool next_element() {
    // In object form, key() has already set field_.
    if (top_ != Top::Array) return true;
    // Example: a twelfth element has index 11 and gives "invalid length 12, expected struct
    // Settings with at most 11 elements"; a shorter array keeps the defaults of the fields it does
    // not reach.
    if (array_index_ >= kFieldCount)
      return fail(fmt::format("invalid length {}, expected {} with at most {} elements", array_index_ + 1,
                              kExpected, kFieldCount));
    field_ = array_index_++;
    return true;
  }

  // `what` describes the value for an error text; only called on failure.
  template <typename What, typename Apply>
  bool scalar(What what, Apply apply) {
    // Nothing inside a skipped value is checked.
    if (skip_depth_ > 0) return true;
    // A bare scalar as the whole document, such as `true`, is not a record.
    if (top_ == Top::None) return fail(fmt::format("invalid type: {}, expected {}", what(), kExpected));
    if (!next_element()) return false;
    if (field_ == kSkip) return true;
    FieldKind kind = kFields[field_].kind;
    // apply stores the value only when it fits, so a rejected value never reaches settings.
    switch (apply(kind)) {
      case Fit::Ok: return true;
      case Fit::WrongType:
        return fail(fmt::format("invalid type: {}, expected {}{}", what(), expected_name(kind), where()));
      case Fit::OutOfRange:
        return fail(fmt::format("invalid value: {}, expected {}{}", what(), expected_name(kind), where()));
    }
    return false;
  }

  bool open(std::string_view what, bool object) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    // The first container opened is the record itself.
    if (top_ == Top::None) {
      top_ = object ? Top::Object : Top::Array;
      return true;
    }
    if (!next_element()) return false;
    // No field takes a container, so a nested object or array under a known key is a type error,
    // e.g. "invalid type: map, expected a string for field `theme`".
    if (field_ != kSkip)
      return fail(
          fmt::format("invalid type: {}, expected {}{}", what, expected_name(kFields[field_].kind), where()));
    // Under an unknown key, skip_depth_ counts this container and every one nested in it until
    // they close.
    skip_depth_ = 1;
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // This is the record's own closing bracket; strict parsing rejects anything after it.
    top_ = Top::Done;
    return true;
  }

  Top top_ = Top::None;
  std::size_t field_ = kSkip;
  std::size_t array_index_ = 0;
  std::size_t skip_depth_ = 0;
  std::array<bool, kFieldCount> seen_{};
};

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
  auto dir = platform::user_config_dir();
  if (!dir) return std::nullopt;
  return *dir / kFolderName / "settings.json";
}

std::optional<std::filesystem::path> diagnostics_log_path() {
  auto path = settings_path();
  if (!path) return std::nullopt;
  return path->parent_path() / "diagnostics.log";
}

Result<Settings> parse_settings(std::string_view text) {
  // The parser would skip a byte-order mark on its own.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Result<Settings>::err(fmt::format("expected {}, found a byte-order mark", kExpected));
  // The parser takes a NUL byte for the end of the input; in JSON text it is
  // never valid, not even inside a string.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Result<Settings>::err(fmt::format("invalid character NUL at byte {}", nul));
  // The first problem is reported through a callback returning false or through parse_error, and
  // either way the text ends up in reader.error.
  SettingsReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // An exception from sax_parse becomes an error result instead of propagating.
    return Result<Settings>::err(e.what());
  }
  // The generic text covers a failure for which no callback recorded a message.
  if (!ok) return Result<Settings>::err(reader.error.empty() ? "invalid settings" : reader.error);
  return Result<Settings>::ok(std::move(reader.settings));
}

Settings load_settings() {
  auto path = settings_path();
  if (!path) return Settings{};
  auto text = platform::read_file(*path);
  // A missing or unreadable file and invalid UTF-8 give the defaults without a log line; only a
  // parse failure is logged.
  if (!text || !unicode::is_valid_utf8(*text)) return Settings{};
  auto parsed = parse_settings(*text);
  if (!parsed) {
    TP_LOG_WARN("tolvin_player_lib::settings", "settings invalid, using defaults: {}", parsed.error());
    return Settings{};
  }
  return std::move(parsed).value();
}

std::string serialize_settings(const Settings& s) {
  // The output is "{", one line per field in kFields order, then "}" with no final line break, 13
  // lines in all.
  std::string out = "{\n";
  auto key = [&](std::string_view k) {
    out += "  ";
    append_json_string(out, k);
    out += ": ";
  };
  auto text = [&](std::string_view k, const std::string& v) {
    key(k);
    append_json_string(out, v);
    out += ",\n";
  };
  // Only the last field passes last=true, which drops the comma that JSON forbids before the
  // closing brace.
  auto flag = [&](std::string_view k, bool v, bool last = false) {
    key(k);
    out += v ? "true" : "false";
    out += last ? "\n" : ",\n";
  };
  auto number = [&](std::string_view k, std::uint64_t v) {
    key(k);
    out += fmt::format("{},\n", v);
  };
  text("theme", s.theme);
  flag("discordEnabled", s.discord_enabled);
  text("discordClientId", s.discord_client_id);
  flag("presenceSuspended", s.presence_suspended);
  number("minUpdateIntervalMs", s.min_update_interval_ms);
  text("language", s.language);
  flag("diagnosticsEnabled", s.diagnostics_enabled);
  flag("extensionEnabled", s.extension_enabled);
  // extension_port widens to u64 for formatting.
  number("extensionPort", s.extension_port);
  text("extensionToken", s.extension_token);
  flag("uploadCovers", s.upload_covers, true);
  out += "}";
  return out;
}

Status save_settings(const Settings& settings) {
  auto path = settings_path();
  if (!path) return Status::err("no config directory");
  std::filesystem::path dir = path->parent_path();
  if (Status made = platform::create_private_directories(dir); !made) return made;
  std::string text = serialize_settings(settings);
  std::filesystem::path tmp = *path;
  // settings.json becomes settings.json.tmp in the same folder, so the rename stays within one
  // directory.
  tmp.replace_extension("json.tmp");
  // Synced before the rename, so a crash leaves the old or the new file whole.
  if (Status written = platform::write_private_file_synced(tmp, text); !written) return written;
  if (Status renamed = platform::rename_file(tmp, *path); !renamed) return renamed;
  // Syncing the folder persists the rename itself; its result does not change the returned status.
  platform::sync_directory(dir);
  return Status::ok();
}

std::string generate_extension_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (!platform::fill_os_random(bytes)) platform::fatal("OS random source unavailable");
  std::string token;
  token.reserve(bytes.size() * 2);
  // Each of the 32 bytes becomes two lower-case hex digits, giving 64 characters.
  for (std::uint8_t b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

nlohmann::ordered_json settings_to_json(const Settings& s) {
  // ordered_json keeps insertion order, which here repeats the file's key order.
  nlohmann::ordered_json j;
  j["theme"] = s.theme;
  j["discordEnabled"] = s.discord_enabled;
  j["discordClientId"] = s.discord_client_id;
  j["presenceSuspended"] = s.presence_suspended;
  j["minUpdateIntervalMs"] = s.min_update_interval_ms;
  j["language"] = s.language;
  j["diagnosticsEnabled"] = s.diagnostics_enabled;
  j["extensionEnabled"] = s.extension_enabled;
  j["extensionPort"] = s.extension_port;
  j["extensionToken"] = s.extension_token;
  j["uploadCovers"] = s.upload_covers;
  return j;
}

}  // namespace tolvin
