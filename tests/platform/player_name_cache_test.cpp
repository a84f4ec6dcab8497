#include "platform/player_name_cache.h"

#include <gtest/gtest.h>

namespace tolvin::platform {
namespace {

constexpr const char* kName = "org.mpris.MediaPlayer2.player";

// A pass asks the bus for the owner of a name it does not know and keeps the
// answer; the bus's loop reports changes of owner at any time in between.
TEST(PlayerNameCache, KeepsAnOwnerAndItsIdUntilTheNameChangesOwner) {
  PlayerNameCache cache;
  auto miss = cache.look_up(kName);
  EXPECT_FALSE(miss.owner);
  cache.set_owner(kName, ":1.7", miss.generation);
  EXPECT_EQ(cache.look_up(kName).owner, ":1.7");
  cache.set_app_id(kName, "Player!player");
  EXPECT_EQ(cache.app_id(kName), "Player!player");

  cache.forget(kName);
  EXPECT_FALSE(cache.look_up(kName).owner);
  EXPECT_FALSE(cache.app_id(kName));
  cache.set_app_id(kName, "Player!player");
  EXPECT_FALSE(cache.app_id(kName)) << "an id is kept only with its owner";

  // A change reported before the lookup does not stop the next answer from being kept.
  auto again = cache.look_up(kName);
  cache.set_owner(kName, ":1.9", again.generation);
  EXPECT_EQ(cache.look_up(kName).owner, ":1.9");
  EXPECT_FALSE(cache.app_id(kName)) << "a new owner's id is read afresh";
}

// The reply to GetNameOwner named :1.7, but the change of owner to :1.8 was
// handled before the pass stored that reply: :1.7 is gone and must not be kept.
TEST(PlayerNameCache, AnOwnerNamedBeforeAChangeOfTheNameIsNotKept) {
  PlayerNameCache cache;
  auto asked = cache.look_up(kName);
  cache.forget(kName);  // NameOwnerChanged, handled by the bus's loop
  cache.set_owner(kName, ":1.7", asked.generation);
  EXPECT_FALSE(cache.look_up(kName).owner) << "an owner that is already gone was kept";

  // The next pass asks again and keeps the live owner.
  auto next = cache.look_up(kName);
  cache.set_owner(kName, ":1.8", next.generation);
  EXPECT_EQ(cache.look_up(kName).owner, ":1.8");
}

}  // namespace
}  // namespace tolvin::platform
