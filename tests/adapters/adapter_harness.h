#pragma once

// Runs the media adapter on its own thread against the private bus and
// collects what it reports.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "adapters/windows_smtc/media_adapter.h"
#include "fake_player.h"
#include "private_bus.h"

namespace tolvin::testing {

using namespace std::chrono_literals;

class AdapterHarness {
 public:
  explicit AdapterHarness(std::chrono::milliseconds poll_period = std::chrono::hours(1)) {
    auto [updates_tx, updates_rx] = channel<MediaUpdate>();
    auto [commands_tx, commands_rx] = channel<AdapterCommand>();
    updates_ = std::move(updates_rx);
    commands_ = commands_tx;
    auto done = std::make_shared<std::promise<void>>();
    ended_ = done->get_future();
    adapters::windows_smtc::AdapterTiming timing{poll_period};
    thread_ = std::thread([u = std::move(updates_tx), c = std::move(commands_tx), r = std::move(commands_rx),
                           timing, done]() mutable {
      adapters::windows_smtc::run_smtc_adapter(std::move(u), std::move(c), std::move(r), timing);
      done->set_value();
    });
  }

  // Ends the adapter the way the program would: its update receiver goes away,
  // and the next report fails.
  ~AdapterHarness() {
    updates_.reset();
    if (ended_.wait_for(0s) != std::future_status::ready) {
      FakePlayer sentinel("zz.sentinel");
      (void)commands_.send(AdapterCommandRefresh{});
      if (ended_.wait_for(10s) != std::future_status::ready) {
        std::fprintf(stderr, "the media adapter did not end\n");
        std::abort();
      }
    }
    thread_.join();
  }

  bool ended_within(std::chrono::milliseconds limit) { return ended_.wait_for(limit) == std::future_status::ready; }

  Sender<AdapterCommand>& commands() { return commands_; }

  // The next message, or nothing after `limit`.
  std::optional<MediaUpdate> next(std::chrono::milliseconds limit = 10s) {
    auto r = updates_->recv_until(std::chrono::steady_clock::now() + limit);
    return std::move(r.value);
  }

  // Skips messages until an Upsert of `id` that satisfies `accept`.
  std::optional<MediaSession> upsert_of(const std::string& id,
                                        const std::function<bool(const MediaSession&)>& accept = {},
                                        std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto m = updates_->recv_until(deadline).value) {
      auto* up = std::get_if<MediaUpdateUpsert>(&*m);
      if (up && up->session.session_id == id && (!accept || accept(up->session))) return up->session;
    }
    return std::nullopt;
  }

  // Skips messages until a Removed of `id`.
  bool removed(const std::string& id, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto m = updates_->recv_until(deadline).value) {
      auto* gone = std::get_if<MediaUpdateRemoved>(&*m);
      if (gone && gone->session_id == id) return true;
    }
    return false;
  }

  // Sends a Control and waits for its answer.
  std::optional<ControlReply> control(const std::string& id, MediaAction action,
                                      std::chrono::milliseconds limit = 10s) {
    auto [reply_tx, reply_rx] = oneshot<ControlReply>();
    (void)commands_.send(AdapterCommandControl{std::move(reply_tx), id, action});
    auto r = reply_rx.recv_until(std::chrono::steady_clock::now() + limit);
    return std::move(r.value);
  }

 private:
  std::optional<Receiver<MediaUpdate>> updates_;
  Sender<AdapterCommand> commands_;
  std::future<void> ended_;
  std::thread thread_;
};

}  // namespace tolvin::testing
