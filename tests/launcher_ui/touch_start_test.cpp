// The game start hands the player's touch settings to the game: the fake
// game (a shell script) logs the environment it was started with, and the
// touch gamepad started with that environment follows the settings.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "host/touch_pad.h"
#include "tests/launcher_ui/ui_fixture.h"

namespace {

using ui_test::Ui;
namespace fs = std::filesystem;

class TouchStart : public Ui {
 protected:
  fs::path log;

  void SetUp() override {
    Ui::SetUp();
    app.store.load();
    app.store.values["language"] = "en";
    log = home / "game.log";
    const fs::path game = home / "Korvalen_Recompiled";
    disc_builder::write_text(game, "#!/bin/sh\nenv | grep '^PSX_TOUCH' | sort > '" + log.string() + "'\n");
    fs::permissions(game, fs::perms::owner_all);
    for (const char* v : {"PSX_TOUCH_SHOW", "PSX_TOUCH_SIZE", "PSX_TOUCH_ALPHA", "PSX_TOUCH_POS", "PSX_TOUCH_PAD"})
      unsetenv(v);
  }

  // NAME=value lines the game saw.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    std::istringstream in(kr::read_text(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(TouchStart, TheGameStartsWithThePlayersTouchSettings) {
  kit_art();
  ASSERT_EQ(app.exe, home / "Korvalen_Recompiled");
  // The defaults first: shown, 100 %, opacity 70, the lower position.
  app.play(-1);
  EXPECT_EQ(seen(), (std::vector<std::string>{"PSX_TOUCH_ALPHA=70", "PSX_TOUCH_POS=low", "PSX_TOUCH_SHOW=1",
                                              "PSX_TOUCH_SIZE=100"}));
  app.set("touch_show", "false");
  app.set("touch_size", "150");
  app.set("touch_pos", "mid");
  app.play(-1);
  const std::vector<std::string> env = seen();
  EXPECT_EQ(env, (std::vector<std::string>{"PSX_TOUCH_ALPHA=70", "PSX_TOUCH_POS=mid", "PSX_TOUCH_SHOW=0",
                                           "PSX_TOUCH_SIZE=150"}));
  // A game process started so, with the touch gamepad on, draws no touch
  // buttons and takes no touches.
  for (const std::string& line : env) {
    const size_t eq = line.find('=');
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  setenv("PSX_TOUCH_PAD", "1", 1);
  const sdl::Vertex* v = nullptr;
  EXPECT_EQ(touch_pad_triangles(1280, 720, &v), 0);
  EXPECT_FALSE(touch_pad_takes_touches());
  EXPECT_FLOAT_EQ(touch_pad_layout(1280, 720).dpad_r, 0.19f * 720 * 1.5f);
}

}  // namespace
