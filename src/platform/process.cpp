/*
 * Wraps POSIX threads and processes. It can run a body on a joined pthread with a chosen stack
 * size, or on a detached std::thread. It spawns children with posix_spawn(p) and has a detached
 * thread reap each one. It also finds executables on PATH, reads the running binary from
 * /proc/self/exe, picks the temporary folder, and exits without unwinding.
 */
#include "platform/process.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/files.h"

extern char** environ;

namespace tolvin::platform {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

void* thread_entry(void* arg) {
  // Takes ownership of the heap copy made by run_on_thread_with_stack, so it is deleted once the
  // body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Status::err(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The body crosses into the thread as a void*, so it lives on the heap. Once pthread_create
  // succeeds, thread_entry deletes it; if creation fails, it is deleted below.
  auto* heap = new std::function<void()>(std::move(body));
  // A failed setstacksize, for example a size below the system minimum, skips the creation and is
  // reported as the error.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return Status::err(std::strerror(rc));
  }
  // Blocks until the body finishes. Ok means only that the thread ran; it says nothing of what the
  // body did.
  pthread_join(thread, nullptr);
  return Status::ok();
}

Status spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Status::err(e.what());
  }
  return Status::ok();
}

Status start_process(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into owned, which must stay alive until the spawn returns; the array ends with the
  // null that exec requires.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp searches PATH, so it is used only for a bare name; a name with a slash is run
  // exactly as given.
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Status::err(os_error_text(rc));
  // Nobody waits for the child; reap it so it leaves no zombie behind.
  auto reaped = spawn_detached([pid] {
    int status;
    // Retries only a wait cut short by a signal; any other error ends the reaper.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  (void)reaped;
  return Status::ok();
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // A missing PATH or an empty name finds nothing.
  if (!path || name.empty()) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty entries are skipped rather than read as the current folder. For example, PATH
    // "/usr/bin::/bin" tries /usr/bin/name, then /bin/name.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // The last entry has been tried.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::filesystem::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

void exit_process(int code) {
  // Flushes stdio by hand, since _exit skips it and buffered output would otherwise be lost.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tolvin::platform

namespace tolvin {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tolvin
