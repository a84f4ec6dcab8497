#pragma once

// Unbounded many-sender, one-receiver channel, and a one-shot reply channel.
//
// recv blocks until a message arrives; it reports Disconnected once the queue
// is empty and every Sender is gone. send hands the message back once the
// Receiver is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvin {

enum class RecvStatus { Ok, Timeout, Disconnected };

template <typename T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;
};

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard g(core_->lock);
      ++core_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the message; returns it back when the receiver is gone.
  std::optional<T> send(T message) {
    if (!core_) return std::optional<T>(std::move(message));
    {
      std::lock_guard g(core_->lock);
      if (!core_->receiver_alive) return std::optional<T>(std::move(message));
      core_->queue.push_back(std::move(message));
    }
    core_->ready.notify_one();
    return std::nullopt;
  }

  bool valid() const { return core_ != nullptr; }

 private:
  void release() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard g(core_->lock);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks; nothing when the channel is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock g(core_->lock);
    core_->ready.wait(g, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop(g);
  }

  // Waits until the monotonic deadline at most.
  template <typename Clock, typename Duration>
  RecvResult<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock g(core_->lock);
    bool woke = core_->ready.wait_until(
        g, deadline, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!woke) return {RecvStatus::Timeout, std::nullopt};
    auto v = pop(g);
    if (!v) return {RecvStatus::Disconnected, std::nullopt};
    return {RecvStatus::Ok, std::move(v)};
  }

  template <typename Rep, typename Period>
  RecvResult<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // Never blocks.
  RecvResult<T> try_recv() {
    std::unique_lock g(core_->lock);
    if (core_->queue.empty())
      return {core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
    return {RecvStatus::Ok, pop(g)};
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return std::optional<T>(std::move(v));
  }
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard g(core_->lock);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);  // destroyed outside the lock
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

// One-shot reply channel: at most one value. The sender is move-only and is
// spent by send; dropping it unsent disconnects the receiver.
template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;

  // False when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!inner_) return false;
    bool ok = !inner_->send(std::move(value)).has_value();
    inner_.reset();
    return ok;
  }

 private:
  std::optional<Sender<T>> inner_;
};

template <typename T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot() {
  auto [tx, rx] = channel<T>();
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace tolvin
