/*
 * Dispatches commands from the window by name to the command functions. match_command turns the
 * requested name into one of eleven static names; an unknown name makes invoke_handler return
 * false without answering. media_control and clear_presence are answered from a worker started
 * with app.spawn, which holds a copy of the responder. The rest are answered on the calling thread
 * by run_command. answer and answer_status turn a Result or Status into resolve or reject.
 */
#include "lib/browser_commands.h"
#include "lib/commands.h"
#include "lib/shell.h"

namespace tolvin {

namespace {

using platform::Invocation;

// Answers a command result: the value, or its error text.
template <typename T, typename F>
void answer(Invocation& inv, const Result<T>& r, F&& to_json) {
  // On success the value goes through to_json first; run_command's lambdas pass the string through
  // unchanged.
  if (r) inv.responder.resolve(to_json(r.value()));
  else inv.responder.reject(r.error());
}

// A successful Status carries no value, so the window receives null.
void answer_status(Invocation& inv, const Status& s) {
  if (s) inv.responder.resolve(nullptr);
  else inv.responder.reject(s.error());
}

// Handles the nine commands answered on the calling thread; each branch returns as soon as it has
// resolved or rejected.
void run_command(platform::App& app, std::string_view name, Invocation& inv) {
  AppState& state = app.state<AppState>();
  const auto& args = inv.args;
  auto& reply = inv.responder;
  // sessionId is optional; only a malformed argument is rejected, and pinning itself always
  // answers null.
  if (name == "pin_session") {
    auto id = read_optional_string_arg(args, "sessionId", name);
    if (!id) return reply.reject(id.error());
    pin_session(state, std::move(id.value()));
    return reply.resolve(nullptr);
  }
  if (name == "get_settings") return reply.resolve_ordered(get_settings(state));
  // A bad settings argument is rejected before set_settings touches the state.
  if (name == "set_settings") {
    auto v = read_settings_arg(args, "settings", name);
    if (!v) return reply.reject(v.error());
    return answer_status(inv, set_settings(state, v.value()));
  }
  if (name == "list_sessions") return reply.resolve_ordered(list_sessions(state));
  if (name == "list_browsers") return reply.resolve_ordered(list_browsers());
  if (name == "get_media_state") return reply.resolve(media_snapshot(state));
  // Answers with the path text that open_extension_folder returns for the app's resource
  // directory.
  if (name == "open_extension_folder")
    return answer(inv, open_extension_folder(app.resource_dir()), [](const std::string& p) { return p; });
  if (name == "open_browser_extensions") {
    auto browser = read_string_arg(args, "browser", name);
    if (!browser) return reply.reject(browser.error());
    return answer_status(inv, open_browser_extensions(browser.value()));
  }
  // Answers with the new token's text.
  if (name == "regenerate_extension_token")
    return answer(inv, regenerate_extension_token(state), [](const std::string& t) { return t; });
}

// The eleven names by their length in bytes, tried in order.
std::string_view match_command(std::string_view name) {
  // Row i holds the names whose length is lengths[i], padded with empty views, which the loop
  // skips. For example "media_control" is 13 bytes, so it is looked for in row 2. The returned
  // view points into this static table, so it stays valid after inv.command is gone.
  static constexpr std::string_view by_length[][3] = {
      /*11*/ {"pin_session"},
      /*12*/ {"get_settings", "set_settings"},
      /*13*/ {"list_sessions", "media_control", "list_browsers"},
      /*14*/ {"clear_presence"},
      /*15*/ {"get_media_state"},
      /*21*/ {"open_extension_folder"},
      /*23*/ {"open_browser_extensions"},
      /*26*/ {"regenerate_extension_token"},
  };
  // Must stay in step with the rows of by_length: a new name of a new length needs an entry in
  // both.
  static constexpr std::size_t lengths[] = {11, 12, 13, 14, 15, 21, 23, 26};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    if (name.size() != lengths[i]) continue;
    for (auto candidate : by_length[i])
      if (!candidate.empty() && candidate == name) return candidate;
    // Only one row can match a given length, so a miss in it ends the search; "get_settingz" (12
    // bytes) checks row 1 only and returns empty.
    return {};
  }
  return {};
}

}  // namespace

// True means the invocation has been answered or will be answered by a worker.
bool invoke_handler(platform::App& app, Invocation& inv) {
  std::string_view name = match_command(inv.command);
  if (name.empty()) return false;
  if (name == "media_control") {
    // Read before anything else, in this order; the wait runs on a worker.
    auto action = read_string_arg(inv.args, "action", name);
    // The comma expression rejects first and then returns true, because the name was handled.
    if (!action) return inv.responder.reject(action.error()), true;
    auto session = read_string_arg(inv.args, "sessionId", name);
    if (!session) return inv.responder.reject(session.error()), true;
    // The worker gets its own copies of both strings and of the responder; app is taken by
    // reference and must outlive it. mutable lets the copied responder be used.
    app.spawn([&app, action = action.value(), session = session.value(), reply = inv.responder]() mutable {
      auto r = media_control(app.state<AppState>(), action, session);
      if (r) reply.resolve(r.value());
      else reply.reject(r.error());
    });
    return true;
  }
  if (name == "clear_presence") {
    // Clearing is an exchange with Discord, which may take seconds: it runs
    // on a worker and answers when done, so the window never waits for it.
    app.spawn([&app, reply = inv.responder]() mutable {
      // clear_presence reports nothing back, so the answer is always null.
      clear_presence(app.state<AppState>());
      reply.resolve(nullptr);
    });
    return true;
  }
  // Every other matched name is answered by run_command.
  run_command(app, name, inv);
  return true;
}

}  // namespace tolvin
