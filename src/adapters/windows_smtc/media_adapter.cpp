/*
 * Polls the system media session manager and sends each readable session as an Upsert and each
 * vanished id as a Removed on the update channel; it also runs play/pause, next and previous on a
 * chosen session. run_smtc_adapter gets the manager and registers change handlers that only queue
 * a Refresh command. It then loops: one pass, then a wait on the command channel of at most
 * poll_period. A Control command is answered through its reply sender before the next pass. The
 * set of ids passed into polling_pass is the only state kept between passes.
 */
#include "adapters/windows_smtc/media_adapter.h"

#include "adapters/windows_smtc/session_reader.h"
#include "common/log.h"
#include "platform/clock.h"
#include "platform/unicode.h"

namespace tolvin::adapters::windows_smtc {
namespace {

// The change handlers run on the bus library's thread: they only ask for a pass.
std::function<void()> refresh_sender(const Sender<AdapterCommand>& commands_tx) {
  // The handler keeps its own copy of the sender and ignores the result of send.
  return [tx = commands_tx]() mutable { (void)tx.send(AdapterCommandRefresh{}); };
}

}  // namespace

void media_adapter_thread(Sender<MediaUpdate> updates, Sender<AdapterCommand> commands_tx,
                          Receiver<AdapterCommand> commands) {
  TP_LOG_INFO("tolvin_player_lib", "media adapter started");
  run_smtc_adapter(std::move(updates), std::move(commands_tx), std::move(commands));
}

PassOutcome polling_pass(platform::SessionManager& manager, Sender<MediaUpdate>& updates,
                         std::set<std::string>& previous_ids) {
  auto list = manager.get_sessions();
  // On either kind of failure, previous_ids is left unchanged, so the next good pass still
  // compares against the last known set.
  if (!list || !list.value()) {
    TP_LOG_WARN(kLogTarget, "SMTC GetSessions failed: {}", list ? "no session list" : list.error());
    return PassOutcome::ListFailed;
  }
  auto& sessions = *list.value();
  auto size = sessions.size();
  // If the size cannot be read, the pass counts zero sessions, so every previous id is then sent
  // as Removed.
  std::uint32_t count = size ? size.value() : 0;

  std::set<std::string> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto entry = sessions.get_at(i);
    if (!entry || !entry.value()) continue;
    auto session = read_session(*entry.value());
    if (!session) continue;
    seen.insert(session->session_id);
    // A send result that tests true ends the pass at once with UpdatesClosed, and previous_ids is
    // left as it was.
    if (updates.send(MediaUpdateUpsert{std::move(*session)})) return PassOutcome::UpdatesClosed;
  }
  for (const auto& id : previous_ids) {
    if (seen.count(id)) continue;
    if (updates.send(MediaUpdateRemoved{id})) return PassOutcome::UpdatesClosed;
  }
  // previous_ids is replaced only after a pass completes.
  previous_ids = std::move(seen);
  return PassOutcome::Completed;
}

ControlReply run_control(platform::SessionManager& manager, const std::string& session_id,
                         MediaAction action) {
  auto list = manager.get_sessions();
  if (!list) return ControlReply::err(list.error());
  if (!list.value()) return ControlReply::err("no session list");
  auto& sessions = *list.value();
  auto size = sessions.size();
  std::uint32_t count = size ? size.value() : 0;

  for (std::uint32_t i = 0; i < count; ++i) {
    auto entry = sessions.get_at(i);
    if (!entry || !entry.value()) continue;
    auto& session = *entry.value();
    std::string id;
    // The id stays empty when it cannot be read or is blank after trimming, so such a session
    // matches only an empty session_id.
    if (auto read = session.source_app_user_model_id(); read && !unicode::trim(read.value()).empty())
      id = read.value();
    if (id != session_id) continue;
    switch (action) {
      case MediaAction::PlayPause: return session.try_toggle_play_pause();
      case MediaAction::Next: return session.try_skip_next();
      case MediaAction::Previous: return session.try_skip_previous();
    }
  }
  return ControlReply::err("session is no longer active");
}

void run_smtc_adapter(Sender<MediaUpdate> updates, Sender<AdapterCommand> commands_tx,
                      Receiver<AdapterCommand> commands, const AdapterTiming& timing) {
  auto requested = platform::request_session_manager();
  if (!requested || !requested.value()) {
    TP_LOG_ERROR(kLogTarget, "SMTC manager request failed: {}",
                 requested ? "no session manager" : requested.error());
    return;
  }
  auto manager = std::move(requested).value();
  TP_LOG_INFO(kLogTarget, "SMTC manager ready");

  // Failed registrations are only logged; sessions are still seen through the timed passes.
  if (auto s = manager->on_current_session_changed(refresh_sender(commands_tx)); !s)
    TP_LOG_WARN(kLogTarget, "SMTC CurrentSessionChanged not registered: {}", s.error());
  if (auto s = manager->on_sessions_changed(refresh_sender(commands_tx)); !s)
    TP_LOG_WARN(kLogTarget, "SMTC SessionsChanged not registered: {}", s.error());

  std::set<std::string> previous_ids;
  for (;;) {
    if (polling_pass(*manager, updates, previous_ids) == PassOutcome::UpdatesClosed) return;

    // A Refresh sent by a change handler ends this wait early, so a pass follows the change at
    // once.
    auto received = commands.recv_until(monotonic_now() + timing.poll_period);
    if (received.status == RecvStatus::Disconnected) return;
    if (received.status == RecvStatus::Timeout) continue;
    // Refresh commands match no case here and simply lead to the next pass; the result of sending
    // the reply is ignored.
    if (auto* control = std::get_if<AdapterCommandControl>(&*received.value)) {
      ControlReply answer = run_control(*manager, control->session_id, control->action);
      (void)control->reply.send(std::move(answer));
    }
  }
}

}  // namespace tolvin::adapters::windows_smtc
