#pragma once

// The program's one link to the local Discord client: framed JSON over its IPC
// endpoint, one exchange at a time.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.h"
#include "platform/clock.h"
#include "platform/discord_endpoint.h"

namespace tolvin {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3 };

inline constexpr std::size_t MAX_PAYLOAD_BYTES = 524288;

class DiscordClient {
 public:
  // `clock` drives the publishing intervals; tests pass a fake.
  explicit DiscordClient(std::string client_id, MonotonicClock& clock = system_monotonic_clock());

  // One exchange: connect when needed, write the frame, read one reply.
  Status send(Opcode opcode, const nlohmann::json& payload);
  Status ping();
  bool is_connected();
  void set_client_id(const std::string& client_id);
  // Writes CLOSE when open, closes the endpoint, forgets the last activity.
  void close();
  // Publishes (or clears, with nothing) the activity, with the rate limits.
  Status set_activity(const std::optional<nlohmann::json>& activity);

 private:
  Status connect_locked();

  MonotonicClock& clock_;
  // Lock order: pipe, client_id, last_sent_at, last_activity.
  std::mutex pipe_lock_;
  std::unique_ptr<DiscordEndpoint> pipe_;
  std::mutex client_id_lock_;
  std::string client_id_;
  std::mutex last_sent_at_lock_;
  std::optional<Instant> last_sent_at_;
  std::mutex last_activity_lock_;
  std::optional<nlohmann::json> last_activity_;
};

// "tp-<unix nanoseconds>-<process id>".
std::string make_nonce();

}  // namespace tolvin
