#include "platform/desktop/desktop_app.h"
#include "platform/desktop/gtk_app.h"

namespace tolvin::platform {

Builder& Builder::single_instance(SecondInstanceHook hook) {
  second_instance_ = std::move(hook);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHook hook) {
  invoke_ = std::move(hook);
  return *this;
}
Builder& Builder::on_termination(TerminationHook hook) {
  terminate_ = std::move(hook);
  return *this;
}

Result<int> Builder::run(AppContext context, int argc, char** argv) {
  // Lives until the process ends: worker threads and callbacks refer to it.
  auto* app = new GtkDesktopApp(std::move(context), std::move(second_instance_), std::move(managed_),
                                std::move(setup_), std::move(window_event_), std::move(invoke_),
                                std::move(terminate_));
  return app->run(argc, argv);
}

}  // namespace tolvin::platform
