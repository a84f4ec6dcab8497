#pragma once

// Work handed over to the main thread, the only one that touches GTK.

#include <functional>

namespace tolvin::platform {

// Runs `task` on the default main context: at once when called on the
// thread that runs it, else at its next turn.
void post_to_main(std::function<void()> task);

}  // namespace tolvin::platform
