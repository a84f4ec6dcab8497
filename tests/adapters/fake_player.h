/*
 * Puts an MPRIS player object at /org/mpris/MediaPlayer2 on its own session-bus connection. It
 * answers property reads and the PlayPause, Next and Previous calls from a FakePlayerState that
 * the test can edit at any time. Every getter and method reads or edits that state under one
 * mutex, because the bus event-loop thread and the test thread both reach it. The constructor
 * registers everything and starts the event loop before it requests the well-known name, so the
 * object is complete by the time the name becomes visible. Only set_status and PlayPause emit
 * PropertiesChanged, and dropping the connection in vanish() or the destructor gives the name up.
 */
#pragma once

// A fake MPRIS player on the session bus, owned by the test: its state can
// be changed at any time, and it vanishes when destroyed (or on vanish()).

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::testing {

// Holds everything the fake player reports and counts. The defaults describe a playing track of
// 183 s, positioned at 42 s, with all four controls allowed; the adapter tests expect exactly
// these values when they change nothing.
struct FakePlayerState {
  std::string identity = "Fake Player";
  // Published only when set at construction.
  std::optional<std::string> desktop_entry;
  std::string status = "Playing";
  std::optional<std::string> title = "Song";
  std::vector<std::string> artists = {"Artist"};
  std::optional<std::string> album = "Album";
  // In microseconds, as MPRIS sends them, so 183'000'000 reaches the adapter as 183'000 ms.
  std::optional<std::int64_t> length_us = 183'000'000;
  std::int64_t position_us = 42'000'000;
  std::optional<std::string> art_url;
  // Metadata entries put in as they are, over the ones above: for values of
  // other types than players usually send.
  std::map<std::string, sdbus::Variant> extra_metadata;
  bool can_play = true, can_pause = true, can_go_next = true, can_go_previous = true;
  // Error names the player answers with instead.
  std::optional<std::string> status_error, play_pause_error;
  // How long PlayPause keeps the player busy before it answers.
  std::chrono::milliseconds play_pause_delay{0};
  // Raised only after a call passes its error check, so a test can tell that a refused or skipped
  // control never reached the player.
  int play_pause_calls = 0, next_calls = 0, previous_calls = 0;
};

class FakePlayer {
 public:
  static constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
  static constexpr const char* kRoot = "org.mpris.MediaPlayer2";

  // The suffix is appended to the MPRIS prefix, so "fake1" owns org.mpris.MediaPlayer2.fake1; the
  // adapter tests see that suffix after the "!" in session ids.
  explicit FakePlayer(std::string suffix, FakePlayerState initial = {})
      : bus_name_("org.mpris.MediaPlayer2." + std::move(suffix)), state_(std::move(initial)) {
    connection_ = sdbus::createSessionBusConnection();
    object_ = sdbus::createObject(*connection_, "/org/mpris/MediaPlayer2");
    object_->registerProperty("Identity").onInterface(kRoot).withGetter([this] {
      std::lock_guard g(lock_);
      return state_.identity;
    });
    // The property is registered only here, so setting desktop_entry later through change() never
    // makes it appear; value_or covers a reset after registration.
    if (state_.desktop_entry)
      object_->registerProperty("DesktopEntry").onInterface(kRoot).withGetter([this] {
        std::lock_guard g(lock_);
        return state_.desktop_entry.value_or("");
      });
    object_->registerProperty("PlaybackStatus").onInterface(kPlayer).withGetter([this] {
      std::lock_guard g(lock_);
      // Throwing sdbus::Error turns the read into a D-Bus error reply carrying the configured
      // error name.
      if (state_.status_error) throw sdbus::Error(*state_.status_error, "status unavailable");
      return state_.status;
    });
    // metadata() takes the lock itself, so this getter must not take it too, because std::mutex is
    // not recursive.
    object_->registerProperty("Metadata").onInterface(kPlayer).withGetter([this] { return metadata(); });
    object_->registerProperty("Position").onInterface(kPlayer).withGetter([this] {
      std::lock_guard g(lock_);
      return state_.position_us;
    });
    register_flag("CanPlay", &FakePlayerState::can_play);
    register_flag("CanPause", &FakePlayerState::can_pause);
    register_flag("CanGoNext", &FakePlayerState::can_go_next);
    register_flag("CanGoPrevious", &FakePlayerState::can_go_previous);
    // Not part of the state, so no test can switch it off.
    object_->registerProperty("CanControl").onInterface(kPlayer).withGetter([] { return true; });
    object_->registerMethod("PlayPause").onInterface(kPlayer).implementedAs([this] {
      // Copies the delay through state(), which locks only briefly, so other getters keep
      // answering while PlayPause sleeps.
      std::this_thread::sleep_for(state().play_pause_delay);
      {
        std::lock_guard g(lock_);
        if (state_.play_pause_error) throw sdbus::Error(*state_.play_pause_error, "nope");
        ++state_.play_pause_calls;
        // Only "Playing" becomes "Paused"; any other status, such as "Stopped", becomes "Playing".
        state_.status = state_.status == "Playing" ? "Paused" : "Playing";
      }
      // The signal is sent after the lock is released, so getters called while it goes out are not
      // blocked.
      object_->emitPropertiesChangedSignal(kPlayer, {"PlaybackStatus"});
    });
    object_->registerMethod("Next").onInterface(kPlayer).implementedAs([this] {
      std::lock_guard g(lock_);
      ++state_.next_calls;
    });
    object_->registerMethod("Previous").onInterface(kPlayer).implementedAs([this] {
      std::lock_guard g(lock_);
      ++state_.previous_calls;
    });
    // Registration must be finished before the event loop starts dispatching calls to the object.
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
    // The name is requested last, so a watcher that sees it appear finds every property already
    // answering.
    connection_->requestName(bus_name_);
  }
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;
  // vanish() does nothing when it was already called, so destroying the player after an explicit
  // vanish is harmless.
  ~FakePlayer() { vanish(); }

  const std::string& bus_name() const { return bus_name_; }

  // Changes the state without telling anyone, as most property changes go.
  void change(const std::function<void(FakePlayerState&)>& f) {
    std::lock_guard g(lock_);
    f(state_);
  }

  // Changes the playback status and signals it.
  void set_status(const std::string& status) {
    change([&](FakePlayerState& s) { s.status = status; });
    // Emitted outside change(), once the new status is stored, so a reader woken by the signal
    // sees it.
    object_->emitPropertiesChangedSignal(kPlayer, {"PlaybackStatus"});
  }

  // Returns a copy, so the caller reads counters without racing the bus thread.
  FakePlayerState state() {
    std::lock_guard g(lock_);
    return state_;
  }

  // Leaves the bus: its name goes away with the connection.
  void vanish() {
    // The null connection marks a player that is already gone.
    if (!connection_) return;
    // The event loop stops before the object and connection are destroyed, so no callback runs
    // against them while they go; the object is reset first because it was created on that
    // connection.
    connection_->leaveEventLoop();
    object_.reset();
    connection_.reset();
  }

 private:
  // A pointer to member lets this one helper serve all four Can* flags; the getter keeps that
  // pointer and reads the current value on every call.
  void register_flag(const char* name, bool FakePlayerState::*flag) {
    object_->registerProperty(name).onInterface(kPlayer).withGetter([this, flag] {
      std::lock_guard g(lock_);
      return state_.*flag;
    });
  }

  std::map<std::string, sdbus::Variant> metadata() {
    std::lock_guard g(lock_);
    std::map<std::string, sdbus::Variant> m;
    // The track id is always sent, even when every optional field is unset.
    m["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath("/org/mpris/MediaPlayer2/Track/1"));
    if (state_.title) m["xesam:title"] = sdbus::Variant(*state_.title);
    // An empty artist list leaves out xesam:artist entirely rather than sending an empty array.
    if (!state_.artists.empty()) m["xesam:artist"] = sdbus::Variant(state_.artists);
    if (state_.album) m["xesam:album"] = sdbus::Variant(*state_.album);
    if (state_.length_us) m["mpris:length"] = sdbus::Variant(*state_.length_us);
    if (state_.art_url) m["mpris:artUrl"] = sdbus::Variant(*state_.art_url);
    // Extra entries overwrite the standard ones, so an extra "xesam:title" holding an ObjectPath
    // replaces the "Song" string.
    for (const auto& [key, value] : state_.extra_metadata) m[key] = value;
    return m;
  }

  std::string bus_name_;
  std::mutex lock_;
  FakePlayerState state_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace tolvin::testing
