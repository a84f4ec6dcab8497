#pragma once

// A lock-guarded map with one rule: no expiry, and an insert that finds the
// map full empties the whole map first. Full means max_entries entries or, for
// a cache of texts, keys and values that would pass max_bytes with the new one.

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolvin {

// The entries a cache holds unless it is given another bound.
inline constexpr std::size_t DEFAULT_CACHE_ENTRIES = 256;
// What a cache of data URLs may hold: a cover of 2 MiB is about 2.8 MB as a
// data URL, and 256 of them would be 700 MB.
inline constexpr std::size_t DATA_URL_CACHE_BYTES = 32 * 1024 * 1024;

// The bytes a key or value holds, for the byte bound.
inline std::size_t cache_bytes(const std::string& text) { return text.size(); }
inline std::size_t cache_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

template <typename Key, typename Value>
class BoundedCache {
 public:
  // max_bytes counts only where keys and values are texts; other entries weigh nothing.
  explicit BoundedCache(std::size_t max_entries = DEFAULT_CACHE_ENTRIES,
                        std::size_t max_bytes = std::numeric_limits<std::size_t>::max())
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // A copy of the value under the key, or nothing.
  std::optional<Value> get(const Key& key) const {
    std::lock_guard g(lock_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Inserts or replaces. An entry larger than max_bytes on its own is not kept.
  void insert(Key key, Value value) {
    const std::size_t bytes = weight(key, value);
    std::lock_guard g(lock_);
    auto it = map_.find(key);
    if (bytes > max_bytes_) {
      if (it != map_.end()) forget(it);
      return;
    }
    const std::size_t replaced = it == map_.end() ? 0 : weight(it->first, it->second);
    if (map_.size() >= max_entries_ || held_bytes_ - replaced > max_bytes_ - bytes) {
      map_.clear();
      held_bytes_ = 0;
    } else if (it != map_.end()) {
      forget(it);
    }
    map_.emplace(std::move(key), std::move(value));
    held_bytes_ += bytes;
  }

  std::size_t size() const {
    std::lock_guard g(lock_);
    return map_.size();
  }

  // Bytes of the keys and values held, as max_bytes counts them.
  std::size_t bytes() const {
    std::lock_guard g(lock_);
    return held_bytes_;
  }

 private:
  void forget(typename std::unordered_map<Key, Value>::iterator it) {
    held_bytes_ -= weight(it->first, it->second);
    map_.erase(it);
  }

  static std::size_t weight(const Key& key, const Value& value) {
    if constexpr (requires { cache_bytes(key) + cache_bytes(value); })
      return cache_bytes(key) + cache_bytes(value);
    else
      return 0;
  }

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex lock_;
  std::unordered_map<Key, Value> map_;
  std::size_t held_bytes_ = 0;
};

}  // namespace tolvin
