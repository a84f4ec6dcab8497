#pragma once

// The artwork caches' one rule: no expiry, and an insert that finds
// ARTWORK_CACHE_LIMIT or more entries empties the whole map first.

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tolvin {

inline constexpr std::size_t ARTWORK_CACHE_LIMIT = 256;

template <typename Key, typename Value>
class BoundedCache {
 public:
  // A copy of the value under the key, or nothing.
  std::optional<Value> get(const Key& key) {
    std::lock_guard g(lock_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Inserts or replaces.
  void insert(Key key, Value value) {
    std::lock_guard g(lock_);
    if (map_.size() >= ARTWORK_CACHE_LIMIT) map_.clear();
    map_.insert_or_assign(std::move(key), std::move(value));
  }

  std::size_t size() {
    std::lock_guard g(lock_);
    return map_.size();
  }

 private:
  std::mutex lock_;
  std::unordered_map<Key, Value> map_;
};

}  // namespace tolvin
