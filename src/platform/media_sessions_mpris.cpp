// The system media sessions over MPRIS.
//
// One bus connection per manager. Its event-loop thread only runs the change
// handlers; every call is made synchronously by the thread that uses the
// manager, with a bounded time-out.

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "common/log.h"
#include "platform/bus_value.h"
#include "platform/cover_file.h"
#include "platform/media_sessions.h"
#include "platform/player_app_id.h"
#include "platform/player_name_cache.h"

namespace tolvin::platform {
namespace {

// The logger target under which the warning about unwatched player names is written.
constexpr const char* kLogTarget = "tolvin_player_lib::adapters::windows_smtc";
// The bus daemon's own name and object path; the daemon proxy built from them answers ListNames
// and GetNameOwner.
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// Player bus names start with this prefix; what follows it, e.g. "example" of
// "org.mpris.MediaPlayer2.example", is the suffix handed to player_app_id.
constexpr const char* kMprisPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// What is read of a player: the properties of the Player interface, its
// metadata entries, the root interface's properties. A GetAll reply keeps
// these and reads past the rest.
constexpr std::string_view kPlayerProperties[] = {"Metadata", "PlaybackStatus", "Position",     "CanPlay",
                                                  "CanPause", "CanGoNext",      "CanGoPrevious"};
// mpris:length feeds the timeline end, mpris:artUrl the thumbnail, and the xesam entries the text
// properties.
constexpr std::string_view kMetadataEntries[] = {"xesam:title", "xesam:artist", "xesam:album", "mpris:length",
                                                 "mpris:artUrl"};
constexpr std::string_view kRootProperties[] = {"Identity", "DesktopEntry"};

// A linear search used only inside asserts, so it costs nothing once assertions are compiled out.
template <std::size_t N>
bool is_read(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// A hung player delays a pass by about this much instead of the bus default
// of 25 s; a session that timed out is not asked again within the same pass.
constexpr std::uint64_t kCallTimeoutUs = 1'000'000;

// The changes that a PropertiesChanged signal carries.
using PropertyMap = std::map<std::string, sdbus::Variant>;

// With an empty message the text is the bare error name, such as
// "org.freedesktop.DBus.Error.NoReply", which is why is_unreachable_error also tests the text plus
// a colon.
std::string bus_error_text(const sdbus::Error& e) {
  if (e.getMessage().empty()) return e.getName();
  return fmt::format("{}: {}", e.getName(), e.getMessage());
}

// Errors after which the peer is gone or hung: further calls would only wait again.
bool is_unreachable_error(const std::string& text) {
  // Each entry ends in the colon that bus_error_text puts after the name, so
  // "org.freedesktop.DBus.Error.Timeout: x" matches while a longer name that merely begins the
  // same way does not.
  static constexpr const char* kNames[] = {
      "org.freedesktop.DBus.Error.Timeout:",       "org.freedesktop.DBus.Error.NoReply:",
      "org.freedesktop.DBus.Error.ServiceUnknown:", "org.freedesktop.DBus.Error.NameHasNoOwner:",
      "org.freedesktop.DBus.Error.Disconnected:",  "org.freedesktop.DBus.Error.TimedOut:",
      "System.Error.ETIMEDOUT:",                   "System.Error.ENOTCONN:",
      "System.Error.ECONNRESET:"};
  // The first test catches "<name>: <message>", the second a bare name that came with no message.
  for (const char* n : kNames)
    if (text.starts_with(n) || text + ":" == n) return true;
  return false;
}

std::string errno_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Owns the connection, a proxy for the bus daemon, the call counter and a private event-loop
// thread woken through an eventfd; sessions, lists and properties keep references into it, so it
// must outlive them all.
class Bus {
 public:
  explicit Bus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {
    // Set before any proxy exists, so every call on this connection, daemon calls included, gives
    // up after one second.
    connection_->setMethodCallTimeout(kCallTimeoutUs);
    daemon_ = sdbus::createProxy(*connection_, kBusName, kBusPath);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", errno_text(errno));
    // Started last, once the connection, proxy and eventfd it reads are all in place.
    loop_ = std::thread([this] { run_loop(); });
  }

  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Stopping then waking makes poll return at once instead of after up to kLoopPollLimitMs; the
  // join comes first so no handler runs while the matches are being released.
  ~Bus() {
    stop_.store(true);
    wake();
    loop_.join();
    // slots is declared before connection_, so member destruction alone would release it after the
    // connection; clearing it here releases the matches first.
    slots.clear();
    daemon_.reset();
    ::close(wake_fd_);
  }

  sdbus::IConnection& connection() { return *connection_; }
  sdbus::IProxy& daemon() { return *daemon_; }
  // Relaxed ordering suffices: the counter orders nothing and is only read as a total.
  std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

  // Calls and lets `read` take the reply apart; bus and decoding errors become texts.
  template <typename T, typename Build, typename Read>
  Result<T> call(sdbus::IProxy& proxy, const char* interface, const char* member, Build&& build,
                 Read&& read) {
    try {
      auto message = proxy.createMethodCall(interface, member);
      build(message);
      // Counted before sending, so a call that fails or times out is still counted.
      calls_.fetch_add(1, std::memory_order_relaxed);
      // Blocks the calling thread until the reply or the one-second time-out; a time-out or an
      // error reply arrives as an sdbus::Error.
      auto reply = proxy.callMethod(message);
      // A blocking call may have queued signals that the loop has not seen.
      wake();
      return read(reply);
    } catch (const sdbus::Error& e) {
      // A failed call may also have let signals queue.
      wake();
      return Result<T>::err(bus_error_text(e));
    } catch (const std::exception& e) {
      // Any other exception, such as one thrown while `read` decodes the reply, becomes its what()
      // text without waking the loop.
      return Result<T>::err(e.what());
    }
  }

  // Addressed to the given name at the fixed MPRIS object path; callers pass an owner's unique
  // name.
  std::unique_ptr<sdbus::IProxy> proxy(const std::string& destination) {
    return sdbus::createProxy(*connection_, destination, kMprisPath);
  }

  // Released before the connection, after the event loop has stopped.
  std::vector<sdbus::Slot> slots;

 private:
  // An eventfd adds writes to one counter, so several wakes before the loop reads collapse into a
  // single wake-up; a failed write is ignored.
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // The connection's own loop would end the process when the bus goes away;
  // this one just stops, and later calls fail with the bus error.
  void run_loop() {
    try {
      while (!stop_.load()) {
        // processPendingRequest returns true while it handled a message, so this drains the queue
        // and checks stop_ after each one, so a flood of signals cannot delay shutdown.
        while (connection_->processPendingRequest())
          if (stop_.load()) return;
        auto poll_data = connection_->getEventLoopPollData();
        int timeout = poll_data.getPollTimeout();
        // A negative timeout means no deadline; capping it makes the loop look at stop_ at least
        // every 250 ms.
        if (timeout < 0 || timeout > kLoopPollLimitMs) timeout = kLoopPollLimitMs;
        pollfd fds[2] = {{poll_data.fd, poll_data.events, 0}, {wake_fd_, POLLIN, 0}};
        // Any other poll failure ends the loop for good, after which no change handler runs again.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        // Reading resets the counter, so the next poll blocks until a new wake.
        if (fds[1].revents & POLLIN) {
          std::uint64_t count;
          (void)!::read(wake_fd_, &count, sizeof count);
        }
      }
    } catch (const std::exception&) {
    }
  }

  static constexpr int kLoopPollLimitMs = 250;

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> daemon_;
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;
  std::thread loop_;
};

// Multiplies in long double so a large input cannot overflow before the clamps; e.g. 1,500,000 µs
// gives 15,000,000 ticks, the largest uint64 gives int64 max, and a fraction is cut toward zero,
// so 0.05 µs gives 0.
Result<std::int64_t> saturating_ticks(long double microseconds) {
  long double ticks = microseconds * 10.0L;
  // Only a double input can be NaN here; it would fail both clamps below and reach the cast.
  if (std::isnan(ticks)) return Result<std::int64_t>::err("not a number");
  if (ticks >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return Result<std::int64_t>::ok(std::numeric_limits<std::int64_t>::max());
  if (ticks <= static_cast<long double>(std::numeric_limits<std::int64_t>::min()))
    return Result<std::int64_t>::ok(std::numeric_limits<std::int64_t>::min());
  return Result<std::int64_t>::ok(static_cast<std::int64_t>(ticks));
}

// A time in microseconds, of any numeric D-Bus type, as 100-ns units.
Result<std::int64_t> microseconds_to_ticks(const BusValue& v) {
  // Tried in this order; any other signature, a string for instance, is an error naming it.
  if (v.has_type("x")) return saturating_ticks(v.as<std::int64_t>());
  if (v.has_type("t")) return saturating_ticks(v.as<std::uint64_t>());
  if (v.has_type("i")) return saturating_ticks(v.as<std::int32_t>());
  if (v.has_type("u")) return saturating_ticks(v.as<std::uint32_t>());
  if (v.has_type("d")) return saturating_ticks(v.as<double>());
  return Result<std::int64_t>::err(fmt::format("unexpected type {}", v.signature));
}

// ---- one player -------------------------------------------------------------

// The Player interface's properties, fetched once per session object: one
// GetAll, and only when that is refused, each property on its own.
class PlayerProperties {
 public:
  // `unreachable` is the owning session's flag, shared by reference: a hung player found here also
  // stops the session's own calls, and the other way round.
  PlayerProperties(Bus& bus, sdbus::IProxy& proxy, std::optional<std::string>& unreachable)
      : bus_(bus), proxy_(proxy), unreachable_(unreachable) {}

  // `name` is one of kPlayerProperties.
  Result<BusValue> get(const std::string& name) {
    using R = Result<BusValue>;
    assert(is_read(kPlayerProperties, name));
    // GetAll is tried once: after it answers or fails, one of the two fields is set and it is
    // never repeated.
    if (!all_ && !all_error_) fetch_all();
    if (all_) {
      const BusValue* found = all_->find(name);
      // Once GetAll has answered, a property absent from it is an error without any separate Get.
      if (!found) return R::err(fmt::format("the player has no property {}", name));
      return R::ok(*found);
    }
    // After a time-out or a lost peer no per-property Get is sent.
    if (unreachable_) return R::err(*unreachable_);
    auto cached = single_.find(name);
    // Failures are kept as well, so a property that failed once is not asked again by this object.
    if (cached != single_.end()) return cached->second;
    auto r = bus_.call<BusValue>(
        proxy_, kPropertiesInterface, "Get",
        [&](sdbus::MethodCall& m) { m << std::string(kPlayerInterface) << name; },
        [](sdbus::MethodReply& reply) {
          sdbus::Variant v;
          reply >> v;
          return R::ok(bus_value_of(v));
        });
    if (!r && is_unreachable_error(r.error())) unreachable_ = r.error();
    single_.emplace(name, r);
    return r;
  }

 private:
  void fetch_all() {
    // A player already found unreachable records that as the GetAll failure without a call.
    if (unreachable_) {
      all_error_ = *unreachable_;
      return;
    }
    auto r = bus_.call<BusDict>(
        proxy_, kPropertiesInterface, "GetAll",
        [](sdbus::MethodCall& m) { m << std::string(kPlayerInterface); },
        [](sdbus::MethodReply& reply) {
          return Result<BusDict>::ok(read_bus_dict(reply, BusKeys{kPlayerProperties, kMetadataEntries}));
        });
    if (r) {
      all_ = std::move(r).value();
    } else {
      all_error_ = r.error();
      if (is_unreachable_error(r.error())) unreachable_ = r.error();
    }
  }

  Bus& bus_;
  sdbus::IProxy& proxy_;
  std::optional<std::string>& unreachable_;
  // When set, every lookup is answered from this reply alone.
  std::optional<BusDict> all_;
  std::optional<std::string> all_error_;
  // Per-property answers, errors included, used only after GetAll was refused.
  std::map<std::string, Result<BusValue>> single_;
};

// An entry of the metadata or of the root properties, read as they are kept.
const BusValue* entry(const BusDict& map, std::string_view key) {
  // Only keys that read_bus_dict was told to keep can be present, so the assert catches a lookup
  // that could never succeed.
  assert(is_read(kMetadataEntries, key) || is_read(kRootProperties, key));
  return map.find(key);
}

// An absent entry reads as an empty string; an entry of another type is an error naming that type.
Result<std::string> string_entry(const BusDict& map, std::string_view key) {
  const BusValue* found = entry(map, key);
  if (!found) return Result<std::string>::ok("");
  if (!found->has_type("s")) return Result<std::string>::err(fmt::format("{} has type {}", key, found->signature));
  return Result<std::string>::ok(found->as<std::string>());
}

using Metadata = std::shared_ptr<const BusDict>;

// Reads only from the shared metadata dictionary it holds, so no method here makes a bus call.
class MprisMediaProperties final : public MediaProperties {
 public:
  explicit MprisMediaProperties(Metadata metadata) : metadata_(std::move(metadata)) {}
  Result<std::string> title() override { return string_entry(*metadata_, "xesam:title"); }
  Result<std::string> album_title() override { return string_entry(*metadata_, "xesam:album"); }
  Result<std::string> artist() override {
    const BusValue* found = entry(*metadata_, "xesam:artist");
    if (!found) return Result<std::string>::ok("");
    // A string list such as ["A", "B"] becomes "A, B"; a plain string falls through to
    // string_entry, and any other type is an error there.
    if (found->has_type("as")) {
      const auto& names = found->as<std::vector<std::string>>();
      return Result<std::string>::ok(fmt::format("{}", fmt::join(names, ", ")));
    }
    return string_entry(*metadata_, "xesam:artist");
  }
  Result<std::unique_ptr<Thumbnail>> thumbnail() override {
    using R = Result<std::unique_ptr<Thumbnail>>;
    // An absent artUrl yields an empty string, which is handed to file_thumbnail like any other.
    auto url = string_entry(*metadata_, "mpris:artUrl");
    if (!url) return R::err(url.error());
    return R::ok(file_thumbnail(url.value()));
  }

 private:
  Metadata metadata_;
};

class MprisTimeline final : public TimelineProperties {
 public:
  // Both values are fixed when the session builds this object and never refreshed.
  MprisTimeline(Result<std::int64_t> end, Result<std::int64_t> position)
      : end_(std::move(end)), position_(std::move(position)) {}
  Result<std::int64_t> end_time() override { return end_; }
  Result<std::int64_t> position() override { return position_; }
  // No sampling time is kept, so this is always an error.
  Result<std::int64_t> last_updated_time() override {
    return Result<std::int64_t>::err("the player does not tell when its position was taken");
  }

 private:
  Result<std::int64_t> end_;
  Result<std::int64_t> position_;
};

class MprisPlaybackInfo final : public PlaybackInfo {
 public:
  explicit MprisPlaybackInfo(Result<int> status) : status_(std::move(status)) {}
  Result<int> playback_status() override { return status_; }

 private:
  Result<int> status_;
};

// Property values come through player_, which fetches once, so every answer from one session
// object reflects its first read; a new object from the list gives fresh values.
class MprisSession final : public SystemSession {
 public:
  // `names` is null when no cache is kept.
  MprisSession(Bus& bus, PlayerNameCache* names, std::string bus_name, const std::string& owner)
      : bus_(bus), names_(names), bus_name_(std::move(bus_name)), proxy_(bus.proxy(owner)),
        player_(bus, *proxy_, unreachable_) {}

  // "<application>!suffix" (see player_app_id), read once per session object.
  Result<std::string> source_app_user_model_id() override {
    if (!id_) {
      // The list holds only names with kMprisPrefix, so this leaves the text after it.
      std::string suffix = bus_name_.substr(std::string_view(kMprisPrefix).size());
      if (auto cached = names_ ? names_->app_id(bus_name_) : std::nullopt) {
        id_ = *cached;
      } else {
        // A player already unreachable is not asked again; its error counts as a failed read.
        auto root = unreachable_ ? Result<BusDict>::err(*unreachable_) : read_root_properties();
        if (!root && is_unreachable_error(root.error())) unreachable_ = root.error();
        std::optional<std::string> identity;
        std::string desktop_entry;
        if (root) {
          // string_entry turns an absent Identity into "", so the entry test keeps absent apart
          // from empty; identity stays unset when absent or not a string.
          if (auto v = string_entry(root.value(), "Identity"); v && entry(root.value(), "Identity"))
            identity = v.value();
          if (auto v = string_entry(root.value(), "DesktopEntry")) desktop_entry = v.value();
        }
        // Computed even when the read failed, then from the suffix and an empty desktop entry.
        id_ = player_app_id(identity, desktop_entry, suffix);
        // Cached only after a successful read, so a failed one is retried by the next session
        // object for this name.
        if (root && names_) names_->set_app_id(bus_name_, *id_);
      }
    }
    // Never an error: failures only reduce what player_app_id is given.
    return Result<std::string>::ok(*id_);
  }

  Result<std::unique_ptr<MediaProperties>> try_get_media_properties() override {
    using R = Result<std::unique_ptr<MediaProperties>>;
    auto metadata = metadata_map();
    if (!metadata) return R::err(metadata.error());
    return R::ok(std::make_unique<MprisMediaProperties>(std::move(metadata).value()));
  }

  Result<std::unique_ptr<PlaybackInfo>> get_playback_info() override {
    using R = Result<std::unique_ptr<PlaybackInfo>>;
    // Always succeeds; a status error travels inside the returned object.
    return R::ok(std::make_unique<MprisPlaybackInfo>(playback_status()));
  }

  Result<std::unique_ptr<TimelineProperties>> get_timeline_properties() override {
    using R = Result<std::unique_ptr<TimelineProperties>>;
    // Stays "no length" when the metadata lacks mpris:length; a metadata failure replaces it with
    // that error.
    Result<std::int64_t> end = Result<std::int64_t>::err("no length");
    if (auto metadata = metadata_map()) {
      if (const BusValue* length = entry(*metadata.value(), "mpris:length")) end = microseconds_to_ticks(*length);
    } else {
      end = Result<std::int64_t>::err(metadata.error());
    }
    Result<std::int64_t> position = Result<std::int64_t>::err("no position");
    if (auto v = player_.get("Position")) position = microseconds_to_ticks(v.value());
    else position = Result<std::int64_t>::err(v.error());
    return R::ok(std::make_unique<MprisTimeline>(std::move(end), std::move(position)));
  }

  Result<bool> try_toggle_play_pause() override {
    auto status = playback_status();
    // A failed status read counts as not playing, so CanPlay is the capability consulted.
    bool playing = status && status.value() == kPlaybackPlaying;
    return request("PlayPause", playing ? "CanPause" : "CanPlay");
  }
  Result<bool> try_skip_next() override { return request("Next", "CanGoNext"); }
  Result<bool> try_skip_previous() override { return request("Previous", "CanGoPrevious"); }

 private:
  // The root interface's properties; Identity alone from a player that refuses GetAll.
  Result<BusDict> read_root_properties() {
    // A time-out or lost peer from GetAll is returned at once rather than waiting a second time on
    // Get.
    auto all = bus_.call<BusDict>(
        *proxy_, kPropertiesInterface, "GetAll",
        [](sdbus::MethodCall& m) { m << std::string(kRootInterface); },
        [](sdbus::MethodReply& reply) {
          return Result<BusDict>::ok(read_bus_dict(reply, BusKeys{kRootProperties, {}}));
        });
    if (all || is_unreachable_error(all.error())) return all;
    // The single Identity is wrapped in a dictionary so the caller reads either answer the same
    // way; DesktopEntry is then absent.
    return bus_.call<BusDict>(
        *proxy_, kPropertiesInterface, "Get",
        [](sdbus::MethodCall& m) { m << std::string(kRootInterface) << std::string("Identity"); },
        [](sdbus::MethodReply& reply) {
          sdbus::Variant v;
          reply >> v;
          BusDict identity;
          identity.add("Identity", bus_value_of(v));
          return Result<BusDict>::ok(std::move(identity));
        });
  }

  Result<Metadata> metadata_map() {
    auto v = player_.get("Metadata");
    if (!v) return Result<Metadata>::err(v.error());
    if (!v.value().has_type("a{sv}"))
      return Result<Metadata>::err(fmt::format("Metadata has type {}", v.value().signature));
    // An a{sv} value is taken as the Metadata held in its content, so callers share one dictionary
    // instead of copying entries.
    return Result<Metadata>::ok(std::get<Metadata>(v.value().content));
  }

  Result<int> playback_status() {
    auto v = player_.get("PlaybackStatus");
    if (!v) return Result<int>::err(v.error());
    if (!v.value().has_type("s"))
      return Result<int>::err(fmt::format("PlaybackStatus has type {}", v.value().signature));
    const auto& text = v.value().as<std::string>();
    if (text == "Playing") return Result<int>::ok(kPlaybackPlaying);
    if (text == "Paused") return Result<int>::ok(kPlaybackPaused);
    if (text == "Stopped") return Result<int>::ok(kPlaybackStopped);
    // Any other text, empty included, is taken as closed.
    return Result<int>::ok(kPlaybackClosed);
  }

  // False when the player says it cannot; a capability it does not report
  // does not stop the request.
  Result<bool> request(const char* method, const char* capability) {
    // Only an explicit boolean false declines; an absent, failed or non-boolean capability lets
    // the request go ahead.
    if (auto can = player_.get(capability); can && can.value().has_type("b") && !can.value().as<bool>())
      return Result<bool>::ok(false);
    // Checked after the capability read, which may itself have just found the player unreachable.
    if (unreachable_) return Result<bool>::err(*unreachable_);
    return bus_.call<bool>(
        *proxy_, kPlayerInterface, method, [](sdbus::MethodCall&) {},
        [](sdbus::MethodReply&) { return Result<bool>::ok(true); });
  }

  Bus& bus_;
  PlayerNameCache* names_;
  std::string bus_name_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  // Declared before player_, which keeps a reference to it, just as proxy_ precedes player_, which
  // dereferences it on construction.
  std::optional<std::string> unreachable_;
  PlayerProperties player_;
  std::optional<std::string> id_;
};

// A sorted snapshot of player names; sessions are built on request by index, each costing at most
// one owner lookup.
class MprisSessionList final : public SessionList {
 public:
  // `cache` is null when no cache is kept.
  MprisSessionList(Bus& bus, PlayerNameCache* cache, std::vector<std::string> names)
      : bus_(bus), cache_(cache), names_(std::move(names)) {}
  Result<std::uint32_t> size() override {
    return Result<std::uint32_t>::ok(static_cast<std::uint32_t>(names_.size()));
  }
  Result<std::unique_ptr<SystemSession>> get_at(std::uint32_t index) override {
    using R = Result<std::unique_ptr<SystemSession>>;
    if (index >= names_.size()) return R::err("index out of range");
    // Calls go to the owner's unique name: a name that has just gone away is
    // then an error rather than a start request for some other program.
    auto known = cache_ ? cache_->look_up(names_[index]) : PlayerNameCache::Lookup{};
    // A cached owner skips GetNameOwner; otherwise the daemon is asked, and a name with no owner
    // fails here with the daemon's error.
    auto owner = known.owner ? Result<std::string>::ok(*known.owner)
                             : bus_.call<std::string>(
                                   bus_.daemon(), kBusName, "GetNameOwner",
                                   [&](sdbus::MethodCall& m) { m << names_[index]; },
                                   [](sdbus::MethodReply& reply) {
                                     std::string unique;
                                     reply >> unique;
                                     return Result<std::string>::ok(std::move(unique));
                                   });
    if (!owner) return R::err(owner.error());
    // Only an owner just asked for is stored, together with the generation the lookup reported.
    if (cache_ && !known.owner) cache_->set_owner(names_[index], owner.value(), known.generation);
    // Creating the proxy can throw a bus error, which becomes the result's error.
    try {
      return R::ok(std::make_unique<MprisSession>(bus_, cache_, names_[index], owner.value()));
    } catch (const sdbus::Error& e) {
      return R::err(bus_error_text(e));
    }
  }

 private:
  Bus& bus_;
  PlayerNameCache* cache_;
  std::vector<std::string> names_;
};

class MprisSessionManager final : public SessionManager {
 public:
  // names_ starts null and stays so unless the match below is added.
  explicit MprisSessionManager(std::unique_ptr<sdbus::IConnection> connection)
      : bus_(std::move(connection)) {
    // Without the changes of owner a kept owner could be stale: when the bus
    // refuses the rule, every pass asks for the owners instead.
    auto names = std::make_unique<PlayerNameCache>();
    try {
      bus_.slots.push_back(
          bus_.connection().addMatch(kPlayerNamesRule, [cache = names.get()](sdbus::Message& message) {
            try {
              std::string name;
              message >> name;
              // The first argument of NameOwnerChanged is the name whose owner changed; this runs
              // on the loop thread.
              cache->forget(name);
            } catch (const sdbus::Error&) {
            }
          }));
      names_ = std::move(names);
    } catch (const sdbus::Error& e) {
      TP_LOG_WARN(kLogTarget, "SMTC player names not watched, owners are asked on every pass: {}",
                  bus_error_text(e));
    }
  }

  Result<std::unique_ptr<SessionList>> get_sessions() override {
    using R = Result<std::unique_ptr<SessionList>>;
    auto names = bus_.call<std::vector<std::string>>(
        bus_.daemon(), kBusName, "ListNames", [](sdbus::MethodCall&) {},
        [](sdbus::MethodReply& reply) {
          // Of all the names on the bus only the players' are copied out.
          std::vector<std::string> players;
          if (reply.enterContainer("s")) {
            for (char* name = nullptr; reply >> name;) {
              std::string_view n(name);
              // A name that is the prefix alone is skipped.
              if (n.starts_with(kMprisPrefix) && n.size() > std::string_view(kMprisPrefix).size())
                players.emplace_back(n);
            }
            // Reading past the array's last string fails and leaves a flag set; clearing it lets
            // exitContainer proceed.
            reply.clearFlags();
            reply.exitContainer();
          }
          return Result<std::vector<std::string>>::ok(std::move(players));
        });
    if (!names) return R::err(names.error());
    std::vector<std::string> players = std::move(names).value();
    // Sorted so an index names the same player however the daemon orders its list.
    std::sort(players.begin(), players.end());
    return R::ok(std::make_unique<MprisSessionList>(bus_, names_.get(), std::move(players)));
  }

  // A player starting or stopping playback.
  Status on_current_session_changed(std::function<void()> handler) override {
    // arg0 limits the match to changes on the Player interface; the handler then runs only when
    // PlaybackStatus changed or was invalidated.
    return add_match(
        fmt::format("type='signal',interface='{}',member='PropertiesChanged',path='{}',arg0='{}'",
                    kPropertiesInterface, kMprisPath, kPlayerInterface),
        [handler = std::move(handler)](sdbus::Message& message) {
          try {
            std::string interface;
            PropertyMap changed;
            std::vector<std::string> invalidated;
            message >> interface >> changed >> invalidated;
            if (changed.count("PlaybackStatus") ||
                std::find(invalidated.begin(), invalidated.end(), "PlaybackStatus") != invalidated.end())
              handler();
          } catch (const sdbus::Error&) {
            // A malformed signal is no change.
          }
        });
  }

  // A player appearing or going away.
  Status on_sessions_changed(std::function<void()> handler) override {
    // Every NameOwnerChanged in the MPRIS namespace fires it: a player appearing, leaving or
    // changing owner.
    return add_match(kPlayerNamesRule, [handler = std::move(handler)](sdbus::Message&) { handler(); });
  }

  std::uint64_t bus_calls() const override { return bus_.calls(); }

 private:
  Status add_match(const std::string& rule, sdbus::message_handler callback) {
    try {
      // The slot lives in bus_.slots, so the match stays until the Bus is torn down.
      bus_.slots.push_back(bus_.connection().addMatch(rule, std::move(callback)));
      return Status::ok();
    } catch (const sdbus::Error& e) {
      return Status::err(bus_error_text(e));
    }
  }

  // Used by the cache watch and by on_sessions_changed, each adding it as its own match.
  static constexpr const char* kPlayerNamesRule =
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'";

  // Declared before bus_ so it is destroyed after it, once the Bus destructor has stopped the loop
  // and released the match whose handler points at this cache.
  std::unique_ptr<PlayerNameCache> names_;  // null while the names are not watched
  Bus bus_;
};

}  // namespace

Result<std::unique_ptr<SessionManager>> request_session_manager() {
  using R = Result<std::unique_ptr<SessionManager>>;
  try {
    // A failure to connect, or to create the Bus and its eventfd, becomes the error text.
    return R::ok(std::make_unique<MprisSessionManager>(sdbus::createSessionBusConnection()));
  } catch (const sdbus::Error& e) {
    return R::err(bus_error_text(e));
  }
}

std::int64_t precise_system_time_ticks() {
  constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds scale by 10,000,000 and nanoseconds divide by 100; e.g. tv_sec 2 and tv_nsec 350 give
  // 20,000,003 plus the epoch offset.
  return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100 + kTicksFrom1601To1970;
}

}  // namespace tolvin::platform
