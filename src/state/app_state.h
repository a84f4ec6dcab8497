#pragma once

// The one shared state of the program. Every part has its own lock; no code
// holds two of them at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bounded_cache.h"
#include "common/retry_gate.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "settings/settings.h"
#include "state/artwork_records.h"
#include "state/channel.h"
#include "state/media_session.h"

namespace tolvin {

// Held here only by a shared pointer; code that talks to Discord includes
// discord/client/discord_client.h itself.
class DiscordClient;

struct MediaState {
  std::unordered_map<std::string, MediaSession> sessions;
  std::unordered_map<std::string, std::uint64_t> pending_removals;
  std::optional<std::string> pinned_session_id;
  std::optional<std::string> active_session_id;
  std::optional<std::string> switch_candidate_id;
  std::optional<std::uint64_t> switch_candidate_since;
};

struct SessionDecision {
  std::optional<MediaSession> active;
  std::vector<std::string> known_session_ids;
};

// {"active": session value or null, "known_session_ids": [...]}.
nlohmann::json session_decision_json(const SessionDecision& decision);

// What the window learns: "decision", "discord", "platformLimited",
// "suspended" (a JSON value, so the keys come in byte order).
using MediaSnapshot = nlohmann::json;

MediaSnapshot build_media_snapshot(const std::optional<SessionDecision>& decision,
                                   bool discord_connected, bool suspended);

// A value behind its own lock.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <typename F>
  auto with(F&& f) {
    std::lock_guard g(lock_);
    return f(value_);
  }
  T get() {
    std::lock_guard g(lock_);
    return value_;
  }
  void set(T value) {
    std::lock_guard g(lock_);
    value_ = std::move(value);
  }

 private:
  std::mutex lock_;
  T value_{};
};

struct AppState {
  // How a lookup of the state reports it missing.
  static constexpr std::string_view managed_name = "tolvin_player_lib::state::AppState";

  // Without a client a default one is built; `clock` times the artwork
  // service's spacing and retries (tests pass a fake).
  AppState(Settings loaded, std::shared_ptr<DiscordClient> discord_client,
           std::shared_ptr<HttpClient> http_client = nullptr, MonotonicClock& clock = system_monotonic_clock())
      : discord(std::move(discord_client)),
        extension_token(std::make_shared<Locked<std::string>>(loaded.extension_token)),
        suspended(loaded.presence_suspended),
        settings(std::move(loaded)),
        artwork_clock(clock),
        web_client(http_client ? std::move(http_client) : std::make_shared<HttpClient>()),
        last_lookup(clock.now()),
        last_upload(clock.now()) {}

  std::shared_ptr<DiscordClient> discord;
  std::shared_ptr<Locked<std::string>> extension_token;
  Locked<MediaState> media;
  Locked<std::optional<SessionDecision>> decision;
  std::atomic<bool> suspended;
  Locked<Settings> settings;
  Locked<std::optional<Sender<AdapterCommand>>> adapter_tx;

  // Artwork service parts. The client is safe to share between threads.
  MonotonicClock& artwork_clock;
  std::shared_ptr<HttpClient> web_client;
  BoundedCache<std::string, std::optional<CoverHit>> lookup_cache{ARTWORK_CACHE_LIMIT};
  BoundedCache<std::string, std::optional<std::string>> local_artwork_cache{ARTWORK_CACHE_LIMIT,
                                                                            DATA_URL_CACHE_BYTES};
  BoundedCache<std::uint64_t, UploadEntry> upload_cache{ARTWORK_CACHE_LIMIT};
  // Searches and downloads that failed for a passing reason, by key.
  RetryGate lookup_retry{ARTWORK_RETRY_AFTER};
  RetryGate download_retry{ARTWORK_RETRY_AFTER};
  Locked<Instant> last_lookup;
  Locked<Instant> last_upload;
};

// Takes the decision lock only; never waits for an exchange with Discord.
MediaSnapshot media_snapshot(AppState& state);

}  // namespace tolvin
