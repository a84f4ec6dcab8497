/*
 * FakeApp lets handlers and the dispatcher run against a shared AppState without a desktop. Tests
 * fill the public windows vector, which get_window searches by label. They inspect events, tray
 * and the calls each FakeWindow records. exit throws ExitRequested, which a test catches. spawn
 * starts a thread at once, and the destructor joins it. Answer turns the dispatcher's callback
 * into a value that a test can wait for.
 */
#pragma once

// A desktop framework stand-in for the handlers and the dispatcher: one
// window "main" that records what was done to it, recorded events, exit
// requests thrown as exceptions, tasks run on plain threads.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/desktop/desktop_app.h"
#include "state/app_state.h"

namespace tolvin::testing {

// It is thrown by FakeApp::exit so a test can catch the exit code instead of the process ending.
struct ExitRequested {
  int code;
};

class FakeWindow : public platform::Window {
 public:
  // Windows start visible.
  explicit FakeWindow(std::string label, bool webview = true) : label_(std::move(label)), webview_(webview) {}
  const std::string& label() const override { return label_; }
  bool is_webview() const override { return webview_; }
  Status show() override { return record("show", true); }
  Status hide() override { return record("hide", false); }
  // unminimize and set_focus keep the current visibility and only record the call.
  Status unminimize() override { return record("unminimize", visible_); }
  Status set_focus() override { return record("set_focus", visible_); }
  bool is_visible() const override { return visible_; }
  std::vector<std::string> calls;

 private:
  // Calls are appended by name in the order made, so tests can check the sequence.
  Status record(const char* what, bool visible) {
    calls.emplace_back(what);
    visible_ = visible;
    return Status::ok();
  }
  std::string label_;
  bool webview_;
  bool visible_ = true;
};

class FakeApp : public platform::App {
 public:
  explicit FakeApp(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  // Every spawned task must return before a FakeApp is destroyed; a task that never ends blocks
  // here.
  ~FakeApp() override {
    for (auto& t : tasks_) t.join();
  }

  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  platform::Window* get_window(std::string_view label) override {
    for (auto& w : windows)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  [[noreturn]] void exit(int code) override { throw ExitRequested{code}; }
  Result<std::filesystem::path> resource_dir() const override { return resource; }
  // The thread starts at once, so a task may still be running while the test checks results.
  void spawn(std::function<void()> task) override { tasks_.emplace_back(std::move(task)); }
  // The task runs on the calling thread before this returns.
  void run_on_main(std::function<void()> task) override { task(); }
  const platform::AppContext& context() const override { return context_; }
  Status build_tray(platform::TrayConfig config) override {
    tray = std::move(config);
    return Status::ok();
  }

  std::vector<std::unique_ptr<FakeWindow>> windows;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // resource_dir returns this value, which starts as an error until a test sets a path.
  Result<std::filesystem::path> resource = Result<std::filesystem::path>::err("unknown path");
  std::optional<platform::TrayConfig> tray;
  platform::AppContext context_;

 protected:
  std::any& managed(std::type_index type) override {
    // Only AppState may be asked for; any other type fails the test but still gets the same
    // std::any back.
    EXPECT_EQ(type, std::type_index(typeid(AppState)));
    return any_;
  }

 private:
  std::shared_ptr<AppState> state_;
  // Without a state nothing counts as registered.
  std::any any_ = state_ ? std::any(state_) : std::any();
  std::vector<std::thread> tasks_;
};

// Collects one answer of the dispatcher.
struct Answer {
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<std::pair<bool, std::string>> value;

  platform::Responder responder() {
    return platform::Responder([this](bool ok, std::string payload) {
      std::lock_guard g(lock);
      // A later answer replaces an earlier one, and waiting threads are woken.
      value.emplace(ok, std::move(payload));
      arrived.notify_all();
    });
  }
  // The answer within the time-out, or nothing.
  std::optional<std::pair<bool, std::string>> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock g(lock);
    // If the time-out passes without an answer, value is still empty and that is what is returned.
    arrived.wait_for(g, timeout, [&] { return value.has_value(); });
    return value;
  }
};

}  // namespace tolvin::testing
