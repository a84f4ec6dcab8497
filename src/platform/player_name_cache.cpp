/*
 * Keeps, per well-known name, the owner and the app id, with every method holding the one mutex.
 * An owner is stored only if no forget ran between look_up and set_owner, which the generation
 * counter detects. Storing an owner clears the app id, and set_app_id does nothing for a name with
 * no kept owner.
 */
#include "platform/player_name_cache.h"

namespace tolvin::platform {

PlayerNameCache::Lookup PlayerNameCache::look_up(const std::string& name) {
  std::lock_guard g(lock_);
  auto it = entries_.find(name);
  return Lookup{it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second.owner),
                generation_};
}

void PlayerNameCache::set_owner(const std::string& name, const std::string& owner, std::uint64_t generation) {
  std::lock_guard g(lock_);
  if (generation != generation_) return;
  entries_[name] = Entry{owner, std::nullopt};
}

std::optional<std::string> PlayerNameCache::app_id(const std::string& name) {
  std::lock_guard g(lock_);
  auto it = entries_.find(name);
  return it == entries_.end() ? std::nullopt : it->second.app_id;
}

void PlayerNameCache::set_app_id(const std::string& name, const std::string& id) {
  std::lock_guard g(lock_);
  if (auto it = entries_.find(name); it != entries_.end()) it->second.app_id = id;
}

void PlayerNameCache::forget(const std::string& name) {
  std::lock_guard g(lock_);
  entries_.erase(name);
  // Raised even when the name was not kept, so every set_owner still pending from an earlier
  // look_up is refused.
  ++generation_;
}

}  // namespace tolvin::platform
