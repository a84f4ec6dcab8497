#include "artwork/catalogue_lookup.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "artwork/title_match.h"
#include "artwork/spacing.h"
#include "common/log.h"
#include "platform/unicode.h"
#include "state/app_state.h"

#ifndef TOLVIN_SOUNDCLOUD_CLIENT_ID
#define TOLVIN_SOUNDCLOUD_CLIENT_ID ""
#endif

namespace tolvin {

namespace {

constexpr std::string_view LOG_TARGET = "tolvin_player_lib::artwork";

using nlohmann::json;

// Null for a missing key or a value that is not an object.
const json* field(const json* value, const char* key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::optional<std::string> string_field(const json* value, const char* key) {
  const json* f = field(value, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

// What one service said: a hit or nothing, and whether that can be relied
// on for the rest of the run (false when the service could not be asked).
struct ServiceAnswer {
  std::optional<CoverHit> hit;
  bool definitive = true;
};

// The answer as JSON, or why there is none: a passing failure, or a final
// one (a refusing status, a body that is not JSON).
struct JsonAnswer {
  std::optional<json> value;
  bool definitive = true;
};

JsonAnswer fetch_json(HttpClient& client, const std::string& url) {
  auto response = client.get(url);
  if (!response) return {std::nullopt, !response.error().transient};
  json parsed = json::parse(response.value().body, nullptr, false);
  if (parsed.is_discarded()) return {};
  return {std::move(parsed)};
}

// The first element of the list whose title (under title_key) matches.
const json* first_match(const json& answer, const char* list_key, const char* title_key,
                        std::string_view title) {
  const json* list = field(&answer, list_key);
  if (!list || !list->is_array()) return nullptr;
  for (const json& element : *list) {
    auto candidate = string_field(&element, title_key);
    if (candidate && titles_match(*candidate, title)) return &element;
  }
  return nullptr;
}

ServiceAnswer search_itunes(HttpClient& client, const std::string& q, std::string_view title) {
  auto answer = fetch_json(client, fmt::format("{}?term={}&entity=song&limit=5", ITUNES_SEARCH_URL, q));
  if (!answer.value) return {std::nullopt, answer.definitive};
  const json* hit = first_match(*answer.value, "results", "trackName", title);
  if (!hit) return {};
  auto artwork = string_field(hit, "artworkUrl100");
  if (!artwork) return {};
  return {CoverHit{replace_all(*artwork, "100x100", "600x600"), string_field(hit, "trackViewUrl")}};
}

ServiceAnswer search_deezer(HttpClient& client, const std::string& q, std::string_view title) {
  auto answer = fetch_json(client, fmt::format("{}?q={}&limit=5", DEEZER_SEARCH_URL, q));
  if (!answer.value) return {std::nullopt, answer.definitive};
  const json* hit = first_match(*answer.value, "data", "title", title);
  if (!hit) return {};
  auto cover = string_field(field(hit, "album"), "cover_xl");
  if (!cover) return {};
  return {CoverHit{*cover, string_field(hit, "link")}};
}

ServiceAnswer search_soundcloud(HttpClient& client, std::string_view artist, std::string_view title,
                                std::string_view client_id) {
  // SoundCloud gets the raw text: its search copes with decorations itself.
  std::string text = artist.empty() ? std::string(title) : fmt::format("{} {}", artist, title);
  auto answer = fetch_json(client, fmt::format("{}?q={}&limit=5&client_id={}", SOUNDCLOUD_SEARCH_URL,
                                               percent_encode(text), client_id));
  if (!answer.value) return {std::nullopt, answer.definitive};
  const json* hit = first_match(*answer.value, "collection", "title", title);
  if (!hit) return {};
  auto image = string_field(hit, "artwork_url");
  if (!image) image = string_field(field(hit, "user"), "avatar_url");
  if (!image) return {};
  std::string url = replace_all(replace_all(*image, "-large.", "-t500x500."), "-small.", "-t500x500.");
  return {CoverHit{std::move(url), string_field(hit, "permalink_url")}};
}

}  // namespace

std::string_view soundcloud_client_id() { return TOLVIN_SOUNDCLOUD_CLIENT_ID; }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t found = from.empty() ? std::string_view::npos : text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<CoverHit> lookup_cover(AppState& state, std::string_view artist, std::string_view title) {
  return lookup_cover(state, artist, title, soundcloud_client_id());
}

std::optional<CoverHit> lookup_cover(AppState& state, std::string_view artist, std::string_view title,
                                     std::string_view soundcloud_id) {
  // The same track comes with every update of its session: the query and its
  // cache key are kept for the last one asked on this thread.
  struct Query {
    std::string artist, title, query, key;
  };
  thread_local std::optional<Query> last;
  if (!last || last->artist != artist || last->title != title) {
    std::string query = build_search_query(artist, title);
    std::string key = unicode::to_lower(query);
    last = Query{std::string(artist), std::string(title), std::move(query), std::move(key)};
  }
  const std::string query = last->query;
  std::string key = last->key;
  if (auto cached = state.lookup_cache.get(key)) return *cached;
  if (!state.lookup_retry.may_try(key, state.artwork_clock.now())) return std::nullopt;

  wait_for_spacing(state.last_lookup, LOOKUP_SPACING, state.artwork_clock);

  HttpClient& client = *state.web_client;
  std::string q = percent_encode(query);
  // A miss is remembered only when every service asked really answered: a
  // search lost to an outage is asked again at a need after the retry time.
  bool definitive = true;
  std::optional<CoverHit> hit;
  auto ask = [&](ServiceAnswer answer) {
    hit = std::move(answer.hit);
    definitive = definitive && answer.definitive;
  };
  ask(search_itunes(client, q, title));
  if (!hit) ask(search_deezer(client, q, title));
  if (!hit && !soundcloud_id.empty()) ask(search_soundcloud(client, artist, title, soundcloud_id));

  if (hit) {
    TP_LOG_DEBUG(LOG_TARGET, "cover lookup: found for {} / {}", artist, title);
  } else {
    TP_LOG_DEBUG(LOG_TARGET, "cover lookup: not found for {} / {}", artist, title);
  }
  if (hit || definitive)
    state.lookup_cache.insert(std::move(key), hit);
  else
    state.lookup_retry.failed(std::move(key), state.artwork_clock.now());
  return hit;
}

}  // namespace tolvin
