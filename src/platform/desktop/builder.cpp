/*
 * Each setter stores one hook in hooks_, replacing any earlier one, and returns the builder for
 * chaining. run moves the context, the managed values and the hooks into a GtkDesktopApp that is
 * never deleted, then runs it.
 */
#include "platform/desktop/desktop_app.h"
#include "platform/desktop/gtk_app.h"

namespace tolvin::platform {

Builder& Builder::single_instance(SecondInstanceHook hook) {
  hooks_.second_instance = std::move(hook);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  hooks_.setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  hooks_.window_event = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHook hook) {
  hooks_.invoke = std::move(hook);
  return *this;
}
Builder& Builder::on_termination(TerminationHook hook) {
  hooks_.terminate = std::move(hook);
  return *this;
}

Result<int> Builder::run(AppContext context, int argc, char** argv) {
  // Lives until the process ends: worker threads and callbacks refer to it.
  auto* app = new GtkDesktopApp(std::move(context), std::move(managed_), std::move(hooks_));
  return app->run(argc, argv);
}

}  // namespace tolvin::platform
