#pragma once

// The owners of the MPRIS players' well-known names and the players' ids,
// kept from pass to pass until the bus reports that a name changed owner:
// without them every pass asks the bus twice more for every player.
//
// Safe to use from several threads: the bus's loop reports the changes while
// the passes read and store.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tolvin::platform {

class PlayerNameCache {
 public:
  struct Lookup {
    std::optional<std::string> owner;  // the unique name, when kept
    std::uint64_t generation = 0;      // hand to set_owner
  };

  // What is kept of `name`; read it before asking the bus for the owner.
  Lookup look_up(const std::string& name);

  // Keeps the owner that the bus named after `generation` was read, unless a
  // change of owner was reported since: the reply may then name an owner that
  // is already gone. A new owner is a new player: its id is read again.
  void set_owner(const std::string& name, const std::string& owner, std::uint64_t generation);

  std::optional<std::string> app_id(const std::string& name);

  // Kept only while the name's owner is known.
  void set_app_id(const std::string& name, const std::string& id);

  // The name changed owner (or lost it).
  void forget(const std::string& name);

 private:
  struct Entry {
    std::string owner;
    std::optional<std::string> app_id;
  };
  std::mutex lock_;
  std::map<std::string, Entry> entries_;  // by well-known name
  // Raised by every change of any name: changes are rare, and an owner not
  // kept is only asked for again at the next pass.
  std::uint64_t generation_ = 0;
};

}  // namespace tolvin::platform
