/*
 * Starts the application. It caps retained memory, loads the settings, creates and saves an
 * extension token if there is none, and installs the diagnostics log backend when that is switched
 * on. It then builds the Discord client, HTTP client and AppState, and registers the shell's
 * handlers on a Builder. The platform's app context is built on a thread with its own large stack,
 * and then the event loop runs until it returns an exit code.
 */
#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "discord/client/discord_client.h"
#include "lib/diagnostics_logger.h"
#include "common/log.h"
#include "lib/shell.h"
#include "platform/desktop/app_context.h"
#include "platform/http_client.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace tolvin {

namespace {
// 8 * 1024 * 1024 = 8388608 bytes, the 8MiB named in the fatal message below.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
}

int run(int argc, char** argv) {
  platform::limit_retained_memory();
  Settings settings = load_settings();

  // A failed save is ignored: the new token is still used for this run because it stays in the
  // settings moved into AppState.
  if (settings.extension_token.empty()) {
    settings.extension_token = generate_extension_token();
    (void)save_settings(settings);
  }

  if (settings.diagnostics_enabled) {
    if (auto path = diagnostics_log_path()) {
      if (auto logger = open_diagnostics_logger(*path)) {
        // Debug records are turned on only when path, file and installation all succeed.
        if (install_log_backend(std::move(logger))) set_max_log_level(LevelFilter::Debug);
      }
    }
  }

  // Logs only whether a client id is set, never the id.
  TP_LOG_INFO("tolvin_player_lib",
              "Tolvin Player starting, discord client id configured: {}, extension bridge on port {}",
              !settings.discord_client_id.empty(), settings.extension_port);

  auto discord = std::make_shared<DiscordClient>(settings.discord_client_id);
  auto web_client = std::make_shared<HttpClient>();
  // settings is moved from here on and must not be read again.
  auto state = std::make_shared<AppState>(std::move(settings), std::move(discord), std::move(web_client));

  platform::Builder builder;
  builder.single_instance(on_second_instance)
      .manage(state)
      .setup(setup_app)
      .on_window_event(hide_on_close)
      .invoke_handler(invoke_handler)
      .on_termination(quit_application);

  std::optional<platform::AppContext> context;
  auto thread = platform::run_on_thread_with_stack(kContextStackBytes, [&context] {
    auto built = platform::build_app_context();
    // A context that cannot be built ends the process with exit code 101 from inside the thread,
    // rather than leaving context empty.
    if (!built) {
      std::fprintf(stderr, "failed to build the application context: %s\n", built.error().c_str());
      platform::exit_process(101);
    }
    context = std::move(built.value());
  });
  if (!thread) platform::fatal("unable to create thread with 8MiB stack");

  // The context is moved into the builder; a run error is fatal, otherwise its value is the
  // process exit code.
  auto result = builder.run(std::move(*context), argc, argv);
  if (!result) platform::fatal(fmt::format("error while running Tolvin Player: {}", result.error()));
  return result.value();
}

}  // namespace tolvin
