#pragma once

// A small fixed pool of worker threads: the async runtime of window commands
// that wait (a blocking wait there holds no event-loop thread).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tolvin::platform {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Workers are detached and live until the process ends.
  ~WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task);

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
  };
  static void work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvin::platform
