/*
 * Test helpers for POSIX child processes and temporary folders. ChildProcess starts a program with
 * posix_spawnp, with its stdin always from /dev/null. It can pipe the program's stdout back to the
 * test and replace chosen environment variables. The test can then read lines, wait for the exit
 * or stop the child. pid_ becomes -1 once the child is reaped, and every method checks it, so a
 * child is waited for only once. TempDir makes a unique folder with mkdtemp and removes it
 * recursively when destroyed.
 */
#pragma once

// Child processes for tests: started with posix_spawn, stopped by their pid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The parent's environment, copied so that the child inherits the test's variables.
extern char** environ;

namespace tolvin::testing {

// A child whose standard output can be read through a pipe. The destructor
// stops it: SIGTERM, then SIGKILL after two seconds.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool capture_stdout = false,
               const std::vector<std::string>& extra_env = {}, bool discard_stderr = false) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_stdout) {
      // O_CLOEXEC keeps the pipe ends out of other children; dup2 in the child clears the flag on
      // fd 1, so only the write end reaches it, as stdout.
      if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    if (!capture_stdout) posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    if (discard_stderr) posix_spawn_file_actions_adddup2(&actions, devnull, 2);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& kv : extra_env) {
      // The name keeps its '=', so "HOME=/x" gives "HOME=" and replaces only HOME, not HOMEPATH.
      auto name = kv.substr(0, kv.find('=') + 1);
      std::erase_if(env, [&](const std::string& s) { return s.starts_with(name); });
      env.push_back(kv);
    }
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& a : env) cenv.push_back(const_cast<char*>(a.c_str()));
    cenv.push_back(nullptr);

    // posix_spawnp searches PATH for argv[0] and reports failure as a returned error number.
    int rc = ::posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(devnull);
    // The parent closes its copy of the write end, so reads see end of file once the child closes
    // its stdout.
    if (capture_stdout) {
      ::close(fds[1]);
      out_fd_ = fds[0];
    }
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    stop();
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  pid_t pid() const { return pid_; }

  // One line of the child's output, waiting at most `limit`.
  std::string read_line(std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Recomputed on each pass so that repeated polls together stay within limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no output from child in time");
      pollfd p{out_fd_, POLLIN, 0};
      // A poll timeout or interruption goes back to the top, where the deadline check throws.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      // One byte at a time, so nothing past the newline is taken from the pipe before the next
      // call.
      ssize_t n = ::read(out_fd_, &c, 1);
      if (n <= 0) throw std::runtime_error("child closed its output");
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  // The exit status once the child has ended, nothing when it is still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ >= 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // True while the child has not exited.
  bool running() {
    if (pid_ < 0) return false;
    int status = 0;
    // Only a result equal to the pid counts as exited; 0 or -1 leaves the child counted as
    // running.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Gives SIGTERM two seconds, checked every 10 ms, then sends SIGKILL and waits without WNOHANG,
  // so the child is reaped before pid_ is cleared.
  void stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvin-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the string's own buffer is
    // passed.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvin::testing
