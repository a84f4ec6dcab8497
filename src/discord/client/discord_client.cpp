#include "discord/client/discord_client.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "common/json_text.h"
#include "common/log.h"
#include "platform/process.h"

namespace tolvin {

namespace {

constexpr const char* LOG_TARGET = "tolvin_player_lib::discord::client";
constexpr int ENDPOINT_COUNT = 10;

void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Status write_all(DiscordEndpoint& pipe, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = pipe.write_some(bytes);
    if (!n) return Status::err(n.error());
    if (n.value() == 0) return Status::err("failed to write whole buffer");
    bytes = bytes.subspan(n.value());
  }
  return Status::ok();
}

Status read_exact(DiscordEndpoint& pipe, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = pipe.read_some(bytes);
    if (!n) return Status::err(n.error());
    if (n.value() == 0) return Status::err("failed to fill whole buffer");
    bytes = bytes.subspan(n.value());
  }
  return Status::ok();
}

Status handshake(DiscordEndpoint& pipe, const std::string& id) {
  nlohmann::json hello = {{"client_id", id}, {"v", 1}};
  if (auto st = write_frame(pipe, Opcode::Handshake, hello); !st)
    return Status::err(fmt::format("handshake write failed: {}", st.error()));
  auto reply = read_frame(pipe);
  if (!reply) return Status::err(reply.error());
  if (reply.value().opcode != static_cast<std::uint32_t>(Opcode::Frame))
    return Status::err(fmt::format("unexpected handshake opcode {}", reply.value().opcode));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(reply.value().payload);
  } catch (const nlohmann::json::exception& e) {
    return Status::err(fmt::format("handshake payload invalid: {}", e.what()));
  }
  auto evt = parsed.is_object() ? parsed.find("evt") : parsed.end();
  if (!parsed.is_object() || evt == parsed.end() || !evt->is_string() || *evt != "READY")
    return Status::err("discord handshake did not return READY");
  return Status::ok();
}

// Discord's own refusal in a reply, as "discord error <code>: <message>";
// nothing for any other reply, JSON or not.
std::optional<std::string> refusal(const std::string& payload) {
  auto reply = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return std::nullopt;
  auto evt = reply.find("evt");
  if (evt == reply.end() || *evt != "ERROR") return std::nullopt;
  std::string code = "unknown";
  std::string message;
  if (auto data = reply.find("data"); data != reply.end() && data->is_object()) {
    if (auto c = data->find("code"); c != data->end() && c->is_number()) code = compact_json(*c);
    if (auto m = data->find("message"); m != data->end() && m->is_string()) message = m->get<std::string>();
  }
  return fmt::format("discord error {}: {}", code, message);
}

}  // namespace

Status write_frame(DiscordEndpoint& pipe, Opcode opcode, const nlohmann::json& payload) {
  std::string text = compact_json(payload);
  if (text.size() > MAX_PAYLOAD_BYTES) return Status::err("payload too large");
  std::vector<std::uint8_t> buffer;
  buffer.reserve(8 + text.size());
  put_u32_le(buffer, static_cast<std::uint32_t>(opcode));
  put_u32_le(buffer, static_cast<std::uint32_t>(text.size()));
  buffer.insert(buffer.end(), text.begin(), text.end());
  return write_all(pipe, buffer);
}

Result<DiscordFrame> read_frame(DiscordEndpoint& pipe) {
  std::array<std::uint8_t, 8> header{};
  if (auto st = read_exact(pipe, header); !st)
    return Result<DiscordFrame>::err(fmt::format("read header: {}", st.error()));
  DiscordFrame frame;
  frame.opcode = get_u32_le(header.data());
  std::uint32_t length = get_u32_le(header.data() + 4);
  if (length > MAX_PAYLOAD_BYTES) return Result<DiscordFrame>::err("discord frame too large");
  std::vector<std::uint8_t> body(length);
  if (auto st = read_exact(pipe, body); !st)
    return Result<DiscordFrame>::err(fmt::format("read body: {}", st.error()));
  frame.payload.assign(body.begin(), body.end());
  return Result<DiscordFrame>::ok(std::move(frame));
}

DiscordClient::DiscordClient(std::string client_id, MonotonicClock& clock)
    : clock_(clock), client_id_(std::move(client_id)) {}

