/*
 * Runs a program to its end under a time limit and returns whether it finished, its exit code and
 * its combined output. run_child builds an environment whose HOME is the TempDir and sends stdout
 * and stderr to one file there. It then polls waitpid until the child exits or the deadline
 * passes, and reads the file back before the TempDir goes out of scope.
 */
#pragma once

// Runs a helper program to its end with a hard time limit; stdout and stderr
// are collected through a file in a private temporary folder, which is also
// the child's HOME.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_env.h"

extern char** environ;

namespace tolvin::testing {

struct ChildOutcome {
  bool finished = false;  // false: it overran the limit and was killed
  // Stays -1 when the child was killed at the limit or never started; a child ended by a signal
  // reports 128 plus the signal number, e.g. 137 for SIGKILL.
  int exit_code = -1;
  std::string output;
};

inline ChildOutcome run_child(const std::vector<std::string>& args, std::chrono::seconds limit) {
  ChildOutcome outcome;
  TempDir temp;
  const std::filesystem::path& dir = temp.path();
  std::string out_path = (dir / "output.txt").string();

  // envp and argv hold pointers into these strings, so the strings must outlive posix_spawn; HOME
  // and every XDG_ entry are dropped so per-user paths fall back to the temporary HOME.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + dir.string());
  env_text.push_back("PYTHONDONTWRITEBYTECODE=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text(args);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // stderr becomes a copy of the new fd 1, so both streams land in one file in the order written;
  // stdin is /dev/null, so a read by the child never waits on the test.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so args[0] must be a path; on failure, finished stays false.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        outcome.finished = true;
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // This blocking wait after SIGKILL reaps the child, so it does not linger as a zombie.
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  return outcome;
}

}  // namespace tolvin::testing
