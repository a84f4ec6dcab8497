/*
 * Runs as the framework's setup hook. It wires two channels, media updates and adapter commands,
 * and starts detached threads for the media adapter, the state loop and the presence loop. When
 * the settings enable it, a fourth thread runs the extension bridge. Finally it builds the tray
 * icon and its five-item menu. The threads share one WindowAppHandle, and the update sender is
 * copied to the adapter and moved to the bridge.
 */
#include <memory>

#include "adapters/windows_smtc/media_adapter.h"
#include "discord/presence/presence_loop.h"
#include "ext_server/listener.h"
#include "lib/shell.h"
#include "platform/process.h"
#include "state/state_pump.h"

namespace tolvin {

namespace {

// Bodies own move-only channel ends, so they travel behind a shared pointer.
template <typename F>
void start_thread(F body) {
  // The body is moved into a shared pointer so the lambda handed to spawn_detached can be copied
  // even when the body holds move-only values; failing to spawn is fatal.
  auto owned = std::make_shared<F>(std::move(body));
  if (!platform::spawn_detached([owned] { (*owned)(); })) platform::fatal("failed to spawn thread");
}

}  // namespace

Status setup_app(platform::App& app) {
  // Shared by the threads; lives as long as the process, like the app itself.
  std::shared_ptr<AppHandle> handle = std::make_shared<WindowAppHandle>(app);
  AppState& state = handle->state();

  // Each call gives a sender and its receiver.
  auto [update_tx, update_rx] = channel<MediaUpdate>();
  auto [adapter_tx, adapter_rx] = channel<AdapterCommand>();
  // AppState keeps a copy of the command sender so other code can reach the adapter thread.
  state.adapter_tx.set(adapter_tx);

  // The adapter gets a copy of update_tx, because the bridge below may still need the original.
  start_thread([updates = update_tx, commands_tx = std::move(adapter_tx), commands = std::move(adapter_rx)]() mutable {
    adapters::windows_smtc::media_adapter_thread(std::move(updates), std::move(commands_tx), std::move(commands));
  });
  // The state loop holds the only update receiver.
  start_thread([handle, updates = std::move(update_rx)]() mutable { run_state_loop(*handle, std::move(updates)); });
  start_thread([handle] { run_presence_loop(*handle); });

  // Both values are read in one locked call, so they come from the same settings.
  auto [enabled, port] = state.settings.with([](Settings& s) { return std::pair(s.extension_enabled, s.extension_port); });
  std::shared_ptr<Locked<std::string>> token = state.extension_token;
  // When the bridge is disabled, update_tx and token are simply released when this function
  // returns.
  if (enabled) {
    start_thread([sender = std::move(update_tx), token = std::move(token), port = port]() mutable {
      run_extension_bridge(std::move(sender), std::move(token), port);
    });
  }

  const auto& icon = app.context().default_window_icon;
  if (!icon) platform::fatal("the application has no default window icon");
  platform::TrayConfig tray;
  tray.id = "main-tray";
  // These ids are the ones on_tray_menu_event compares against; "open" and "settings" both show
  // the main window.
  tray.items = {{"open", "Open Tolvin Player"},
                {"toggle", "Toggle Discord Presence"},
                {"suspend", "Suspend presence temporarily"},
                {"settings", "Settings"},
                {"quit", "Quit"}};
  tray.icon_png = *icon;
  tray.on_menu_event = on_tray_menu_event;
  // The tray's build status is the result of the whole setup.
  return app.build_tray(std::move(tray));
}

}  // namespace tolvin
