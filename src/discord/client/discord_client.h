#pragma once

// The program's one link to the local Discord client: framed JSON over its IPC
// endpoint, one exchange at a time.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/discord_endpoint.h"

namespace tolvin {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3 };

// Largest payload written or accepted, in bytes; one more is refused.
inline constexpr std::size_t MAX_PAYLOAD_BYTES = 524288;

inline constexpr std::chrono::seconds MIN_PUBLISH_INTERVAL{15};
inline constexpr std::chrono::seconds REPUBLISH_UNCHANGED_AFTER{120};
inline constexpr std::uint64_t START_TOLERANCE_MS = 3000;

// Longest one exchange may take, connecting and the handshake included. A
// local Discord answers in milliseconds; one that takes longer is treated as
// gone, so nobody waiting for the pipe waits longer than this. Each candidate
// endpoint that accepts a connection gets an equal share of what is left for
// its handshake, so a listener that never answers (a hung client at an
// earlier path) costs its share, and the last or only one has all the rest.
inline constexpr std::chrono::seconds EXCHANGE_TIME_LIMIT{2};

// One frame as read: the opcode is whatever the peer sent.
struct DiscordFrame {
  std::uint32_t opcode = 0;
  std::string payload;
};

// Writes header and payload with a single buffer (some servers reject a frame
// split over two writes). Fails with "payload too large" writing nothing, or
// with the system's error text.
Status write_frame(DiscordEndpoint& pipe, Opcode opcode, const nlohmann::json& payload);

// Reads exactly one frame; fails with "read header: ...", "discord frame too
// large" (nothing more read) or "read body: ...".
Result<DiscordFrame> read_frame(DiscordEndpoint& pipe);

// True when `next` is close enough to `published` that re-sending is pointless:
// the start time within START_TOLERANCE_MS, the texts, images and buttons equal
// (a missing member counts as null).
bool activity_unchanged(const nlohmann::json& next, const nlohmann::json& published);

class DiscordClient {
 public:
  // `clock` drives the publishing intervals; tests pass a fake.
  explicit DiscordClient(std::string client_id, MonotonicClock& clock = system_monotonic_clock());

  // One exchange: connect when needed, write the frame, read one reply, all
  // within EXCHANGE_TIME_LIMIT. A failed or timed-out write or read closes the
  // pipe. A reply whose "evt" is "ERROR" fails with Discord's code and message
  // and keeps the pipe; any other reply counts as success.
  Status send(Opcode opcode, const nlohmann::json& payload);
  Status ping();
  // Whether the pipe is open; never waits for an exchange in progress, which
  // shows the state from before it.
  bool is_connected() const { return connected_.load(); }
  // A new id closes the pipe (no CLOSE frame) and forgets the last publish.
  // Never waits for the pipe: an exchange in progress is aborted and fails at
  // once, and the next one connects with the new id.
  void set_client_id(const std::string& client_id);
  // Writes CLOSE when open, closes the endpoint, forgets the last activity.
  // Never fails; a failed CLOSE is only logged.
  void close();
  // Publishes (or clears, with nothing) the activity, with the rate limits.
  // Success also when nothing needed sending; errors are those of send. An
  // activity that Discord refuses is not stored, but its message counts
  // towards the interval.
  Status set_activity(const std::optional<nlohmann::json>& activity);

 private:
  // How one exchange ended.
  enum class Delivery { Answered, Refused, Failed };
  struct Exchange {
    Delivery delivery;
    std::string error;  // empty when answered
  };
  Exchange exchange(Opcode opcode, const nlohmann::json& payload);

  // Tries the endpoints in the order of their index until one completes the
  // handshake; on success forgets the last publish, since a new connection
  // shows nothing yet. pipe_lock_ is held.
  Status connect_locked(Instant deadline);
  // Closes the pipe; pipe_lock_ is held.
  void drop_pipe_locked();
  // Closes the pipe when a new id has withdrawn it; pipe_lock_ is held.
  void drop_withdrawn_pipe_locked();
  // Makes `endpoint` the one that a new id aborts, and returns the id for its
  // handshake: read together, so a new id either comes first and is the one
  // sent, or aborts the handshake.
  std::string claim_endpoint(std::shared_ptr<DiscordEndpoint> endpoint);
  // Stops offering `endpoint` to a new id; false when one has withdrawn it.
  bool release_endpoint(const DiscordEndpoint* endpoint);
  // Forgets the last publish (time and activity), one lock after the other.
  void forget_last_publish();

  MonotonicClock& clock_;
  // Lock order: pipe, client_id, last_sent_at, last_activity; no code takes
  // them in another order. An exchange holds pipe throughout and takes
  // client_id briefly inside it; set_client_id takes client_id, never pipe,
  // and inside it last_sent_at and then last_activity; set_activity never
  // holds two at once.
  std::mutex pipe_lock_;
  std::shared_ptr<DiscordEndpoint> pipe_;
  // pipe_ is open and not withdrawn by a new id; readable without a lock.
  std::atomic<bool> connected_{false};
  std::mutex client_id_lock_;
  std::string client_id_;
  // Counts the ids set since construction, so that a publish can tell that a
  // new id came while it was under way.
  std::atomic<std::uint64_t> id_generation_{0};
  // The endpoint in use or in its handshake, for a new id to abort; guarded
  // by client_id_lock_. A pipe_ that no longer matches it was withdrawn.
  std::shared_ptr<DiscordEndpoint> live_endpoint_;
  std::mutex last_sent_at_lock_;
  std::optional<Instant> last_sent_at_;
  std::mutex last_activity_lock_;
  std::optional<nlohmann::json> last_activity_;
};

// "tp-<unix nanoseconds>-<process id>".
std::string make_nonce();

}  // namespace tolvin
