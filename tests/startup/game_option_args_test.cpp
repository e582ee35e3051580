// The arguments handed to the game-options store.
#include <gtest/gtest.h>

#include <climits>

#include "host/game_option_args.h"

namespace {

VelkarionV4::GameOption option(const char* name, uint32_t size, bool has_range, int64_t min, int64_t max) {
  VelkarionV4::GameOption o;
  o.name = name;
  o.addr = 0x80100000u + size;
  o.size = size;
  o.has_range = has_range;
  o.min = min;
  o.max = max;
  return o;
}

TEST(GameOptionArgs, BoundsPerOption) {
  VelkarionV4::GameOptions options;
  options.options = {
      option("volume", 1, true, -5, 10),
      // Without a range the width bounds the value at both ends (the
      // record's min and max are not looked at).
      option("language", 1, false, 0, 0),
      option("speed", 2, false, 0, 0),
      option("huge", 2, true, -10000000000ll, 10000000000ll),
  };
  const GameOptionArgs args = game_option_args(options);
  ASSERT_EQ(args.count, 4);
  EXPECT_EQ(args.mins, (std::vector<int32_t>{-5, 0, 0, INT32_MIN}));
  EXPECT_EQ(args.maxs, (std::vector<int32_t>{10, 255, 65535, INT32_MAX}));
  EXPECT_EQ(args.sizes, (std::vector<uint8_t>{1, 1, 2, 2}));
  EXPECT_EQ(args.addrs[2], 0x80100002u);
  ASSERT_EQ(args.names.size(), 4u);
  EXPECT_STREQ(args.names[1], "language");

  // The name pointers survive a move of the record.
  GameOptionArgs moved = game_option_args(options);
  GameOptionArgs target = std::move(moved);
  EXPECT_STREQ(target.names[3], "huge");

  EXPECT_EQ(game_option_args(VelkarionV4::GameOptions{}).count, 0);
}

}  // namespace
