/*
 * Runs queued tasks on a fixed set of detached threads that share one mutex-guarded deque. spawn
 * appends under the lock and wakes one worker; each worker takes the front task and runs it
 * outside the lock.
 */
#include "platform/worker_pool.h"

#include <memory>
#include <thread>

namespace tolvin::platform {

WorkerPool::WorkerPool(unsigned threads) : shared_(std::make_shared<Shared>()) {
  // Each thread holds its own shared_ptr, so the queue outlives the WorkerPool object; zero
  // threads leaves every task queued.
  for (unsigned i = 0; i < threads; ++i) std::thread(work, shared_).detach();
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard g(shared_->lock);
    shared_->tasks.push_back(std::move(task));
  }
  shared_->ready.notify_one();
}

void WorkerPool::work(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock g(shared->lock);
      shared->ready.wait(g, [&] { return !shared->tasks.empty(); });
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    // Running the task after the lock is released lets other workers take tasks meanwhile.
    task();
  }
}

}  // namespace tolvin::platform
