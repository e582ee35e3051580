// A plugin built as an object library is registered before main runs,
// though nothing in the program refers to it.
#include <gtest/gtest.h>

#include "mods/mod_registry.h"

using namespace VelkarionV4;

TEST(LinkedPlugin, RegistersBeforeMain) {
  // Nothing in this program registers anything after start-up.
  EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"test.linked"});
  EXPECT_FALSE(mod_plugin_registered("test.linked.ran"));
  mod_invoke_activation_plugin("test.linked");
  EXPECT_TRUE(mod_plugin_registered("test.linked.ran"));
}