Status DiscordClient::connect_locked(Instant deadline) {
  const Status not_configured = Status::err("discord application id is not configured");
  {
    std::lock_guard g(client_id_lock_);
    if (client_id_.empty()) return not_configured;
  }

  // A stale, foreign or hung server at an earlier path must not hide the real
  // Discord behind it, so a failed handshake moves on to the next candidate.
  // A local connect answers at once, so every candidate that accepts is known
  // before the first handshake, and each one's share of the time is too. The
  // first failure is the one reported when no candidate succeeds.
  std::vector<std::shared_ptr<DiscordEndpoint>> candidates;
  for (int index = 0; index < ENDPOINT_COUNT; ++index)
    for (const auto& path : discord_endpoint_paths(index))
      if (auto endpoint = connect_discord_endpoint(path)) candidates.push_back(std::move(endpoint));

  std::optional<std::string> first_failure;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::shared_ptr<DiscordEndpoint> pipe = std::move(candidates[i]);
    std::string id = claim_endpoint(pipe);
    if (id.empty()) {
      release_endpoint(pipe.get());
      return not_configured;
    }
    Instant now = monotonic_now();
    auto left = deadline > now ? deadline - now : Instant::duration::zero();
    pipe->set_deadline(now + left / static_cast<Instant::duration::rep>(candidates.size() - i));
    if (auto st = handshake(*pipe, id); !st) {
      // Aborted by a new id: no fault of this candidate's, and the search
      // under the old id is over.
      if (!release_endpoint(pipe.get())) return st;
      if (!first_failure) first_failure = st.error();
      if (monotonic_now() >= deadline) return Status::err(*first_failure);
      continue;
    }
    pipe->set_deadline(deadline);
    pipe_ = std::move(pipe);
    {
      // A new id that came during the handshake has aborted the endpoint:
      // it is not counted as connected, and the write that follows fails.
      std::lock_guard g(client_id_lock_);
      connected_ = live_endpoint_ == pipe_;
    }
    forget_last_publish();
    return Status::ok();
  }
  if (first_failure) return Status::err(*first_failure);
  return Status::err(fmt::format("discord not reachable: {}", "no local discord-ipc endpoint"));
}

void DiscordClient::forget_last_publish() {
  {
    std::lock_guard g(last_sent_at_lock_);
    last_sent_at_.reset();
  }
  std::lock_guard g(last_activity_lock_);
  last_activity_.reset();
}

std::string DiscordClient::claim_endpoint(std::shared_ptr<DiscordEndpoint> endpoint) {
  std::lock_guard g(client_id_lock_);
  live_endpoint_ = std::move(endpoint);
  return client_id_;
}

bool DiscordClient::release_endpoint(const DiscordEndpoint* endpoint) {
  std::lock_guard g(client_id_lock_);
  if (live_endpoint_.get() != endpoint) return false;
  live_endpoint_.reset();
  return true;
}

void DiscordClient::drop_pipe_locked() {
  if (pipe_) release_endpoint(pipe_.get());
  pipe_.reset();
  connected_ = false;
}

void DiscordClient::drop_withdrawn_pipe_locked() {
  if (!pipe_) return;
  bool withdrawn;
  {
    std::lock_guard g(client_id_lock_);
    withdrawn = live_endpoint_ != pipe_;
  }
  if (withdrawn) drop_pipe_locked();
}

DiscordClient::Exchange DiscordClient::exchange(Opcode opcode, const nlohmann::json& payload) {
  std::lock_guard g(pipe_lock_);
  Instant deadline = monotonic_now() + EXCHANGE_TIME_LIMIT;
  drop_withdrawn_pipe_locked();
  if (!pipe_) {
    if (auto st = connect_locked(deadline); !st) return {Delivery::Failed, st.error()};
  }
  pipe_->set_deadline(deadline);
  if (auto st = write_frame(*pipe_, opcode, payload); !st) {
    drop_pipe_locked();
    return {Delivery::Failed, fmt::format("discord ipc write failed: {}", st.error())};
  }
  auto reply = read_frame(*pipe_);
  if (!reply) {
    drop_pipe_locked();
    return {Delivery::Failed, reply.error()};
  }
  // Discord keeps the connection after refusing a message.
  if (auto refused = refusal(reply.value().payload)) return {Delivery::Refused, std::move(*refused)};
  return {Delivery::Answered, {}};
}

Status DiscordClient::send(Opcode opcode, const nlohmann::json& payload) {
  Exchange e = exchange(opcode, payload);
  if (e.delivery == Delivery::Answered) return Status::ok();
  return Status::err(std::move(e.error));
}

Status DiscordClient::ping() { return send(Opcode::Ping, {{"nonce", make_nonce()}}); }

void DiscordClient::set_client_id(const std::string& client_id) {
  std::lock_guard g(client_id_lock_);
  if (client_id == client_id_) return;
  client_id_ = client_id;
  ++id_generation_;
  // The old handshake is void; the new id starts from nothing published. The
  // pipe is withdrawn without waiting for whoever holds it: aborting the
  // endpoint ends a wait for Discord at once, and the next exchange closes
  // it and connects anew.
  if (live_endpoint_) {
    live_endpoint_->abort();
    live_endpoint_.reset();
  }
  connected_ = false;
  forget_last_publish();
}

void DiscordClient::close() {
  std::lock_guard g(pipe_lock_);
  drop_withdrawn_pipe_locked();  // already closed for a new id
  if (pipe_) {
    pipe_->set_deadline(monotonic_now() + EXCHANGE_TIME_LIMIT);
    if (auto st = write_frame(*pipe_, Opcode::Close, nlohmann::json::object()); !st)
      TP_LOG_DEBUG(LOG_TARGET, "discord close frame failed: {}", st.error());
    drop_pipe_locked();
  }
  std::lock_guard a(last_activity_lock_);
  last_activity_.reset();
}

std::string make_nonce() {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  std::uint64_t since_epoch = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  return fmt::format("tp-{}-{}", since_epoch, current_process_id());
}

}  // namespace tolvin
