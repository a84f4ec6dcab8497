/*
 * Checks that `Locked<int>::with` runs its callback on the held value under the lock and returns
 * the callback's result.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(LockedValue, WithGivesExclusiveAccessAndReturnsTheResult) {
  Locked<int> value(41);
  EXPECT_EQ(value.with([](int& v) { return ++v; }), 42);
  EXPECT_EQ(value.get(), 42);
}

}  // namespace
}  // namespace tolvin
