#include <initializer_list>
#include <string_view>

#include "discord/client/discord_client.h"
#include "platform/process.h"

namespace tolvin {

namespace {

const nlohmann::json& null_json() {
  static const nlohmann::json null_value;
  return null_value;
}

// The value at a path of object members; null when a member is missing or a
// step is not an object.
const nlohmann::json& member_at(const nlohmann::json& v, std::initializer_list<std::string_view> path) {
  const nlohmann::json* cur = &v;
  for (auto key : path) {
    if (!cur->is_object()) return null_json();
    auto it = cur->find(key);
    if (it == cur->end()) return null_json();
    cur = &*it;
  }
  return *cur;
}

bool is_integer(const nlohmann::json& v) { return v.is_number_integer(); }

// Equality of type and value. Unlike nlohmann's ==, 1 and 1.0 differ; signed
// and unsigned integers of the same value are the same number.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  if (is_integer(a) || is_integer(b)) {
    if (!is_integer(a) || !is_integer(b)) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A whole non-negative number, as the start time is written.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

bool start_unchanged(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_null() && b.is_null()) return true;
  auto x = as_unsigned(a);
  auto y = as_unsigned(b);
  if (!x || !y) return false;
  return (*x > *y ? *x - *y : *y - *x) <= START_TOLERANCE_MS;
}

nlohmann::json set_activity_message(const nlohmann::json& activity) {
  return {{"args", {{"activity", activity}, {"pid", current_process_id()}}},
          {"cmd", "SET_ACTIVITY"},
          {"nonce", make_nonce()}};
}

}  // namespace

bool activity_unchanged(const nlohmann::json& next, const nlohmann::json& published) {
  return start_unchanged(member_at(next, {"timestamps", "start"}),
                         member_at(published, {"timestamps", "start"})) &&
         same_value(member_at(next, {"details"}), member_at(published, {"details"})) &&
         same_value(member_at(next, {"state"}), member_at(published, {"state"})) &&
         same_value(member_at(next, {"assets", "large_image"}),
                    member_at(published, {"assets", "large_image"})) &&
         same_value(member_at(next, {"assets", "small_image"}),
                    member_at(published, {"assets", "small_image"})) &&
         same_value(member_at(next, {"buttons"}), member_at(published, {"buttons"}));
}

Status DiscordClient::set_activity(const std::optional<nlohmann::json>& activity) {
  // A new id ends the exchange under way. That is no Discord failure: the old
  // id's connection and what it showed are gone, and the next publish goes
  // out under the new id without waiting.
  const std::uint64_t generation = id_generation_.load();
  auto new_id_came = [&] { return id_generation_.load() != generation; };

  if (!activity) {
    std::optional<nlohmann::json> published;
    {
      std::lock_guard g(last_activity_lock_);
      published.swap(last_activity_);
    }
    if (!published) return Status::ok();
    Status cleared = send(Opcode::Frame, set_activity_message(nullptr));
    return !cleared && new_id_came() ? Status::ok() : cleared;
  }

  std::optional<Instant> sent_at;
  {
    std::lock_guard g(last_sent_at_lock_);
    sent_at = last_sent_at_;
  }
  Instant now = clock_.now();
  if (sent_at && (now < *sent_at || now - *sent_at < MIN_PUBLISH_INTERVAL)) return Status::ok();

  bool unchanged;
  {
    std::lock_guard g(last_activity_lock_);
    unchanged = last_activity_ && sent_at && activity_unchanged(*activity, *last_activity_);
  }
  // An unchanged activity is held back only while the connection that carried
  // it is open: one lost with its connection (a Discord restart found by a
  // ping) goes out again at the next tick, which connects anew.
  if (unchanged && is_connected() && now - *sent_at < REPUBLISH_UNCHANGED_AFTER) return Status::ok();

  Exchange sent = exchange(Opcode::Frame, set_activity_message(*activity));
  if (sent.delivery == Delivery::Failed)
    return new_id_came() ? Status::ok() : Status::err(std::move(sent.error));

  // A refused activity is not on the profile, but Discord did take the
  // message: it counts towards the interval, so a refusal is not repeated
  // every second. Nothing is recorded when a new id came meanwhile: it has
  // forgotten the last publish, and what went out under the old id does not
  // count for the new one. The check and the record share the lock that the
  // forgetting takes after the count moves.
  Instant done = clock_.now();
  {
    std::lock_guard g(last_sent_at_lock_);
    if (new_id_came()) return Status::ok();
    last_sent_at_ = done;
  }
  if (sent.delivery == Delivery::Refused) return Status::err(std::move(sent.error));
  {
    std::lock_guard g(last_activity_lock_);
    if (new_id_came()) return Status::ok();
    last_activity_ = *activity;
  }
  return Status::ok();
}

}  // namespace tolvin
