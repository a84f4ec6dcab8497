#pragma once

// Threads, child processes and process exit.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolvin::platform {

// Stops the program with the message on the standard error stream.
[[noreturn]] void fatal(std::string_view message);

// Runs `body` on a new thread with the given stack size and waits for it;
// an error when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

// Starts a detached thread with the default stack; an error when it cannot.
Status spawn_detached(std::function<void()> body);

// Starts `program` with `args`, inheriting environment, folder and standard
// streams, without waiting for it (a helper thread reaps it). A program
// without a slash is looked up on PATH. The error is the system's text.
Status start_process(const std::string& program, const std::vector<std::string>& args);

// Full path of the first executable file called `name` in PATH's folders.
std::optional<std::string> find_on_path(std::string_view name);

// True for an existing regular file (a folder does not count).
bool is_regular_file(const std::filesystem::path& path);

// The running executable; nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

// Ends the process at once with `code`, without running destructors (worker
// threads may still be inside shared objects).
[[noreturn]] void exit_process(int code);

}  // namespace tolvin::platform

namespace tolvin {

// The id of this process, as the operating system numbers it.
std::uint32_t current_process_id();

}  // namespace tolvin
