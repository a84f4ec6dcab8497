#pragma once

// The media adapter thread: polls the system media sessions, reports them on
// the update channel and carries out play/pause, next and previous.

#include <chrono>
#include <set>
#include <string>

#include "platform/media_sessions.h"
#include "state/channel.h"
#include "state/media_session.h"

namespace tolvin::adapters::windows_smtc {

struct AdapterTiming {
  // The longest wait between two passes.
  std::chrono::milliseconds poll_period{1000};
};

// The thread body: logs its start and runs the adapter until it ends.
void media_adapter_thread(Sender<MediaUpdate> updates, Sender<AdapterCommand> commands_tx,
                          Receiver<AdapterCommand> commands);

// Returns only when there is no session manager, the update channel is gone or
// the command channel has no sender left.
void run_smtc_adapter(Sender<MediaUpdate> updates, Sender<AdapterCommand> commands_tx,
                      Receiver<AdapterCommand> commands, const AdapterTiming& timing = {});

enum class PassOutcome { Completed, ListFailed, UpdatesClosed };

// One pass: an Upsert per readable session, a Removed per id of
// `previous_ids` not seen again; `previous_ids` then holds this pass's ids.
PassOutcome polling_pass(platform::SessionManager& manager, Sender<MediaUpdate>& updates,
                         std::set<std::string>& previous_ids);

// Runs the action on the first listed session whose identifier is `session_id`.
ControlReply run_control(platform::SessionManager& manager, const std::string& session_id,
                         MediaAction action);

}  // namespace tolvin::adapters::windows_smtc
